// The display exports on an auxiliary digitizer session, against the simulated digitizer: what
// a window shows after zoDisplayImage and the display-only requests (the direct path, which
// shows an image where it lies, and the staged ones, which convert it first) is compared with
// the samples the digitizer's generator makes, and the en-face plane taken while images
// arrive, which reads the whole-image slots as they lie, with the means computed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "auxdaq/AqImageBuffer.h"
#include "core/Colormaps.h"
#include "engine/capture/PCIeDevice.h"
#include "tests/auxdaq/AqSimFixture.h"
#include "tests/display/DisplayHarness.h"

namespace zolvo::display_test {
namespace {

using aqtest::Eventually;
using aqtest::kAscanLength;
using aqtest::kAscans;

constexpr int kSide = 64;            // window side: one A-scan and four samples per pixel
constexpr float kContrast16 = 16.0f;  // window 1: spreads the generator's 16-bit values over the colormap

uint32_t Gray(int index) { return uint32_t{GrayColormap()[static_cast<size_t>(index) * 3]} * 0x010101u; }

// The entries a 16-bit sample may show in window 1: the texture keeps it as a half float, whose
// rounding can move a value close to the border of two entries into the next.
std::set<uint32_t> GraysOf16Bit(int64_t sample) {
    const double x = static_cast<double>(sample) / 65535.0 * kContrast16 * 256.0;
    std::set<uint32_t> grays;
    for (double d : {-0.15, 0.0, 0.15}) grays.insert(Gray(std::clamp(static_cast<int>(std::floor(x + d)), 0, 255)));
    return grays;
}

// The texel a pixel shows along an axis of `pixels` over `texels` (nearest interpolation).
int Texel(int pixel, int texels) { return (2 * pixel + 1) * texels / (2 * kSide); }

int64_t Sample(uint32_t image, int ascan, int sample) { return AqSim_Sample(image, ascan, sample); }

// The en-face mean of A-scan `ascan` of image `image` over samples [first, end), divided by end.
uint16_t EnfaceMean(uint32_t image, int ascan, int first, int end) {
    uint64_t sum = 0;
    for (int j = first; j < end; ++j) sum += static_cast<uint16_t>(Sample(image, ascan, j));
    return static_cast<uint16_t>(sum / static_cast<uint64_t>(end));
}

// What a window shows: an image of `ascans` A-scans from `first_ascan` and `samples` samples
// from `first_sample`, its value at (A-scan, sample) given by `value`; 16-bit values through
// window 1's contrast, 8-bit ones as they are.
struct Shown {
    int first_ascan = 0;
    int ascans = kAscans;
    int first_sample = 0;
    int samples = kAscanLength;
    bool sixteen_bit = true;
    std::function<int64_t(int ascan, int sample)> value;
};

void ExpectShown(const Frame& frame, const Shown& shown) {
    int wrong = 0;
    for (int y = 1; y < kSide; y += 5)  // row 0 would show sample 0, which holds the en-face mean
        for (int x = 0; x < kSide; x += 3) {
            const int ascan = shown.first_ascan + Texel(x, shown.ascans);
            const int sample = shown.first_sample + Texel(y, shown.samples);
            const int64_t v = shown.value(ascan, sample);
            const uint32_t pixel = frame.At(x, y);
            const bool ok = shown.sixteen_bit ? GraysOf16Bit(v).count(pixel) != 0
                                              : pixel == Gray(static_cast<int>(std::clamp<int64_t>(v, 0, 255)));
            if (!ok && ++wrong < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " (A-scan " << ascan << ", sample " << sample << ") shows "
                              << std::hex << pixel << std::dec << " for " << v;
        }
    EXPECT_EQ(wrong, 0);
}

::RequestPrefs Prefs(int32_t mode, int32_t window, int16_t shift = 0) {
    ::RequestPrefs prefs{};
    prefs.request_mode = mode;
    prefs.window_number = window;
    prefs.average_count = 1;
    prefs.to8bit_shift = shift;
    return prefs;
}

// A kind-1 session on the simulated digitizer, stopped at the end.
class AuxDisplayTest : public aqtest::AqSimTest {
protected:
    void SetUp() override {
        AqSimTest::SetUp();
        ASSERT_EQ(aqStartSession(&handle, 4.0f), NO_ERROR);
        ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR) << LastDetail();
    }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(zoStopSession(handle), NO_ERROR);
        }
    }

