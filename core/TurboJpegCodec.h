#pragma once
// The session's JPEG codec over TurboJPEG: decodes compressed DAQ frames to 8-bit gray and
// saves images as JPEG or BMP. Decoding always goes through the process-wide active codec,
// under that codec's decode mutex; saving takes a mutex of its own, so a background and a
// synchronous export never share the transpose buffer and compressor at once, and file
// writing never blocks live decoding.
//
// Codecs are shared-owned: a decoder keeps the active codec alive until it is done, even
// if its session stops meanwhile.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/TurboJpegApi.h"

namespace zolvo {

class TurboJpegCodec {
public:
    static constexpr size_t kDecodeScratchBytes = 262144;

    // Throws -5050 / -5051 when the library or an entry point is missing, -5052 when a
    // TurboJPEG handle cannot be made.
    explicit TurboJpegCodec(const std::string& library_name = "turbojpeg.dll");
    ~TurboJpegCodec();
    TurboJpegCodec(const TurboJpegCodec&) = delete;
    TurboJpegCodec& operator=(const TurboJpegCodec&) = delete;

    // Decodes one JPEG into 8-bit gray samples at `destination` with the active codec, at
    // 1/divisor of its size (divisor 1, 2, 4 or 8, dividing both sides exactly). Returns
    // the position after the last byte written. A header whose picture does not fit in
    // `capacity` bytes is refused (-5053) before anything is written; no active codec is
    // -5052.
    static uint8_t* DecompressJpeg(const uint8_t* jpeg, size_t jpeg_size, uint8_t* destination, size_t capacity,
                                   int divisor);

    // A picture decoded into the active codec's scratch. The codec's decode mutex stays
    // held while this lives, so the samples can be rendered out before the next decode.
    struct ScratchPicture {
        std::shared_ptr<TurboJpegCodec> codec;
        std::unique_lock<std::mutex> lock;
        const uint8_t* samples = nullptr;
        int width = 0;
        int height = 0;
    };
    static ScratchPicture DecompressToScratch(const uint8_t* jpeg, size_t jpeg_size, int divisor);

    // `samples` holds `width` A-scans of `height` samples, A-scan after A-scan; the file
    // shows A-scans as columns. Each appends its extension to `path`.
    void SaveBmp(const std::filesystem::path& path, const uint8_t* samples, int width, int height);
    void SaveJpeg(const std::filesystem::path& path, const uint8_t* samples, int width, int height);

    // "TurboJPEG: " + the decompressor's last error.
    std::string FormatError() const;

private:
    struct AlignedFree {
        void operator()(uint8_t* p) const;
    };

    std::string FormatError(tjhandle handle) const;
    // Decodes with the decode mutex held by the caller; returns the reduced size.
    void DecodeLocked(const uint8_t* jpeg, size_t jpeg_size, uint8_t* destination, size_t capacity, int divisor,
                      int& width, int& height);
    // TurboJPEG's reason a stream whose header read succeeded has no picture.
    std::string WhyNoPicture(const uint8_t* jpeg, size_t jpeg_size);
    void Transpose(const uint8_t* samples, int width, int height);

    TurboJpegApi api;
    tjhandle decompressor = nullptr;
    tjhandle compressor = nullptr;
    std::vector<uint8_t> transpose_buffer;
    std::mutex mutex;  // decoding
    std::mutex save_mutex;
    std::unique_ptr<uint8_t[], AlignedFree> decode_scratch;
};

// The process-wide codec used for decoding; set and cleared by the session.
std::shared_ptr<TurboJpegCodec> ActiveJpegCodec();
void SetActiveJpegCodec(std::shared_ptr<TurboJpegCodec> codec);

}  // namespace zolvo
