#pragma once
// Grayscale pictures compressed and decoded by TurboJPEG itself, through the library's own
// binding: what the DAQ sends in its JPEG mode, and the decode a frame must agree with.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "core/TurboJpegApi.h"

namespace zolvo::test {

class JpegPictures {
public:
    JpegPictures() : api("turbojpeg.dll"), compressor(api.tjInitCompress()), decompressor(api.tjInitDecompress()) {}
    ~JpegPictures() {
        api.tjDestroy(compressor);
        api.tjDestroy(decompressor);
    }
    JpegPictures(const JpegPictures&) = delete;
    JpegPictures& operator=(const JpegPictures&) = delete;

    // `width` x `height` samples, row after row: a smooth ramp with a coarse texture, so that
    // JPEG's loss stays small while misplaced rows and columns show.
    static std::vector<uint8_t> Picture(int width, int height, int seed = 0) {
        std::vector<uint8_t> rows(static_cast<size_t>(width) * height);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                rows[static_cast<size_t>(r) * width + c] =
                    static_cast<uint8_t>(c * 160 / width + r * 60 / height + ((c / 32 + r / 16 + seed) % 3) * 12);
        return rows;
    }

    std::vector<uint8_t> Compress(const std::vector<uint8_t>& rows, int width, int height, int quality = 92) {
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (api.tjCompress2(compressor, rows.data(), width, 0, height, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, quality,
                            0) != 0)
            throw std::runtime_error("tjCompress2 failed");
        std::vector<uint8_t> bytes(jpeg, jpeg + size);
        api.tjFree(jpeg);
        return bytes;
    }

    // Decoded by TurboJPEG at 1/2^downsample of `width` x `height`.
    std::vector<uint8_t> Decompress(const std::vector<uint8_t>& jpeg, int width, int height, int downsample) {
        const int w = width >> downsample, h = height >> downsample;
        std::vector<uint8_t> rows(static_cast<size_t>(w) * h);
        if (api.tjDecompress2(decompressor, jpeg.data(), jpeg.size(), rows.data(), w, w, h, TJPF_GRAY, 0) != 0)
            throw std::runtime_error("tjDecompress2 failed");
        return rows;
    }

    TurboJpegApi api;
    tjhandle compressor;
    tjhandle decompressor;
};

}  // namespace zolvo::test