    ZoLogger& Session() { return *static_cast<ZoLogger*>(SessionRegistry::Instance().Find(handle).get()); }
    AqImageBuffer& Buffer() { return dynamic_cast<AqImageBuffer&>(Session().GetImageBuffer()); }
    uint32_t Newest() {
        uint32_t v[6];
        EXPECT_EQ(zoGetStatus(handle, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), NO_ERROR);
        return v[3];
    }

    // Window 1 shows 16-bit values with kContrast16, window 2 with the default scaling.
    void AddWindows() {
        for (int32_t w = 1; w <= 2; ++w) {
            ASSERT_EQ(zoSetupDisplay(handle, ZO_WINDOW_STYLE_BORDERLESS, 0, 0, kSide, kSide, 0), NO_ERROR)
                << LastDetail();
            ASSERT_EQ(zoSelectInterpolation(handle, w, ZO_INTERPOLATION_NEAREST), NO_ERROR);
        }
        ASSERT_EQ(zoAdjustBrightnessContrast(handle, 1, 0.0f, kContrast16), NO_ERROR);
    }

    // A burst of `images` images with their samples as fetched (no en-face mean).
    void AcquireBurst(int16_t images) {
        ASSERT_EQ(zoEnfaceRange(handle, 0, 0), NO_ERROR);
        AqSim_SetFreeRunning(0);
        Session().GetPCIeDevice().ImagingControl(images);
        ASSERT_TRUE(Eventually([&] { return AqSim_IsAcquiring() == 0 && Newest() == static_cast<uint32_t>(images); }));
    }

    Frame Capture(int32_t window) { return CaptureWindow(Session(), window); }

    SessionHandle handle = nullptr;
};

TEST_F(AuxDisplayTest, DisplayImageShowsTheImageWhereItLies) {
    AddWindows();
    AcquireBurst(3);
    uint32_t number = 0, height = 0, width = 0;
    ASSERT_EQ(zoDisplayImage(handle, -1, &number, &height, &width), NO_ERROR) << LastDetail();
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(height, uint32_t{kAscanLength});
    EXPECT_EQ(width, uint32_t{kAscans});
    ExpectShown(Capture(1), {.value = [](int a, int j) { return Sample(3, a, j); }});
    ImageInfo info{};
    EXPECT_EQ(zoGetImageInfo(handle, 3, &info), DATA_STALE);  // recorded as handed out
    ASSERT_EQ(zoDisplayImage(handle, 1, &number, &height, &width), NO_ERROR);
    EXPECT_EQ(number, 1u);
    ExpectShown(Capture(1), {.value = [](int a, int j) { return Sample(1, a, j); }});
}

struct DisplayCase {
    const char* name;
    ::RequestPrefs prefs;
    uint32_t image;
    uint32_t data_type;  // of what the request hands back
    Shown shown;
};

TEST_F(AuxDisplayTest, DisplayOnlyRequestsShowWhatTheyDeliver) {
    AddWindows();
    AcquireBurst(4);
    ::RequestPrefs cropped_ascans = Prefs(ZO_REQUEST_DISPLAY_ONLY, 1);
    cropped_ascans.first_row = 16;
    cropped_ascans.row_count = 32;
    ::RequestPrefs cropped_samples = Prefs(ZO_REQUEST_DISPLAY_ONLY, 1);
    cropped_samples.first_column = 64;
    ::RequestPrefs averaged = Prefs(ZO_REQUEST_DISPLAY_ONLY, 2, 4);
    averaged.average_count = 2;
    const DisplayCase cases[] = {
        {"direct", Prefs(ZO_REQUEST_DISPLAY_ONLY, 1), 2, DATA_U16_LE, {.value = [](int a, int j) { return Sample(2, a, j); }}},
        {"direct, whole A-scans cropped", cropped_ascans, 3, DATA_U16_LE,
         {.first_ascan = 16, .ascans = 32, .value = [](int a, int j) { return Sample(3, a, j); }}},
        {"staged, samples cropped", cropped_samples, 4, DATA_U16_LE,
         {.first_sample = 64, .samples = kAscanLength - 64, .value = [](int a, int j) { return Sample(4, a, j); }}},
        {"staged, to 8 bits", Prefs(ZO_REQUEST_DISPLAY_ONLY, 2, 4), 1, DATA_U8,
         {.sixteen_bit = false, .value = [](int a, int j) { return Sample(1, a, j) >> 4; }}},
        {"staged, averaged", averaged, 4, DATA_U8,
         {.sixteen_bit = false, .value = [](int a, int j) { return (Sample(4, a, j) + Sample(3, a, j)) / 2 >> 4; }}},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info{};
        ASSERT_EQ(zoRequestImage(handle, c.image, c.prefs, 0, nullptr, &info), NO_ERROR) << LastDetail();
        EXPECT_EQ(info.image_number, c.image);
        EXPECT_EQ(info.data_type, c.data_type);
        EXPECT_EQ(info.width, static_cast<uint32_t>(c.shown.ascans));
        EXPECT_EQ(info.height, static_cast<uint32_t>(c.shown.samples));
        ExpectShown(Capture(c.prefs.window_number), c.shown);
    }
}

