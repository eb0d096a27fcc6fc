#pragma once
// Compresses a frame of 256 A-scans of 1,024 8-bit samples into one baseline grayscale JPEG
// of 1,024 x 256 pixels (a row per A-scan), the way the board's JPEG data mode sends it.
// Picture and output buffers are allocated once.

#include <turbojpeg.h>

#include <cstdint>
#include <span>
#include <vector>

namespace zolvo::sim {

class JpegFrameEncoder {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 256;

    // Throws JPEG_INIT_FAILED when TurboJPEG gives no compressor.
    explicit JpegFrameEncoder(int quality);
    ~JpegFrameEncoder();
    JpegFrameEncoder(const JpegFrameEncoder&) = delete;
    JpegFrameEncoder& operator=(const JpegFrameEncoder&) = delete;

    // The picture to compress: row i is A-scan i of the frame.
    uint8_t* Picture() { return picture.data(); }
    // Compresses the picture; the bytes stay valid until the next call. Throws
    // JPEG_COMPRESSION_FAILED with TurboJPEG's text.
    std::span<const uint8_t> Encode();

private:
    tjhandle compressor;
    int quality;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> output;
};

}  // namespace zolvo::sim
