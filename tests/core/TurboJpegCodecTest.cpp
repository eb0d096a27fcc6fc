/*
 * Saves sample arrays as JPEG and BMP, reads the files back and decodes them, checking
 * orientation, size limits and error codes. Saving is done on a codec object, while decoding is
 * static and works through whichever codec was last made active, so the fixture installs one
 * before each test and removes it afterwards. Input is stored A-scan after A-scan, whereas
 * pictures are stored row by row with one A-scan per column, so comparisons swap the two indices.
 * The last tests load libraries that cannot serve and follow the codec's lifetime.
 */
#include "core/TurboJpegCodec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error; the size or content checks of
// the callers then fail.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `ascans` A-scans of `depth` samples, A-scan after A-scan: a smooth ramp across both axes
// so that JPEG's loss stays small and orientation errors show.
std::vector<uint8_t> Gradient(int ascans, int depth, int seed = 0) {
    std::vector<uint8_t> samples(static_cast<size_t>(ascans) * depth);
    for (int a = 0; a < ascans; ++a)
        for (int s = 0; s < depth; ++s)
            samples[static_cast<size_t>(a) * depth + s] = static_cast<uint8_t>((a * 200 / ascans + s * 50 / depth + seed) % 256);
    // With seed 0 the largest sample for 512 x 1024 is 199 + 49 = 248, so the ramp does not wrap
    // at 256. A seed of 100 does wrap: the last sample for 64 x 128 is (196 + 49 + 100) % 256 =
    // 89.
    return samples;
}

// Brings both forms of error, a full message or a bare code, to one type that tests can compare.
// If f throws nothing the result carries NO_ERROR, so a test that expects a failure reports the
// mismatch.
ZoErrorMessage Failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const ZoErrorMessage& m) {
        return m;
    } catch (ZoErr code) {
        return ZoErrorMessage(code);
    }
    return ZoErrorMessage(NO_ERROR, "no failure");
}

class TurboJpegCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("zolvo-jpeg-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        codec = std::make_shared<TurboJpegCodec>();
        SetActiveJpegCodec(codec);
    }
    void TearDown() override {
        SetActiveJpegCodec(nullptr);
        fs::remove_all(dir);
    }

    // Saves samples as JPEG and returns the file's bytes.
    std::vector<uint8_t> Jpeg(const std::vector<uint8_t>& samples, int ascans, int depth) {
        // SaveJpeg adds the extension itself. Each call overwrites the same p.jpg, which is why
        // the bytes are returned and not the path.
        codec->SaveJpeg(dir / "p", samples.data(), ascans, depth);
        return ReadFile(dir / "p.jpg");
    }

    fs::path dir;
    std::shared_ptr<TurboJpegCodec> codec;
};

TEST_F(TurboJpegCodecTest, RoundTripKeepsOrientationWithinJpegLoss) {
    const int ascans = 512, depth = 1024;
    auto samples = Gradient(ascans, depth);
    auto jpeg = Jpeg(samples, ascans, depth);
    std::vector<uint8_t> picture(samples.size() + 16, 0xAB);
    // The capacity passed is the picture's exact size, without the 16 marker bytes behind it, so a
    // decoder that overruns it changes the first 0xAB.
    uint8_t* end = TurboJpegCodec::DecompressJpeg(jpeg.data(), jpeg.size(), picture.data(), samples.size(), 1);
    ASSERT_EQ(end, picture.data() + samples.size());
    EXPECT_EQ(picture[samples.size()], 0xAB) << "wrote past the picture";
    // The file's rows are depths and its columns A-scans.
    int worst = 0;
    for (int s = 0; s < depth; ++s)
        for (int a = 0; a < ascans; ++a)
            worst = std::max(worst, std::abs(int(picture[static_cast<size_t>(s) * ascans + a]) -
                                             int(samples[static_cast<size_t>(a) * depth + s])));
    // The ramp spans about 200 levels across the A-scans and 50 along the depth, so a swapped or
    // mirrored axis would be off by far more than 6.
    EXPECT_LE(worst, 6);
}

TEST_F(TurboJpegCodecTest, DivisorsReduceBothSides) {
    auto jpeg = Jpeg(Gradient(512, 1024), 512, 1024);
    std::vector<uint8_t> picture(512 * 1024);
    struct Case {
        int divisor;
        size_t bytes;
    } cases[] = {{1, 524288}, {2, 131072}, {4, 32768}, {8, 8192}};
    // The expected size is (512 / divisor) * (1024 / divisor) bytes: a divisor of 4 gives 128 *
    // 256 = 32768.
    for (const auto& c : cases) {
        EXPECT_EQ(TurboJpegCodec::DecompressJpeg(jpeg.data(), jpeg.size(), picture.data(), picture.size(), c.divisor),
                  picture.data() + c.bytes)
            << c.divisor;
    }
    auto scratch = TurboJpegCodec::DecompressToScratch(jpeg.data(), jpeg.size(), 2);
    EXPECT_EQ(scratch.width, 256);
    EXPECT_EQ(scratch.height, 512);
    EXPECT_TRUE(scratch.lock.owns_lock());
}