TEST_F(AuxDisplayTest, BufferAndDisplayFillsTheHostsBufferAndShowsIt) {
    AddWindows();
    AcquireBurst(2);
    // Room for the image's 16-bit samples, though 8-bit ones are written.
    std::vector<uint8_t> out(kAscans * kAscanLength * 2, 0xAB);
    ImageInfo info{};
    ASSERT_EQ(zoRequestImage(handle, 2, Prefs(ZO_REQUEST_BUFFER_AND_DISPLAY, 2, 3), static_cast<uint32_t>(out.size()),
                             out.data(), &info),
              NO_ERROR);
    for (int a : {0, 31, 63})
        EXPECT_EQ(out[static_cast<size_t>(a * kAscanLength + 17)], std::min<int64_t>(Sample(2, a, 17) >> 3, 255));
    ExpectShown(Capture(2), {.sixteen_bit = false,
                             .value = [](int a, int j) { return std::min<int64_t>(Sample(2, a, j) >> 3, 255); }});
}

struct RefusalCase {
    const char* name;
    std::function<int32_t(SessionHandle)> call;
    int32_t code;
    ZoErrorMessage recorded;  // a bare code records code 0
};

int32_t RequestTo(SessionHandle handle, int32_t window, int16_t shift) {
    ImageInfo info{};
    return zoRequestImage(handle, 1, Prefs(ZO_REQUEST_DISPLAY_ONLY, window, shift), 0, nullptr, &info);
}

int32_t DisplayNewest(SessionHandle handle, int64_t number) {
    uint32_t n = 0, h = 0, w = 0;
    return zoDisplayImage(handle, number, &n, &h, &w);
}

TEST_F(AuxDisplayTest, RefusalsWithTheirCodes) {
    const std::vector<RefusalCase> quiet = {
        {"no image yet", [](SessionHandle h) { return DisplayNewest(h, -1); }, DATA_NOT_IN_BUFFER,
         ZoErrorMessage(DATA_NOT_IN_BUFFER, "No images captured during this session.")},
    };
    const std::vector<RefusalCase> without_display = {
        {"direct, no display", [](SessionHandle h) { return RequestTo(h, 1, 0); }, DISPLAY_NOT_SETUP, {}},
        {"staged, no display", [](SessionHandle h) { return RequestTo(h, 1, 4); }, DISPLAY_NOT_SETUP, {}},
        {"zoDisplayImage, no display", [](SessionHandle h) { return DisplayNewest(h, -1); }, DISPLAY_NOT_SETUP, {}},
    };
    const std::vector<RefusalCase> with_display = {
        {"direct, window 3", [](SessionHandle h) { return RequestTo(h, 3, 0); }, WINDOW_NOT_SETUP,
         ZoErrorMessage(WINDOW_NOT_SETUP, "")},
        {"staged, window 3", [](SessionHandle h) { return RequestTo(h, 3, 4); }, WINDOW_NOT_SETUP,
         ZoErrorMessage(WINDOW_NOT_SETUP, "")},
        {"direct, window 0", [](SessionHandle h) { return RequestTo(h, 0, 0); }, INVALID_ARGUMENTS,
         ZoErrorMessage(INVALID_ARGUMENTS, "")},
        {"image not acquired", [](SessionHandle h) { return DisplayNewest(h, 5); }, DATA_NOT_IN_BUFFER,
         ZoErrorMessage(DATA_NOT_IN_BUFFER, "Requested image has not been acquired.")},
    };
    auto expect = [&](const std::vector<RefusalCase>& cases) {
        for (const RefusalCase& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.call(handle), c.code);
            EXPECT_EQ(LastError().Snapshot(), c.recorded);
        }
    };
    expect(quiet);
    AcquireBurst(1);
    expect(without_display);
    AddWindows();
    expect(with_display);
}

