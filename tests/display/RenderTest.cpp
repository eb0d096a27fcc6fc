// What the render thread draws, read back from its framebuffer and compared with colours
// computed here from the colour maps and the shader's arithmetic: orientation, colour maps,
// brightness and contrast (given and automatic), interpolation, sample types and byte orders,
// scan conversion and crop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Colormaps.h"
#include "display/ImageDisplay.h"
#include "display/ShaderProgram.h"
#include "tests/display/DisplayHarness.h"

namespace zolvo::display_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Packs entry `index` as 0xRRGGBB, the form in which Frame::At gives a pixel. Entry 40 of
// TellingMap is (40, 215, 24), as 7 x 40 = 280 wraps to 24, and so becomes 0x28D718.
uint32_t Entry(const Colormap& map, int index) {
    const size_t i = static_cast<size_t>(index) * 3;
    return (uint32_t{map[i]} << 16) | (uint32_t{map[i + 1]} << 8) | map[i + 2];
}

// Entry k = (k, 255 - k, 7k mod 256): no two neighbours alike, so any misplaced cell shows.
Colormap TellingMap() {
    Colormap map{};
    for (int k = 0; k < 256; ++k) {
        map[static_cast<size_t>(k) * 3] = static_cast<uint8_t>(k);
        map[static_cast<size_t>(k) * 3 + 1] = static_cast<uint8_t>(255 - k);
        map[static_cast<size_t>(k) * 3 + 2] = static_cast<uint8_t>((7 * k) % 256);
    }
    return map;
}

// The colour-map entry the shader picks for a sample at `s` of its type's range:
// clamp(s x contrast + brightness, 0, 1) of the way through 256 entries.
double MapPosition(double s, double brightness, double contrast) {
    return std::clamp(s * contrast + brightness, 0.0, 1.0) * 256.0;
}
// A sample of 1.0 reaches position 256, one past the last entry, hence the limit of 255. At
// brightness 0 and contrast 1 an 8-bit value v lies at v + v / 255, so it picks entry v itself:
// 128 lies at 128.5. Tests that leave the scaling alone can therefore compare a sample directly
// with the entry of the same number.
int EntryIndex(double s, double brightness = 0.0, double contrast = 1.0) {
    return std::min(255, static_cast<int>(std::floor(MapPosition(s, brightness, contrast))));
}
// Test values must not sit on the border of two entries, where rounding could go either way.
bool ClearOfBorders(double s, double brightness, double contrast) {
    // At brightness 0.25 and contrast 0.5 the sample 5 lies at 66.51, well inside entry 66, and is
    // usable. Positions clamped to 0, and those from 255 up, pass without the margin, because
    // clamping leaves them on the first or last entry.
    const double x = MapPosition(s, brightness, contrast);
    const double fraction = x - std::floor(x);
    return x <= 0.0 || x >= 255.0 || (fraction > 0.02 && fraction < 0.98);
}

// One sample per A-scan, A-scan i of value values[i].
TestImage<uint8_t> Ramp(const std::vector<int>& values) {
    TestImage<uint8_t> image(static_cast<int32_t>(values.size()), 1);
    image.Fill([&](int i, int) { return values[static_cast<size_t>(i)]; });
    return image;
}

// Gives a test a session of its own with one window, number 1, of 64 x 64 pixels. Interpolation is
// set to nearest so that a cell has one flat colour and its centre stands for the whole cell; with
// linear filtering the neighbours would bleed in.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(display.AddWindow(kSide, kSide), 1);
        ASSERT_EQ(zoSelectInterpolation(display.handle, 1, ZO_INTERPOLATION_NEAREST), NO_ERROR);
    }
    // The centre of the cell of A-scan `ascan`, sample `sample` of an image of `ascans` x
    // `length` filling the window.
    static uint32_t Cell(const Frame& frame, int ascan, int sample, int ascans, int length) {
        // Whole-pixel cell sizes are near enough when the image does not divide the window. For 3
        // A-scans cw is 21, and A-scan 1 is read at 21 + 10 = 31, inside its true range of 21.3 to
        // 42.7. An image may have at most kSide cells along an axis, or the size drops to 0.
        const int cw = kSide / ascans, ch = kSide / length;
        return frame.At(ascan * cw + cw / 2, sample * ch + ch / 2);
    }
    void UseTellingMap() {
        const Colormap map = TellingMap();
        ASSERT_EQ(zoLoadUserColormap(display.handle, 1, map.data()), NO_ERROR);
        ASSERT_EQ(zoSelectColormap(display.handle, 1, ZO_COLORMAP_USER), NO_ERROR);
    }
    // Treats the values as entry numbers, which holds for 8-bit samples at brightness 0 and
    // contrast 1. It reads one row in the middle of the window, so an image with several samples
    // per A-scan must have the same colour along its depth.
    void ExpectColumns(const Frame& frame, const std::vector<int>& values, const Colormap& map) {
        const int n = static_cast<int>(values.size());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(Cell(frame, i, 0, n, 1), Entry(map, values[static_cast<size_t>(i)])) << "A-scan " << i;
    }

    static constexpr int kSide = 64;
    DisplaySession display;
};

