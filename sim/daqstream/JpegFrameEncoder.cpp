/*
 * Wraps one TurboJPEG compressor with its input and output buffers: the caller fills the picture,
 * then Encode compresses it and returns a view into the output buffer.
 */
#include "sim/daqstream/JpegFrameEncoder.h"

#include <string>

#include "core/ZoErrorMessage.h"

namespace zolvo::sim {

JpegFrameEncoder::JpegFrameEncoder(int quality)
    : compressor(tjInitCompress()),
      quality(quality),
      picture(static_cast<size_t>(kWidth) * kHeight),
      output(tjBufSize(kWidth, kHeight, TJSAMP_GRAY)) {
    if (!compressor) throw ZoErrorMessage(JPEG_INIT_FAILED, std::string("TurboJPEG: ") + tjGetErrorStr2(nullptr));
}

JpegFrameEncoder::~JpegFrameEncoder() { tjDestroy(compressor); }

std::span<const uint8_t> JpegFrameEncoder::Encode() {
    unsigned char* destination = output.data();
    // Goes in as the buffer's capacity and comes back as the compressed length, which is why the
    // returned span is shorter than the buffer.
    unsigned long size = output.size();
    // NOREALLOC: the output buffer is sized for the worst case, so nothing is allocated per frame.
    if (tjCompress2(compressor, picture.data(), kWidth, kWidth, kHeight, TJPF_GRAY, &destination, &size,
                    TJSAMP_GRAY, quality, TJFLAG_NOREALLOC) != 0)
        throw ZoErrorMessage(JPEG_COMPRESSION_FAILED, std::string("TurboJPEG: ") + tjGetErrorStr2(compressor));
    return {output.data(), size};
}

}  // namespace zolvo::sim