// Images keep arriving, so the en-face plane reads each line from its whole-image slot as it
// lies, where the images of a wrapped ring are, at the slot spacing of the driver's layout
// (here with samples of its own after each image). Once data stop, it reads images by
// number, and the first of them has been overwritten.
TEST_F(AuxDisplayTest, TheLiveEnfacePlaneReadsTheSlotsAsTheyLie) {
    constexpr int kFirst = 8, kEnd = 200;
    constexpr int kLines = 16;
    AddWindows();
    AqSim_SetMemoryQuery(64, 0);
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);  // configured with the padded layout
    ASSERT_EQ(zoEnfaceRange(handle, kFirst, kEnd), NO_ERROR);
    AqSim_SetManual();
    Session().GetPCIeDevice().ImagingControl(-1);
    ASSERT_TRUE(Eventually([] { return AqSim_IsAcquiring() == 1; }));
    uint32_t v[6];
    ASSERT_EQ(zoGetStatus(handle, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), NO_ERROR);
    const uint32_t slots = v[1];
    ASSERT_EQ(slots, 64u);  // 32,896-byte images in 4 MiB

    // In batches no larger than the ring, so that every image is post-processed before its
    // slot is used again.
    uint64_t made = 0;
    auto add_images = [&](uint64_t count) {
        AqSim_MakeImagesReady(static_cast<int64_t>(count));
        made += count;
        return Eventually([&] { return Buffer().ImagesPostProcessed() == made; });
    };
    ASSERT_TRUE(add_images(slots));
    ASSERT_TRUE(add_images(8));  // images 65 to 72 replace 1 to 8

    ::RequestPrefs prefs = Prefs(ZO_REQUEST_BUFFER_AND_DISPLAY, 1);
    prefs.row_count = kLines;
    std::vector<uint16_t> plane(kLines * kAscans);
    const auto bytes = static_cast<uint32_t>(plane.size() * 2);
    uint32_t type = 0, width = 0, height = 0;
    // Live capture lapses 25 ms after the last image: until a request ran wholly while it
    // lasted, one more image renews it.
    bool live_throughout = false;
    for (int attempt = 0; attempt < 50 && !live_throughout; ++attempt) {
        if (attempt > 0) {
            ASSERT_TRUE(add_images(1));
        }
        if (!Buffer().IsLiveCapture()) continue;
        const int32_t result = zoRequestCutPlane(handle, 0, ZO_CUT_PLANE_DEPTH, prefs, bytes, plane.data(), &type,
                                                 &width, &height);
        live_throughout = Buffer().IsLiveCapture();
        if (live_throughout) {
            ASSERT_EQ(result, NO_ERROR) << LastDetail();
        }
    }
    ASSERT_TRUE(live_throughout);
    EXPECT_EQ(type, uint32_t{DATA_U16_LE});
    EXPECT_EQ(width, uint32_t{kLines});
    EXPECT_EQ(height, uint32_t{kAscans});
    const uint32_t newest = Newest();
    // Slot i holds the newest image n with (n - 1) mod slots = i.
    auto image_in_slot = [&](int slot) {
        const uint32_t last = (newest - 1) % slots;
        return newest - ((last + slots - static_cast<uint32_t>(slot)) % slots);
    };
    int wrong = 0;
    for (int i = 0; i < kLines; ++i)
        for (int a = 0; a < kAscans; ++a) {
            const uint16_t expected = EnfaceMean(image_in_slot(i), a, kFirst, kEnd);
            if (plane[static_cast<size_t>(i * kAscans + a)] != expected && ++wrong < 5)
                ADD_FAILURE() << "line " << i << " (image " << image_in_slot(i) << ") A-scan " << a << ": "
                              << plane[static_cast<size_t>(i * kAscans + a)] << ", not " << expected;
        }
    EXPECT_EQ(wrong, 0);
    // Lines go across the window, A-scans down it.
    const Frame frame = Capture(1);
    int wrong_pixels = 0;
    for (int y = 0; y < kSide; y += 5)
        for (int x = 0; x < kSide; x += 3) {
            const int line = Texel(x, kLines);
            const int ascan = Texel(y, kAscans);
            if (GraysOf16Bit(plane[static_cast<size_t>(line * kAscans + ascan)]).count(frame.At(x, y)) == 0 &&
                ++wrong_pixels < 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong_pixels, 0);

    ASSERT_TRUE(Eventually([&] { return !Buffer().IsLiveCapture(); }));
    EXPECT_EQ(zoRequestCutPlane(handle, 0, ZO_CUT_PLANE_DEPTH, prefs, bytes, plane.data(), &type, &width, &height),
              DATA_NOT_IN_BUFFER);
    EXPECT_EQ(LastDetail(), "image 1");
    Session().GetPCIeDevice().ImagingControl(0);
}

}  // namespace
}  // namespace zolvo::display_test