TEST_F(TurboJpegCodecTest, PicturesThatDoNotFitAreRefusedBeforeDecoding) {
    auto big = Jpeg(Gradient(1024, 1024), 1024, 1024);
    auto odd = Jpeg(Gradient(1023, 64), 1023, 64);
    std::vector<uint8_t> truncated = big;
    truncated.resize(40);
    std::vector<uint8_t> corrupt(600, 0x5A);
    std::vector<uint8_t> start_only(600, 0);
    start_only[0] = 0xFF;
    start_only[1] = 0xD8;
    // This destination is as large as the scratch, so both decoding paths meet the same limit.
    // 1023 x 64 is only 65472 bytes and would fit, which leaves the odd width as the reason for
    // its refusal.
    std::vector<uint8_t> small(TurboJpegCodec::kDecodeScratchBytes, 0);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& jpeg;
        int divisor;
        ZoErr code;
        const char* detail_start;
    } cases[] = {
        {"larger than the destination", big, 1, JPEG_DECOMPRESSION_FAILED, "JPEG of 1024 x 1024 does not fit"},
        {"odd width halved", odd, 2, JPEG_DECOMPRESSION_FAILED, "JPEG of 1023 x 64 cannot be reduced by 2"},
        {"corrupt header", corrupt, 1, JPEG_DECOMPRESSION_FAILED, "TurboJPEG: "},
        {"truncated header", truncated, 1, JPEG_DECOMPRESSION_FAILED, "TurboJPEG: "},
        {"start marker, then nothing", start_only, 1, JPEG_DECOMPRESSION_FAILED, "TurboJPEG: "},
        {"unsupported divisor", big, 3, INVALID_ARGUMENTS, "JPEG downsampling"},
    };
    for (const auto& c : cases) {
        auto m = Failure([&] {
            TurboJpegCodec::DecompressJpeg(c.jpeg.data(), c.jpeg.size(), small.data(), small.size(), c.divisor);
        });
        EXPECT_EQ(m.code, c.code) << c.name;
        EXPECT_EQ(m.detail.rfind(c.detail_start, 0), 0u) << c.name << ": " << m.detail;
        // TurboJPEG's failures carry its reason after the prefix.
        if (c.detail_start == std::string("TurboJPEG: ")) {
            EXPECT_GT(m.detail.size(), 11u) << c.name;
        }
        // TurboJPEG's own text is "No error" while none has been recorded, so finding it here
        // would mean the real reason was lost.
        EXPECT_EQ(m.detail.find("No error"), std::string::npos) << c.name;
        // The scratch path takes the same checks.
        EXPECT_EQ(Failure([&] { TurboJpegCodec::DecompressToScratch(c.jpeg.data(), c.jpeg.size(), c.divisor); }).code,
                  c.divisor == 1 && &c.jpeg == &big ? JPEG_DECOMPRESSION_FAILED : c.code)
            << c.name;
    }
    // Only the scratch's 256 KiB fit: 1024 x 1024 is refused, 512 x 512 decodes.
    auto fits = Jpeg(Gradient(512, 512), 512, 512);
    EXPECT_EQ(TurboJpegCodec::DecompressToScratch(fits.data(), fits.size(), 1).width, 512);
}

