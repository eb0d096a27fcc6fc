// The display modes of the image requests, on a session fed with the software board's
// packets: what the window shows is compared with the samples the board sent.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "core/Colormaps.h"
#include "tests/display/DisplayHarness.h"
#include "tests/engine/api/SessionFeed.h"

namespace zolvo::display_test {
namespace {

using exports_test::FedSession;
using exports_test::HostRequest;
using exports_test::SmallStream;

constexpr int32_t kWidth = 256;   // A-scans
constexpr int32_t kLength = 512;  // 16-bit samples per A-scan
constexpr int kSide = 64;         // window side: 4 A-scans and 8 samples per pixel

// Looks up one gray entry as 0xRRGGBB, the form Frame::At returns. The table holds three bytes per
// entry, so the first of them is read and multiplied by 0x010101 to fill all three channels: 0x1E
// becomes 0x1E1E1E. The index is not checked here and has to lie in 0 to 255.
uint32_t Gray(int index) { return uint32_t{GrayColormap()[static_cast<size_t>(index) * 3]} * 0x010101u; }

// The entries a 16-bit sample may show: the texture keeps it as a half float, whose rounding
// can move a value close to the border of two entries into the next.
std::set<uint32_t> GraysOf16Bit(int64_t sample) {
    // The full 16-bit range is spread over 256 entries. Sample 32768 gives 128.002, so the offsets
    // reach 127.85 and 128.15 and entries 127 and 128 are both accepted. Sample 65535 gives
    // exactly 256, which the clamp below brings back to 255.
    const double x = static_cast<double>(sample) / 65535.0 * 256.0;
    std::set<uint32_t> grays;
    for (double d : {-0.15, 0.0, 0.15}) grays.insert(Gray(std::clamp(static_cast<int>(std::floor(x + d)), 0, 255)));
    return grays;
}

class DisplayRequestTest : public ::testing::Test {
protected:
    // The byte order is a parameter so that a derived fixture can run the same stream and checks
    // on big-endian samples.
    explicit DisplayRequestTest(sim::ByteOrder samples = sim::ByteOrder::LITTLE)
        : stream(SmallStream(kWidth, samples)) {}
    void SetUp() override {
        // Images are numbered from 0, so four deliveries leave number 3 as the newest, which the
        // tests rely on.
        for (int i = 0; i < 4; ++i) fed.DeliverImage(stream);
        ASSERT_EQ(fed.NewestImage(), 3u);
        for (int w = 1; w <= 2; ++w) {
            ASSERT_EQ(zoSetupDisplay(fed.handle, ZO_WINDOW_STYLE_BORDERLESS, 0, 0, kSide, kSide, 0), NO_ERROR);
            // With nearest interpolation a pixel takes its value from a single sample; blending
            // neighbours would make the comparison in ExpectImage meaningless.
            ASSERT_EQ(zoSelectInterpolation(fed.handle, w, ZO_INTERPOLATION_NEAREST), NO_ERROR);
        }
    }
    Frame Capture(int32_t window = 1) { return CaptureWindow(fed.Session(), window); }
    // Pixel (x, y) shows A-scan first + x * per_x + per_x / 2 and sample y * 8 + 4.
    void ExpectImage(const Frame& frame, uint32_t image, bool converted, int first = 0, int per_x = 4) {
        // The default steps are 256 / 64 = 4 A-scans and 512 / 64 = 8 samples per pixel, and the
        // half step added aims at the middle of a pixel. Pixel (5, 7) is therefore checked against
        // A-scan 22, sample 60.
        int wrong = 0;
        for (int y = 0; y < kSide; y += 7)
            for (int x = 0; x < kSide; x += 5) {
                const int64_t s = stream.Sample(image, static_cast<uint32_t>(first + x * per_x + per_x / 2),
                                                static_cast<uint32_t>(y * 8 + 4));
                const uint32_t shown = frame.At(x, y);
                // A converted image was shifted down by 8 bits before upload, so 0x1234 must show
                // entry 0x12 exactly. An unconverted one went through the half-float texture and
                // gets the tolerance of GraysOf16Bit.
                const bool ok = converted ? shown == Gray(static_cast<int>(std::min<int64_t>(s >> 8, 255)))
                                          : GraysOf16Bit(s).count(shown) != 0;
                // The count rises for each wrong pixel but only the first four are printed, so a
                // wholly wrong picture does not flood the log.
                if (!ok && ++wrong < 5) ADD_FAILURE() << "pixel " << x << "," << y << " shows " << shown;
            }
        EXPECT_EQ(wrong, 0);
    }
    // The default shift of 8 matches the s >> 8 that ExpectImage applies to converted images;
    // another shift needs another expectation.
    static ::RequestPrefs DisplayPrefs(int32_t mode, int32_t window = 1, int16_t shift = 8) {
        ::RequestPrefs prefs = HostRequest(shift);
        prefs.request_mode = mode;
        prefs.window_number = window;
        return prefs;
    }

