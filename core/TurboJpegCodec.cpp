/*
 * Decoding enters through static calls that fetch the shared active codec, lock its decode mutex
 * and hand the stream to DecodeLocked, which reads the header, checks the reduced size and only
 * then lets TurboJPEG write. Saving runs on the codec it is called on: under the save mutex,
 * samples are rearranged from A-scan order into image rows, then compressed or written out. The
 * two sides use separate handles and buffers, so one decode and one save can overlap. A codec has
 * to be installed with SetActiveJpegCodec before anything can be decoded.
 */
#include "core/TurboJpegCodec.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "core/ZoErrorMessage.h"

namespace zolvo {

namespace {

std::atomic<std::shared_ptr<TurboJpegCodec>>& ActiveSlot() {
    // Never destroyed: at exit, sessions left open and host threads may still be decoding.
    static auto* const slot = new std::atomic<std::shared_ptr<TurboJpegCodec>>;
    return *slot;
}

std::shared_ptr<TurboJpegCodec> RequireActive() {
    // The local copy is a counted reference, so the codec tested here is the one returned even if
    // another thread clears the slot in between.
    auto codec = ActiveJpegCodec();
    if (!codec) throw ZoErrorMessage(JPEG_INIT_FAILED, "JPEG decompression disabled", 0);
    return codec;
}

}  // namespace

std::shared_ptr<TurboJpegCodec> ActiveJpegCodec() { return ActiveSlot().load(); }

// Storing a null pointer switches decoding off: later decodes fail in RequireActive, while those
// already holding a reference finish on the old codec.
void SetActiveJpegCodec(std::shared_ptr<TurboJpegCodec> codec) { ActiveSlot().store(std::move(codec)); }

// Memory from std::aligned_alloc must go back through std::free; the default delete[] of
// unique_ptr would not match it.
void TurboJpegCodec::AlignedFree::operator()(uint8_t* p) const { std::free(p); }

TurboJpegCodec::TurboJpegCodec(const std::string& library_name) : api(library_name) {
    // aligned_alloc wants a size that is a multiple of the alignment: 262144 is 8192 x 32. A new
    // scratch size has to keep that.
    decode_scratch.reset(static_cast<uint8_t*>(std::aligned_alloc(32, kDecodeScratchBytes)));
    if (!decode_scratch) throw std::bad_alloc();
    std::memset(decode_scratch.get(), 0, kDecodeScratchBytes);
    decompressor = api.tjInitDecompress();
    compressor = api.tjInitCompress();
    if (!decompressor || !compressor) {
        // The destructor does not run when a constructor throws, so whichever handle was made is
        // destroyed by hand. The text is fetched first, before the tjDestroy calls can disturb it,
        // and with a null handle because a failed init has none to ask.
        std::string detail = FormatError(nullptr);
        if (decompressor) api.tjDestroy(decompressor);
        if (compressor) api.tjDestroy(compressor);
        throw ZoErrorMessage(JPEG_INIT_FAILED, detail, 0);
    }
}

TurboJpegCodec::~TurboJpegCodec() {
    api.tjDestroy(decompressor);
    api.tjDestroy(compressor);
}

std::string TurboJpegCodec::FormatError(tjhandle handle) const {
    const char* text = api.tjGetErrorStr2(handle);
    return std::string("TurboJPEG: ") + (text ? text : "");
}

std::string TurboJpegCodec::FormatError() const { return FormatError(decompressor); }

uint8_t* TurboJpegCodec::DecompressJpeg(const uint8_t* jpeg, size_t jpeg_size, uint8_t* destination,
                                        size_t capacity, int divisor) {
    auto codec = RequireActive();
    // Declared after `codec`, so the mutex is released before the reference that may be the last
    // one keeping it alive.
    std::lock_guard lock(codec->mutex);
    int width = 0, height = 0;
    codec->DecodeLocked(jpeg, jpeg_size, destination, capacity, divisor, width, height);
    return destination + static_cast<size_t>(width) * static_cast<size_t>(height);
}

TurboJpegCodec::ScratchPicture TurboJpegCodec::DecompressToScratch(const uint8_t* jpeg, size_t jpeg_size,
                                                                   int divisor) {
    ScratchPicture picture;
    picture.codec = RequireActive();
    // The lock travels out inside the result. ScratchPicture declares `codec` before `lock`, so
    // its destruction unlocks first and drops the codec second; swapping the two members could
    // unlock a destroyed mutex.
    picture.lock = std::unique_lock(picture.codec->mutex);
    picture.codec->DecodeLocked(jpeg, jpeg_size, picture.codec->decode_scratch.get(), kDecodeScratchBytes, divisor,
                                picture.width, picture.height);
    picture.samples = picture.codec->decode_scratch.get();
    return picture;
}

void TurboJpegCodec::DecodeLocked(const uint8_t* jpeg, size_t jpeg_size, uint8_t* destination, size_t capacity,
                                  int divisor, int& width, int& height) {
    if (divisor != 1 && divisor != 2 && divisor != 4 && divisor != 8) {
        throw ZOception::invalid_arguments("JPEG downsampling must be 1, 2, 4 or 8");
    }
    int subsampling = 0, colourspace = 0;
    if (api.tjDecompressHeader3(decompressor, jpeg, jpeg_size, &width, &height, &subsampling, &colourspace) != 0) {
        throw ZoErrorMessage(JPEG_DECOMPRESSION_FAILED, FormatError(), 0);
    }
    if (width <= 0 || height <= 0) throw ZoErrorMessage(JPEG_DECOMPRESSION_FAILED, WhyNoPicture(jpeg, jpeg_size), 0);
    // Captures the sizes by reference and is called only before they are divided below, so the
    // messages report the picture's full size.
    auto size_text = [&] { return "JPEG of " + std::to_string(width) + " x " + std::to_string(height); };
    // TurboJPEG rounds scaled sizes up; a side the divisor does not divide would be decoded
    // at another scale than the rows are laid out for.
    if (width % divisor != 0 || height % divisor != 0) {
        throw ZoErrorMessage(JPEG_DECOMPRESSION_FAILED, size_text() + " cannot be reduced by " + std::to_string(divisor),
                             0);
    }
    // One byte per gray sample, counted after reduction: 1024 x 256 at divisor 2 needs 512 x 128 =
    // 65536 bytes. The factors are widened before multiplying so the product is not formed in int.
    size_t bytes = static_cast<size_t>(width / divisor) * static_cast<size_t>(height / divisor);
    if (bytes > capacity) {
        throw ZoErrorMessage(JPEG_DECOMPRESSION_FAILED,
                             size_text() + " does not fit in " + std::to_string(capacity) + " bytes", 0);
    }
    width /= divisor;
    height /= divisor;
    // TurboJPEG chooses its scale from the target size, so it gets the reduced sides. The row
    // pitch equals the width, which packs the rows without padding and makes width x height the
    // exact number of bytes written.
    if (api.tjDecompress2(decompressor, jpeg, jpeg_size, destination, width, width, height, TJPF_GRAY, 0) != 0) {
        throw ZoErrorMessage(JPEG_DECOMPRESSION_FAILED, FormatError(), 0);
    }
}

std::string TurboJpegCodec::WhyNoPicture(const uint8_t* jpeg, size_t jpeg_size) {
    // TurboJPEG takes a stream that ends before any frame header (a start marker, then
    // garbage) for one of tables only: the header read succeeds without a size and sets no
    // message of its own. Decoding it fails at that header with TurboJPEG's reason; the
    // 1 x 1 target bounds what a decode could write if it found a picture after all.
    uint8_t probe = 0;
    api.tjDecompress2(decompressor, jpeg, jpeg_size, &probe, 1, 1, 1, TJPF_GRAY, 0);
    return FormatError();
}

void TurboJpegCodec::Transpose(const uint8_t* samples, int width, int height) {
    size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // The buffer only grows, so its size can exceed the current image; the savers pass width and
    // height explicitly. Both savers use it, so save_mutex must be held here.
    if (transpose_buffer.size() < w * h) transpose_buffer.resize(w * h, 0);
    for (size_t r = 0; r < h; ++r) {
        uint8_t* row = transpose_buffer.data() + r * w;
        // Column c is A-scan c and row r is its sample r. With width 3 and height 2, the input a0
        // a1 b0 b1 c0 c1 becomes the rows a0 b0 c0 and a1 b1 c1.
        for (size_t c = 0; c < w; ++c) row[c] = samples[r + h * c];
    }
}

void TurboJpegCodec::SaveBmp(const std::filesystem::path& path, const uint8_t* samples, int width, int height) {
    if (width <= 0 || height <= 0) throw ZOception::invalid_arguments("image has no samples");
    std::lock_guard lock(save_mutex);
    Transpose(samples, width, height);
    std::string file = path.string() + ".bmp";
    if (api.tjSaveImage(file.c_str(), transpose_buffer.data(), width, 0, height, TJPF_GRAY, 0) != 0) {
        // tjSaveImage takes no handle, so its error is read with a null one rather than from the
        // compressor.
        throw ZoErrorMessage(BMP_EXPORT_FAILED, FormatError(nullptr), 0);
    }
}

void TurboJpegCodec::SaveJpeg(const std::filesystem::path& path, const uint8_t* samples, int width, int height) {
    if (width <= 0 || height <= 0) throw ZOception::invalid_arguments("image has no samples");
    std::lock_guard lock(save_mutex);
    Transpose(samples, width, height);
    // A null pointer with size 0 makes TurboJPEG allocate the output itself, and such a buffer has
    // to be returned through tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    int status = api.tjCompress2(compressor, transpose_buffer.data(), width, 0, height, TJPF_GRAY, &jpeg, &jpeg_size,
                                 TJSAMP_GRAY, 75, 0);
    auto release = [this](unsigned char* p) { api.tjFree(p); };
    // Takes ownership before the status is tested, so the buffer is freed on each way out,
    // including the throws below; a null pointer is left alone.
    std::unique_ptr<unsigned char, decltype(release)> owned(jpeg, release);
    if (status != 0) throw ZoErrorMessage(JPEG_COMPRESSION_FAILED, FormatError(compressor), 0);

    std::string file = path.string() + ".jpg";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw FILE_CREATE_FAILED;
    out.write(reinterpret_cast<const char*>(owned.get()), static_cast<std::streamsize>(jpeg_size));
    // Closing flushes what is still buffered, so a disk that fills up at the last moment shows in
    // the stream state tested next. Testing before the close would miss it.
    out.close();
    if (!out) throw ZoErrorMessage(FILE_WRITE_ERROR, file, 0);
}

}  // namespace zolvo