TEST_F(TurboJpegCodecTest, BmpShowsAScansAsColumns) {
    const uint8_t samples[] = {10, 11, 20, 21, 30, 31};  // a0 a1 b0 b1 c0 c1
    codec->SaveBmp(dir / "tiny", samples, 3, 2);
    auto bmp = ReadFile(dir / "tiny.bmp");
    ASSERT_GT(bmp.size(), 54u);
    // Reads a little-endian 32-bit field. The top byte is widened to unsigned first, since
    // shifting a large byte by 24 would overflow an int.
    auto u32 = [&](size_t at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24; };
    int32_t width = static_cast<int32_t>(u32(18)), height = static_cast<int32_t>(u32(22));
    ASSERT_EQ(width, 3);
    ASSERT_EQ(std::abs(height), 2);
    EXPECT_EQ(bmp[28], 8);  // 8-bit gray
    // BMP keeps the offset of its pixels at byte 10 and pads each row to a multiple of 4 bytes, so
    // 3 pixels take 4.
    size_t pixels = u32(10), stride = 4;
    auto row = [&](int r) {
        int stored = height > 0 ? (std::abs(height) - 1 - r) : r;  // bottom-up unless height < 0
        const uint8_t* p = bmp.data() + pixels + stride * static_cast<size_t>(stored);
        return std::vector<uint8_t>(p, p + 3);
    };
    EXPECT_EQ(row(0), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(row(1), (std::vector<uint8_t>{11, 21, 31}));
}

TEST_F(TurboJpegCodecTest, SaveFailures) {
    auto samples = Gradient(8, 8);
    // The parent folder does not exist and saving does not create it. The two formats report this
    // with different codes.
    EXPECT_EQ(Failure([&] { codec->SaveJpeg(dir / "missing" / "x", samples.data(), 8, 8); }).code, FILE_CREATE_FAILED);
    auto bmp = Failure([&] { codec->SaveBmp(dir / "missing" / "x", samples.data(), 8, 8); });
    EXPECT_EQ(bmp.code, BMP_EXPORT_FAILED);
    EXPECT_EQ(bmp.detail.rfind("TurboJPEG: ", 0), 0u);
    EXPECT_EQ(Failure([&] { codec->SaveJpeg(dir / "x", samples.data(), 0, 8); }).code, INVALID_ARGUMENTS);
}

TEST_F(TurboJpegCodecTest, OverlappingSavesEachWriteTheirOwnPicture) {
    auto first = Gradient(64, 128, 0), second = Gradient(64, 128, 100);
    auto saver = [&](const std::vector<uint8_t>& samples, const char* name, bool& ok) {
        ok = true;
        std::vector<uint8_t> picture(samples.size());
        for (int i = 0; i < 50 && ok; ++i) {
            codec->SaveJpeg(dir / name, samples.data(), 64, 128);
            auto jpeg = ReadFile(dir / (std::string(name) + ".jpg"));
            TurboJpegCodec::DecompressJpeg(jpeg.data(), jpeg.size(), picture.data(), picture.size(), 1);
            // The first and last samples are corners that stay in place when the axes are swapped,
            // so they can be compared directly. They are 0 and 245 in one picture but 100 and 89
            // in the other, so a mix-up between the threads exceeds the tolerance of 6.
            ok = std::abs(int(picture[0]) - int(samples[0])) <= 6 && std::abs(int(picture[64 * 127 + 63]) - int(samples.back())) <= 6;
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread a(saver, std::cref(first), "first", std::ref(ok1));
    std::thread b(saver, std::cref(second), "second", std::ref(ok2));
    // Each thread writes only its own flag, and the flags are read after the joins.
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST(TurboJpegCodecLoading, MissingLibraryEntryPointOrActiveCodec) {
    struct Case {
        const char* name;
        std::string library;
        ZoErr code;
        std::string detail;
    } cases[] = {
        {"no library", "/nonexistent/libturbojpeg.so.0", JPEG_LIBRARY_NOT_FOUND, "/nonexistent/libturbojpeg.so.0"},
        {"no tjSaveImage", TURBOJPEG_WITHOUT_SAVE, JPEG_FUNCTION_MISSING, "tjSaveImage"},
    };
    for (const auto& c : cases) {
        auto m = Failure([&] { TurboJpegCodec codec(c.library); });
        EXPECT_EQ(m.code, c.code) << c.name;
        EXPECT_EQ(m.detail, c.detail) << c.name;
    }
    // Decoding has no codec argument to fall back on, so with no active codec it fails with the
    // initialisation code.
    SetActiveJpegCodec(nullptr);
    uint8_t jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9}, out[4];
    EXPECT_EQ(Failure([&] { TurboJpegCodec::DecompressJpeg(jpeg, 4, out, 4, 1); }).code, JPEG_INIT_FAILED);
}

TEST(TurboJpegCodecLoading, ADecoderKeepsItsCodecAliveAfterTheSessionLetsGo) {
    auto codec = std::make_shared<TurboJpegCodec>();
    SetActiveJpegCodec(codec);
    std::weak_ptr<TurboJpegCodec> watch = codec;
    auto samples = Gradient(16, 16);
    codec->SaveJpeg(std::filesystem::temp_directory_path() / ("zolvo-keep-" + std::to_string(::getpid())), samples.data(), 16, 16);
    auto path = std::filesystem::temp_directory_path() / ("zolvo-keep-" + std::to_string(::getpid()) + ".jpg");
    auto jpeg = ReadFile(path);
    std::filesystem::remove(path);
    auto picture = TurboJpegCodec::DecompressToScratch(jpeg.data(), jpeg.size(), 1);
    // Both strong references that the test controls go here, the active one and the local one.
    // What keeps the weak pointer alive is the reference inside the picture, and clearing the
    // picture below releases it.
    SetActiveJpegCodec(nullptr);
    codec.reset();
    EXPECT_FALSE(watch.expired());  // still held by the decoded picture
    EXPECT_EQ(picture.width, 16);
    picture = {};
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace zolvo