TEST_F(RenderTest, AScansRunLeftToRightAndDepthTopToBottom) {
    UseTellingMap();
    TestImage<uint8_t> image(8, 8);
    // The 64 values are all different, since 2j + 1 stays below 16. Cell (1, 2) holds 21 and cell
    // (2, 1) holds 35, so swapped axes show as surely as a mirrored one.
    image.Fill([](int i, int j) { return 16 * i + 2 * j + 1; });
    display.Show(image.Image());
    const Frame frame = display.Capture(1);
    const Colormap map = TellingMap();
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(Cell(frame, i, j, 8, 8), Entry(map, 16 * i + 2 * j + 1)) << "A-scan " << i << " sample " << j;
}

TEST_F(RenderTest, ANewWindowShowsGrayWithBrightness0AndContrast1) {
    const std::vector<int> values = {0, 1, 2, 60, 128, 200, 254, 255};
    TestImage<uint8_t> image = Ramp(values);
    display.Show(image.Image());
    const Frame frame = display.Capture(1);
    ExpectColumns(frame, values, GrayColormap());
    // Compared exactly: these are the defaults in use, not results of a calculation.
    EXPECT_EQ(frame.brightness, 0.0f);
    EXPECT_EQ(frame.contrast, 1.0f);
}

// The map is held by address, so it has to outlive the test run; the built-in maps are returned by
// reference and kNoUserMap is a namespace constant.
struct ColormapCase {
    const char* name;
    int32_t index;
    const Colormap* map;
    uint32_t clear;  // the colour outside a scan-converted disc
};

class ColormapTest : public RenderTest, public ::testing::WithParamInterface<ColormapCase> {};

TEST_P(ColormapTest, SamplesShowTheirEntryAndTheClearColourLiesOutsideTheDisc) {
    const std::vector<int> values = {0, 1, 17, 64, 100, 160, 231, 255};
    TestImage<uint8_t> image = Ramp(values);
    ASSERT_EQ(zoSelectColormap(display.handle, 1, GetParam().index), NO_ERROR);
    display.Show(image.Image());
    ExpectColumns(display.Capture(1), values, *GetParam().map);

    // Scan conversion is applied to the image already shown. The disc has radius 1 in a view from
    // -1 to 1, while the corner pixels lie about 1.39 from the centre and so show the clear
    // colour. That is white for the inverted gray map and black for the others.
    ASSERT_EQ(zoScanConvert(display.handle, 1, true, 0.0f, 1.0f, 0.0f, 1.0f), NO_ERROR);
    const Frame disc = display.Capture(1);
    EXPECT_EQ(disc.At(0, 0), GetParam().clear);
    EXPECT_EQ(disc.At(kSide - 1, kSide - 1), GetParam().clear);
}

const Colormap kNoUserMap{};  // the user map before any zoLoadUserColormap: all black