    sim::DaqStream stream;
    FedSession fed{8.0f};
};

TEST_F(DisplayRequestTest, DisplayImageShowsTheImageAsItIsAndRecordsIt) {
    uint32_t number = 0, height = 0, width = 0;
    // Image number -1 asks for the newest image, and the number actually shown comes back through
    // the first output.
    ASSERT_EQ(zoDisplayImage(fed.handle, -1, &number, &height, &width), NO_ERROR);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(height, uint32_t{kLength});
    EXPECT_EQ(width, uint32_t{kWidth});
    ExpectImage(Capture(), 3, false);
    ImageInfo info{};
    // The stale code is the evidence that displaying image 3 was recorded. Asking for the older
    // image 2 by number still works afterwards.
    EXPECT_EQ(zoGetImageInfo(fed.handle, 3, &info), DATA_STALE);
    ASSERT_EQ(zoDisplayImage(fed.handle, 2, &number, &height, &width), NO_ERROR);
    ExpectImage(Capture(), 2, false);
}

TEST_F(DisplayRequestTest, DisplayOnlyConvertsIntoTheStagingBufferAndShowsTheResult) {
    ImageInfo info{};
    // No host buffer is passed: a size of 0 with a null pointer is accepted in this mode because
    // the result only goes to the window.
    ASSERT_EQ(zoRequestImage(fed.handle, 2, DisplayPrefs(ZO_REQUEST_DISPLAY_ONLY), 0, nullptr, &info), NO_ERROR);
    EXPECT_EQ(info.image_number, 2u);
    EXPECT_EQ(info.data_type, uint32_t{DATA_U8});
    ExpectImage(Capture(), 2, true);
    // Cropped to A-scans 64 to 191: two A-scans per pixel.
    ::RequestPrefs cropped = DisplayPrefs(ZO_REQUEST_DISPLAY_ONLY);
    // The 128 remaining A-scans fill the same 64 pixels, so pixel x shows A-scan 64 + 2x + 1: 65
    // at the left edge, 185 at x = 60.
    cropped.first_row = 64;
    cropped.row_count = 128;
    ASSERT_EQ(zoRequestImage(fed.handle, 1, cropped, 0, nullptr, &info), NO_ERROR);
    EXPECT_EQ(info.width, 128u);
    ExpectImage(Capture(), 1, true, 64, 2);
}

TEST_F(DisplayRequestTest, BufferAndDisplayFillsTheHostsBufferAndShowsIt) {
    // The buffer is twice what 8-bit output needs, and the 0xAB fill keeps bytes that were never
    // written from passing as zero samples.
    std::vector<uint8_t> out(kWidth * kLength * 2, 0xAB);
    ImageInfo info{};
    const auto bytes = static_cast<uint32_t>(out.size());
    ASSERT_EQ(zoRequestImage(fed.handle, 3, DisplayPrefs(ZO_REQUEST_BUFFER_AND_DISPLAY, 2), bytes, out.data(), &info),
              NO_ERROR);
    for (uint32_t a : {0u, 100u, 255u})
        EXPECT_EQ(out[a * kLength + 17], std::min<int64_t>(stream.Sample(3, a, 17) >> 8, 255));
    ExpectImage(Capture(2), 3, true);
    // Unlike the display-only mode, this one has to deliver into host memory, so the same null
    // buffer is refused.
    EXPECT_EQ(zoRequestImage(fed.handle, 3, DisplayPrefs(ZO_REQUEST_BUFFER_AND_DISPLAY), 0, nullptr, &info),
              INVALID_ARGUMENTS);
}

TEST_F(DisplayRequestTest, TheWindowNumberIsCheckedLikeTheDisplayExportsCheckIt) {
    ImageInfo info{};
    // Window 0 can never exist and is an argument error; window 3 is a possible number, but only
    // two windows were set up.
    EXPECT_EQ(zoRequestImage(fed.handle, 1, DisplayPrefs(ZO_REQUEST_DISPLAY_ONLY, 0), 0, nullptr, &info),
              INVALID_ARGUMENTS);
    EXPECT_EQ(zoRequestImage(fed.handle, 1, DisplayPrefs(ZO_REQUEST_DISPLAY_ONLY, 3), 0, nullptr, &info),
              WINDOW_NOT_SETUP);
    EXPECT_EQ(ErrorString(WINDOW_NOT_SETUP), "Selected display window has not been setup.");
    // The direct path (nothing to convert) checks it as well.
    EXPECT_EQ(zoRequestImage(fed.handle, 1, DisplayPrefs(ZO_REQUEST_DISPLAY_ONLY, 3, 0), 0, nullptr, &info),
              WINDOW_NOT_SETUP);
}

TEST_F(DisplayRequestTest, ACutPlaneShowsInItsWindow) {
    uint32_t type = 0, width = 0, height = 0;
    // Window 2 is used so that a plane sent to the default window would not pass.
    ASSERT_EQ(zoRequestCutPlane(fed.handle, 0, ZO_CUT_PLANE_IMAGE, DisplayPrefs(ZO_REQUEST_DISPLAY_ONLY, 2), 0, nullptr,
                                &type, &width, &height),
              NO_ERROR);
    EXPECT_EQ(type, uint32_t{DATA_U8});
    ExpectImage(Capture(2), 1, true);
}

TEST_F(DisplayRequestTest, DisplayOnlyRequestsOnTwoThreadsNeverShareTheStagingBuffer) {
    std::atomic<int> wrong{0};
    // Each thread owns one image and one window, so a wrong pixel in its window means that the
    // other request's data got in. Failures are counted in an atomic and judged after both threads
    // have joined.
    auto host = [&](uint32_t image, int32_t window) {
        for (int k = 0; k < 12; ++k) {
            ImageInfo info{};
            if (zoRequestImage(fed.handle, image, DisplayPrefs(ZO_REQUEST_DISPLAY_ONLY, window), 0, nullptr, &info) !=
                NO_ERROR)
                ++wrong;
            // A sample whose 8-bit value differs between the two images.
            const Frame frame = Capture(window);
            // Only the top pixel row is read, which shows sample 0 * 8 + 4 = 4; x = 9 stands for
            // A-scan 38.
            for (int x = 0; x < kSide; x += 9) {
                const int64_t s = stream.Sample(image, static_cast<uint32_t>(4 * x + 2), 4);
                if (frame.At(x, 0) != Gray(static_cast<int>(std::min<int64_t>(s >> 8, 255)))) ++wrong;
            }
        }
    };
    std::thread first(host, 1u, 1), second(host, 3u, 2);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

class BigEndianDisplayRequestTest : public DisplayRequestTest {
protected:
    BigEndianDisplayRequestTest() : DisplayRequestTest(sim::ByteOrder::BIG) {}
};

TEST_F(BigEndianDisplayRequestTest, BigEndianSamplesAreSwappedOnUpload) {
    uint32_t number = 0, height = 0, width = 0;
    ASSERT_EQ(zoDisplayImage(fed.handle, -1, &number, &height, &width), NO_ERROR);
    // The expected values are the same as for little-endian data, so this passes only if the bytes
    // were swapped: 0x1234 read as 0x3412 would show entry 52 instead of 18.
    ExpectImage(Capture(), 3, false);
}

}  // namespace
}  // namespace zolvo::display_test