INSTANTIATE_TEST_SUITE_P(
    Maps, ColormapTest,
    ::testing::Values(ColormapCase{"sepia", ZO_COLORMAP_SEPIA, &SepiaColormap(), 0x000000},
                      ColormapCase{"gray", ZO_COLORMAP_GRAY, &GrayColormap(), 0x000000},
                      ColormapCase{"gray_inverted", ZO_COLORMAP_GRAY_INVERTED, &GrayInvertedColormap(), 0xFFFFFF},
                      ColormapCase{"user_before_any_load", ZO_COLORMAP_USER, &kNoUserMap, 0x000000},
                      ColormapCase{"unknown_index_is_gray", 7, &GrayColormap(), 0x000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, ALoadedUserMapShowsOnlyOnceItIsSelected) {
    const std::vector<int> values = {3, 90, 180, 250};
    TestImage<uint8_t> image = Ramp(values);
    display.Show(image.Image());
    const Colormap map = TellingMap();
    ASSERT_EQ(zoLoadUserColormap(display.handle, 1, map.data()), NO_ERROR);
    // Loading alone must not change the picture. No image is shown again between the two captures,
    // so the selection has to recolour the one already uploaded.
    ExpectColumns(display.Capture(1), values, GrayColormap());
    ASSERT_EQ(zoSelectColormap(display.handle, 1, ZO_COLORMAP_USER), NO_ERROR);
    ExpectColumns(display.Capture(1), values, map);
}

struct ScalingCase {
    const char* name;
    float brightness;
    float contrast;
};

// Neither 1.5 nor -1.5 may be taken for an automatic mode, though -1.5 lies close to -1. With
// brightness 1 and contrast -1.5 the picture is inverted: sample 5 lands on entry 248 and sample
// 253 is clamped to 0.
class GivenScalingTest : public RenderTest, public ::testing::WithParamInterface<ScalingCase> {};

TEST_P(GivenScalingTest, EachSampleShowsTheEntryOfItsScaledValue) {
    const ScalingCase& c = GetParam();
    std::vector<int> values;
    // Steps through 5, 36, 67 and so on up to 253, and keeps up to eight values that stay clear of
    // an entry's border under this scaling. With brightness -0.5 and contrast 3, sample 36 clamps
    // to entry 0, 67 lands on entry 73 and 129 clamps to 255, so both ends and the slope are
    // covered.
    for (int v = 5; v < 256 && values.size() < 8; v += 31)
        if (ClearOfBorders(v / 255.0, c.brightness, c.contrast)) values.push_back(v);
    // Guards against a scaling for which the filter would drop so many values that little is
    // tested.
    ASSERT_GE(values.size(), 6u);
    TestImage<uint8_t> image = Ramp(values);
    ASSERT_EQ(zoAdjustBrightnessContrast(display.handle, 1, c.brightness, c.contrast), NO_ERROR);
    display.Show(image.Image());
    const Frame frame = display.Capture(1);
    EXPECT_EQ(frame.brightness, c.brightness);
    EXPECT_EQ(frame.contrast, c.contrast);
    const int n = static_cast<int>(values.size());
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(Cell(frame, i, 0, n, 1),
                  Entry(GrayColormap(), EntryIndex(values[static_cast<size_t>(i)] / 255.0, c.brightness, c.contrast)))
            << "sample " << values[static_cast<size_t>(i)];
}

INSTANTIATE_TEST_SUITE_P(Scalings, GivenScalingTest,
                         ::testing::Values(ScalingCase{"halved_and_lifted", 0.25f, 0.5f},
                                           ScalingCase{"steep_with_clamping", -0.5f, 3.0f},
                                           ScalingCase{"dark_shift", -0.125f, 1.0f},
                                           ScalingCase{"contrast_1_5_is_given", 0.0f, 1.5f},
                                           ScalingCase{"contrast_minus_1_5_is_given", 1.0f, -1.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples `low` to `high` across the A-scans of a 1-sample image.
TestImage<uint8_t> Spanning(int low, int high) { return Ramp({low, (low + high) / 2, high}); }

// Contrast 0 is a request, not a factor: the brightness of 0.7 given with it is ignored, and both
// numbers come from the extremes of the next image. For samples 10 to 20 the span is 11, which
// gives -10 / 11 and 256 / 11.
TEST_F(RenderTest, Contrast0ScalesFromTheNextImageAndKeepsIt) {
    ASSERT_EQ(zoAdjustBrightnessContrast(display.handle, 1, 0.7f, 0.0f), NO_ERROR);
    TestImage<uint8_t> first = Spanning(10, 20);
    display.Show(first.Image());
    Frame frame = display.Capture(1);
    EXPECT_FLOAT_EQ(frame.brightness, -10.0f / 11.0f);
    EXPECT_FLOAT_EQ(frame.contrast, 256.0f / 11.0f);
    // 15 of 255 at that scaling: (15 / 255 x 256 - 10) / 11 of the map.
    EXPECT_EQ(Cell(frame, 1, 0, 3, 1), Entry(GrayColormap(), EntryIndex(15 / 255.0, -10.0 / 11, 256.0 / 11)));

    // Scaled afresh, this image would have a contrast of 256 / 101; the unchanged numbers show
    // that the first image used up the request.
    TestImage<uint8_t> second = Spanning(100, 200);
    display.Show(second.Image());
    frame = display.Capture(1);
    EXPECT_FLOAT_EQ(frame.brightness, -10.0f / 11.0f);
    EXPECT_FLOAT_EQ(frame.contrast, 256.0f / 11.0f);
}

// Unlike contrast 0, the mode stays on, so each capture has to reflect the image shown just before
// it. The span goes from 11 to 101.
TEST_F(RenderTest, ContrastMinus1ScalesFromEveryImage) {
    ASSERT_EQ(zoAdjustBrightnessContrast(display.handle, 1, 0.0f, -1.0f), NO_ERROR);
    TestImage<uint8_t> first = Spanning(10, 20);
    display.Show(first.Image());
    EXPECT_FLOAT_EQ(display.Capture(1).contrast, 256.0f / 11.0f);
    TestImage<uint8_t> second = Spanning(100, 200);
    display.Show(second.Image());
    const Frame frame = display.Capture(1);
    EXPECT_FLOAT_EQ(frame.brightness, -100.0f / 101.0f);
    EXPECT_FLOAT_EQ(frame.contrast, 256.0f / 101.0f);
    // The extremes now span the map: 200 shows near its top, 100 at its bottom.
    EXPECT_EQ(Cell(frame, 0, 0, 3, 1), Entry(GrayColormap(), 0));
    // Sample 200 is at 200.78 of 256, so (200.78 - 100) / 101 of the way, position 255.45, picks
    // the last entry.
    EXPECT_EQ(Cell(frame, 2, 0, 3, 1), Entry(GrayColormap(), EntryIndex(200 / 255.0, -100.0 / 101, 256.0 / 101)));
}

// The contrast is rounded to a whole number to find the mode: 0 scales once, -1 scales from every
// image, and other results mean that the value is used as given. Halves round away from zero, so
// 0.5 becomes 1 and is given, -0.5 becomes -1 and is automatic, and -1.5 becomes -2 and is given
// again.
struct RoundingCase {
    const char* name;
    float contrast;
    enum { Given, Once, Always } mode;
};

class ContrastRoundingTest : public RenderTest, public ::testing::WithParamInterface<RoundingCase> {};

TEST_P(ContrastRoundingTest, TheRoundedContrastPicksTheMode) {
    const RoundingCase& c = GetParam();
    ASSERT_EQ(zoAdjustBrightnessContrast(display.handle, 1, 0.3f, c.contrast), NO_ERROR);
    // Two images with different spans separate the modes in a single capture: scaling once leaves
    // 256 / 11 from the first, scaling always leaves 256 / 101 from the second, and a given
    // contrast matches neither.
    TestImage<uint8_t> first = Spanning(10, 20), second = Spanning(100, 200);
    display.Show(first.Image());
    display.Show(second.Image());
    const Frame frame = display.Capture(1);
    switch (c.mode) {
        case RoundingCase::Given:
            // The exact comparison matters: rounding serves to choose the mode, and the unrounded
            // contrast must reach the shader. The brightness of 0.3 is honoured in this mode
            // alone.
            EXPECT_EQ(frame.brightness, 0.3f);
            EXPECT_EQ(frame.contrast, c.contrast);
            break;
        case RoundingCase::Once: EXPECT_FLOAT_EQ(frame.contrast, 256.0f / 11.0f); break;
        case RoundingCase::Always: EXPECT_FLOAT_EQ(frame.contrast, 256.0f / 101.0f); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Contrasts, ContrastRoundingTest,
                         ::testing::Values(RoundingCase{"c0_4_once", 0.4f, RoundingCase::Once},
                                           RoundingCase{"c0_5_given", 0.5f, RoundingCase::Given},
                                           RoundingCase{"cm0_5_always", -0.5f, RoundingCase::Always},
                                           RoundingCase{"cm1_4_always", -1.4f, RoundingCase::Always},
                                           RoundingCase{"cm1_5_given", -1.5f, RoundingCase::Given},
                                           RoundingCase{"c1_given", 1.0f, RoundingCase::Given}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ordinary contrast arrives before any image, so the automatic request must be dropped, not
// merely postponed; samples 10 to 20 would otherwise give 256 / 11.
TEST_F(RenderTest, AnOrdinaryContrastEndsAnAutomaticMode) {
    ASSERT_EQ(zoAdjustBrightnessContrast(display.handle, 1, 0.0f, -1.0f), NO_ERROR);
    ASSERT_EQ(zoAdjustBrightnessContrast(display.handle, 1, 0.0f, 1.0f), NO_ERROR);
    TestImage<uint8_t> image = Spanning(10, 20);
    display.Show(image.Image());
    EXPECT_EQ(display.Capture(1).contrast, 1.0f);
}

TEST_F(RenderTest, NearestShowsTwoColoursAndLinearBlendsBetweenTexelCentres) {
    // As many samples as rows, so that along the A-scans every row meets a texel centre and
    // only the blend across A-scans shows.
    TestImage<uint8_t> image(2, kSide);
    image.Fill([](int i, int) { return i == 0 ? 0 : 200; });
    display.Show(image.Image());
    const int row = kSide / 2;
    Frame frame = display.Capture(1);
    // The border between the two texels falls between columns 31 and 32, with no mixed column.
    for (int x = 0; x < kSide; ++x)
        EXPECT_EQ(frame.At(x, row), Entry(GrayColormap(), x < kSide / 2 ? 0 : 200)) << "column " << x;

    ASSERT_EQ(zoSelectInterpolation(display.handle, 1, ZO_INTERPOLATION_LINEAR), NO_ERROR);
    frame = display.Capture(1);
    // Texel centres lie at a quarter and three quarters of the width; between them the gray
    // rises with every few columns.
    EXPECT_EQ(frame.At(kSide / 4 - 4, row), Entry(GrayColormap(), 0));
    // Column 52 lies beyond the last texel centre at 48 and still shows the full 200, so the outer
    // half of an edge A-scan must not blend with a border colour.
    EXPECT_EQ(frame.At(3 * kSide / 4 + 4, row), Entry(GrayColormap(), 200));
    // The gray climbs 200 over 32 columns, about 6 per column. Comparing columns two apart gives a
    // step of about 12, which rounding cannot hide. The low byte is enough, as the three channels
    // of a gray are equal.
    for (int x = kSide / 4 + 1; x < 3 * kSide / 4 - 1; x += 2)
        EXPECT_LT(frame.At(x, row) & 0xFF, frame.At(x + 2, row) & 0xFF) << "column " << x;

    // Another value keeps the filter as it was.
    ASSERT_EQ(zoSelectInterpolation(display.handle, 1, 2), NO_ERROR);
    // Compares the whole picture, so even a slight change of filter would show.
    EXPECT_EQ(display.Capture(1).rgb, frame.rgb);
}

// Entry k's middle as a sample of each type, the texture normalising it to k + 1/2 of 256.
struct TypeCase {
    const char* name;
    std::function<void(DisplaySession&, const std::vector<int>&)> show;
};

// Wraps the sample type T in a plain function, so that types can share one table. The lambda keeps
// copies of its arguments because it runs after Shower has returned. `mid` turns an entry number
// into a sample: entry 3 is 896 in 16-bit unsigned but 448 in signed, whose positive range is half
// as large.
template <typename T>
std::function<void(DisplaySession&, const std::vector<int>&)> Shower(bool big_endian, std::function<double(int)> mid) {
    return [big_endian, mid](DisplaySession& display, const std::vector<int>& entries) {
        // Two equal samples per A-scan, so the row on which ExpectColumns reads has the same
        // colour whichever sample it meets.
        TestImage<T> image(static_cast<int32_t>(entries.size()), 2, big_endian);
        // The largest entry in use, 254, still fits its type: 65152 for u16, 32576 for i16 and
        // 4269801472 for u32. The helper functions calculate in double, so nothing overflows
        // before this cast.
        image.Fill([&](int i, int) { return static_cast<T>(mid(entries[static_cast<size_t>(i)])); });
        display.Show(image.Image());
    };
}

TEST_F(RenderTest, EverySampleTypeAndByteOrderShowsTheSameEntries) {
    const std::vector<int> entries = {3, 40, 77, 128, 200, 254};
    auto u16 = [](int k) { return 256.0 * k + 128; };
    auto i16 = [](int k) { return 128.0 * k + 64; };
    auto u32 = [](int k) { return 16777216.0 * k + 8388608; };
    // Each big-endian type just before its little-endian twin: a byte swap left on shows.
    const TypeCase cases[] = {
        {"u8", Shower<uint8_t>(false, [](int k) { return k; })},
        {"u16_be", Shower<uint16_t>(true, u16)},
        {"u16_le", Shower<uint16_t>(false, u16)},
        {"i16_be", Shower<int16_t>(true, i16)},
        {"i16_le", Shower<int16_t>(false, i16)},
        {"u32_be", Shower<uint32_t>(true, u32)},
        {"u32_le", Shower<uint32_t>(false, u32)},
    };
    // The cases share one window and run in order, so an upload setting left over from one type
    // would spoil the next. The trace names the type in a failure.
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.show(display, entries);
        ExpectColumns(display.Capture(1), entries, GrayColormap());
    }
}

TEST_F(RenderTest, ThirtyTwoBitSignedImagesLeaveThePictureAndStillReturn) {
    const std::vector<int> values = {30, 90, 150, 210};
    TestImage<uint8_t> shown = Ramp(values);
    display.Show(shown.Image());
    // The wide samples descend while the shown ones rise, so a partial or mistaken upload would
    // not pass for the old picture. Both byte orders are tried, as either could miss the refusal.
    for (bool big_endian : {false, true}) {
        TestImage<int32_t> wide(4, 1, big_endian);
        wide.Fill([](int i, int) { return 1000 * (4 - i); });
        display.Show(wide.Image());  // returns: the caller is released though nothing is uploaded
        ExpectColumns(display.Capture(1), values, GrayColormap());
    }
}

TEST_F(RenderTest, AShaderThatDoesNotBuildIsTheBareShaderCodeAndLeavesNothingBehind) {
    struct Source {
        const char* name;
        const char* vertex;
        const char* fragment;
    };
    // One source for each stage that can fail: an undeclared name in the vertex shader, an int
    // assigned to a vec3 in the fragment shader, and a fragment shader without main. The other
    // half of the pair is the real source, so the failure comes from the intended stage.
    const Source broken[] = {
        {"vertex", "#version 330 core \n void main() { gl_Position = undefined; }", kFragmentShaderSource},
        {"fragment", kVertexShaderSource, "#version 330 core \n out vec3 Color; void main() { Color = 1; }"},
        // Each compiles, but the fragment shader has no main to link.
        {"link", kVertexShaderSource, "#version 330 core \n out vec3 Color; void helper() { Color = vec3(1); }"},
    };
    for (const Source& source : broken) {
        // GL calls work only on a thread where the context is current, so the build runs on the
        // window's render thread.
        OnRenderThread(display.Render(1), [&](ZoOpenGLContext&, GlResources& resources) {
            GLint program_before = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &program_before);
            bool bare_shader_code = false;
            try {
                BuildShaderProgram(source.vertex, source.fragment);
            } catch (ZoErr code) {
                // Catching ZoErr itself checks that the code is thrown bare: an exception object
                // of another class would pass this handler by.
                bare_shader_code = code == OPENGL_SHADER_FAILED;
            }
            EXPECT_TRUE(bare_shader_code) << source.name;
            // An error flag left set would be blamed on a later, unrelated GL call.
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << source.name;
            GLint program_after = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &program_after);
            EXPECT_EQ(program_after, program_before) << source.name;
            // Equality with the earlier value is not enough, as another program could have been
            // current both times; this ties it to the window's own.
            EXPECT_EQ(static_cast<uint32_t>(program_after), resources.program) << source.name;
        });
    }
    // The window's own program draws on.
    TestImage<uint8_t> image = Ramp({70});
    display.Show(image.Image());
    EXPECT_EQ(display.Capture(1).At(32, 32), Entry(GrayColormap(), 70));
}

// A-scan i of 4 shows gray entry 40 + 60 i.
class ScanConversionTest : public RenderTest {
protected:
    // The base class must go first, as it adds the window that Show draws to. The colour depends
    // on the A-scan alone, giving 40, 100, 160 and 220, so after scan conversion it tells the
    // angle whatever the depth.
    void SetUp() override {
        RenderTest::SetUp();
        image.Fill([](int i, int) { return 40 + 60 * i; });
        display.Show(image.Image());
    }
    // The pixel at `radius` (in view units) and `degrees` clockwise from straight up.
    static uint32_t Polar(const Frame& frame, double radius, double degrees) {
        // Maps the view's -1 to 1 onto pixels with row 0 at the top, which is why the cosine is
        // subtracted. Radius 0.5 at 45 degrees gives x = 1.354 / 2 x 64 = 43 and y = 0.646 / 2 x
        // 64 = 20. The radius must stay below 1, or the right edge would give column 64, outside
        // the frame.
        const double a = degrees * kPi / 180.0;
        const int x = static_cast<int>((radius * std::sin(a) + 1.0) / 2.0 * kSide);
        const int y = static_cast<int>((1.0 - radius * std::cos(a)) / 2.0 * kSide);
        return frame.At(x, y);
    }
    TestImage<uint8_t> image{4, 4};
};

TEST_F(ScanConversionTest, AScanZeroPointsUpAndTheSweepRunsClockwise) {
    ASSERT_EQ(zoScanConvert(display.handle, 1, true, 0.0f, 1.0f, 0.0f, 1.0f), NO_ERROR);
    const Frame frame = display.Capture(1);
    // Each of the four A-scans covers a quarter turn, and 45 + 90k is its middle, far from the
    // seams where rounding could pick the neighbour.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(Polar(frame, 0.5, 45.0 + 90.0 * k), Entry(GrayColormap(), 40 + 60 * k)) << "A-scan " << k;
    // The full disc touches the view's edges: just inside at the top, the corners outside.
    EXPECT_EQ(Polar(frame, 0.97, 10.0), Entry(GrayColormap(), 40));
    EXPECT_EQ(frame.At(1, 1), 0u);
}

TEST_F(ScanConversionTest, DepthsOutsideTheSamplesShowTheEntryOfTheBrightness) {
    // Depth -0.5 at the centre: within a third of the radius the texture gives its border 0,
    // which the shader lifts by the brightness.
    ASSERT_EQ(zoAdjustBrightnessContrast(display.handle, 1, 0.5f, 1.0f), NO_ERROR);
    // The depth runs from -0.5 at the centre to 1 at the rim, so at radius r it is -0.5 + 1.5r.
    // Radius 0.15 gives -0.275, before the first sample, and radius 0.8 gives 0.7, inside the
    // image.
    ASSERT_EQ(zoScanConvert(display.handle, 1, true, 0.0f, 1.0f, -0.5f, 1.0f), NO_ERROR);
    const Frame frame = display.Capture(1);
    // A border value of 0 plus brightness 0.5 is position 128. Two opposite directions are read,
    // because outside the samples the A-scan must make no difference.
    EXPECT_EQ(Polar(frame, 0.15, 45.0), Entry(GrayColormap(), 128));
    EXPECT_EQ(Polar(frame, 0.15, 225.0), Entry(GrayColormap(), 128));
    // The A-scan at 135 degrees holds 100, and 100 / 255 + 0.5 = 0.892 of 256 lands on entry 228.
    EXPECT_EQ(Polar(frame, 0.8, 135.0), Entry(GrayColormap(), EntryIndex(100 / 255.0, 0.5, 1.0)));
}

TEST_F(ScanConversionTest, DisablingRestoresThePlainPictureWhateverTheOtherValues) {
    ASSERT_EQ(zoScanConvert(display.handle, 1, true, 0.2f, 0.9f, 0.0f, 1.0f), NO_ERROR);
    // When scan conversion is switched off, the ranges are neither checked nor used: even a
    // reversed one is accepted.
    ASSERT_EQ(zoScanConvert(display.handle, 1, false, 5.0f, -3.0f, 7.0f, 9.0f), NO_ERROR);
    ExpectColumns(display.Capture(1), {40, 100, 160, 220}, GrayColormap());
}

// The crops stand in the order of zoCropRect's parameters: left, top, bottom, right. The viewport
// is x, y, width and height, with y counted from the bottom.
struct CropCase {
    const char* name;
    float left, top, bottom, right;
    std::array<int, 4> viewport;
    std::vector<int> visible;  // the A-scans from left to right, each as wide
};

class CropTest : public RenderTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(CropTest, TheViewportGrowsSoThatOnlyTheRestShows) {
    const CropCase& c = GetParam();
    TestImage<uint8_t> image = Ramp({40, 100, 160, 220});
    display.Show(image.Image());
    ASSERT_EQ(zoCropRect(display.handle, 1, c.left, c.top, c.bottom, c.right), NO_ERROR);
    const Frame frame = display.Capture(1);
    EXPECT_EQ(frame.viewport, c.viewport);
    const int n = static_cast<int>(c.visible.size());
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(frame.At(i * kSide / n + kSide / (2 * n), kSide / 2),
                  Entry(GrayColormap(), 40 + 60 * c.visible[static_cast<size_t>(i)]))
            << "column " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Crops, CropTest,
    ::testing::Values(CropCase{"none", 0, 0, 0, 0, {0, 0, 64, 64}, {0, 1, 2, 3}},
                      CropCase{"a_quarter_each_side", 0.25f, 0, 0, 0.25f, {-32, 0, 128, 64}, {1, 2}},
                      CropCase{"left_half", 0.5f, 0, 0, 0, {-64, 0, 128, 64}, {2, 3}},
                      CropCase{"right_half", 0, 0, 0, 0.5f, {0, 0, 128, 64}, {0, 1}},
                      CropCase{"negative_counts_as_0", -0.2f, 0, 0, 0, {0, 0, 64, 64}, {0, 1, 2, 3}},
                      CropCase{"top_and_bottom", 0, 0.25f, 0.5f, 0, {0, -128, 64, 256}, {0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCrop {
    const char* name;
    float left, right;
};

class RefusedCropTest : public RenderTest, public ::testing::WithParamInterface<RefusedCrop> {};

TEST_P(RefusedCropTest, IsRefusedAndThePreviousViewStays) {
    TestImage<uint8_t> image = Ramp({40, 100, 160, 220});
    display.Show(image.Image());
    // Starts from a crop that differs from the default, so that a refusal which reset the view
    // would be noticed as well as one which applied the new values.
    ASSERT_EQ(zoCropRect(display.handle, 1, 0.25f, 0, 0, 0), NO_ERROR);
    const Frame before = display.Capture(1);
    EXPECT_EQ(zoCropRect(display.handle, 1, GetParam().left, 0, 0, GetParam().right), INVALID_ARGUMENTS);
    EXPECT_EQ(LastDetail(), "The crop leaves no part of the picture in view.");
    const Frame after = display.Capture(1);
    EXPECT_EQ(after.viewport, before.viewport);
    EXPECT_EQ(after.rgb, before.rgb);
    // A refusal must not block later calls: a crop of zero still brings back the full window.
    ASSERT_EQ(zoCropRect(display.handle, 1, 0, 0, 0, 0), NO_ERROR);
    EXPECT_EQ(display.Capture(1).viewport, (std::array<int, 4>{0, 0, 64, 64}));
}

// The sliver leaves about 9e-8 of the width. For 64 pixels that asks for a viewport some 716
// million wide, which would fit an int32 and is refused all the same.
INSTANTIATE_TEST_SUITE_P(Crops, RefusedCropTest,
                         ::testing::Values(RefusedCrop{"left_and_right_meet", 0.5f, 0.5f},
                                           RefusedCrop{"more_than_all", 5.0f, 0.0f},
                                           RefusedCrop{"infinite", std::numeric_limits<float>::infinity(), 0.0f},
                                           RefusedCrop{"all_but_a_sliver", 0.5f, 0.4999999f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvo::display_test
