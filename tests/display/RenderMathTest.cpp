// The render thread's arithmetic on its own: the crop viewport, automatic brightness and
// contrast, and the version check, the last under a comma-decimal locale as a host may set.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/DataType.h"
#include "display/BrightnessContrast.h"
#include "display/CropViewport.h"
#include "display/GlVersion.h"
#include "tests/display/DisplayHarness.h"

namespace zolvo {
namespace {

// The crop lists top and bottom before left and right, another order than zoCropRect takes. The
// expected value is x, y, width and height, or nullopt where the crop leaves no usable viewport.
struct ViewportCase {
    const char* name;
    CropFractions crop;  // top, bottom, left, right
    int32_t width, height;
    std::optional<Viewport> expected;
};

class CropViewportTest : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(CropViewportTest, IsTheEnlargedViewportOrNone) {
    const ViewportCase& c = GetParam();
    EXPECT_EQ(CropViewport(c.crop, c.width, c.height), c.expected);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// An axis grows to its size / (1 - both crops) and starts at minus one crop times that: a quarter
// off left and right gives 640 / 0.5 = 1280 and x = -0.25 x 1280 = -320. Vertically the bottom
// crop sets y, as GL counts from the lower edge. Crops of 0.5 and 0.4999999 leave about 9e-8, so
// 4000 pixels would need some 4.5e10, past int32, while a window of size 0 still yields zeros.
INSTANTIATE_TEST_SUITE_P(
    Crops, CropViewportTest,
    ::testing::Values(
        ViewportCase{"none", {0, 0, 0, 0}, 640, 480, Viewport{0, 0, 640, 480}},
        ViewportCase{"left_and_right", {0, 0, 0.25f, 0.25f}, 640, 480, Viewport{-320, 0, 1280, 480}},
        // -0.1 x 480 / 0.7 = -68.57..., 480 / 0.7 = 685.71...: truncated towards zero.
        ViewportCase{"bottom_truncates_towards_zero", {0.2f, 0.1f, 0, 0}, 640, 480, Viewport{0, -68, 640, 685}},
        ViewportCase{"only_x_and_y_of_the_rect_unused", {0, 0, 0.5f, 0}, 33, 33, Viewport{-33, 0, 66, 33}},
        ViewportCase{"nothing_left_across", {0, 0, 0.5f, 0.5f}, 640, 480, std::nullopt},
        ViewportCase{"nothing_left_down", {0.7f, 0.3f, 0, 0}, 640, 480, std::nullopt},
        ViewportCase{"more_than_everything", {0, 0, 5.0f, 0}, 640, 480, std::nullopt},
        ViewportCase{"infinite", {0, 0, kInf, 0}, 640, 480, std::nullopt},
        ViewportCase{"beyond_int32", {0, 0, 0.5f, 0.4999999f}, 4000, 4000, std::nullopt},
        ViewportCase{"tiny_window_tiny_rest", {0, 0, 0.5f, 0.4999999f}, 0, 0, Viewport{0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScalingCase {
    const char* name;
    uint32_t code;
    size_t sample_bytes;
    std::vector<uint8_t> bytes;  // the samples as they lie in memory
    float brightness, contrast;
};

class AutoScalingTest : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(AutoScalingTest, SpreadsMinimumToMaximumOverTheMap) {
    const ScalingCase& c = GetParam();
    // The last argument counts samples, not bytes: the four bytes of u16_le are two samples.
    const Scaling s = AutoScaling(c.bytes.data(), c.code, c.bytes.size() / c.sample_bytes);
    EXPECT_FLOAT_EQ(s.brightness, c.brightness);
    EXPECT_FLOAT_EQ(s.contrast, c.contrast);
}

// With span = maximum - minimum + 1, brightness is -minimum / span and contrast the type's
// positive range / span: 10 to 20 spans 11, hence -10 / 11 and 256 / 11. The + 1 keeps a single
// value from dividing by zero. The full u32 range spans 2^32, which would wrap to 0 in 32 bits.
// Without samples, or for i32, the neutral 0 and 1 come back.
INSTANTIATE_TEST_SUITE_P(
    Types, AutoScalingTest,
    ::testing::Values(
        ScalingCase{"u8_10_to_20", DATA_U8, 1, {15, 10, 20, 12}, -10.0f / 11, 256.0f / 11},
        ScalingCase{"u8_one_value", DATA_U8, 1, {7, 7}, -7.0f, 256.0f},
        // 0x0102 = 258 and 0x0201 = 513 little-endian; read big-endian they are 513 and 258
        // and 0x0300 = 768 is 3: the extremes of the bytes are not those of the values.
        ScalingCase{"u16_le", DATA_U16_LE, 2, {0x02, 0x01, 0x01, 0x02}, -258.0f / 256, 65536.0f / 256},
        ScalingCase{"u16_be", DATA_U16_BE, 2, {0x02, 0x01, 0x01, 0x02, 0x00, 0x03}, -3.0f / 511, 65536.0f / 511},
        // -100 and 300 as signed 16-bit.
        ScalingCase{"i16_le_signed", DATA_I16_LE, 2, {0x9C, 0xFF, 0x2C, 0x01}, 100.0f / 401, 32768.0f / 401},
        ScalingCase{"i16_be_signed", DATA_I16_BE, 2, {0xFF, 0x9C, 0x01, 0x2C}, 100.0f / 401, 32768.0f / 401},
        ScalingCase{"u32_le_full_range", DATA_U32_LE, 4, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0.0f, 1.0f},
        ScalingCase{"i32_has_no_upload", DATA_I32_LE, 4, {1, 0, 0, 0, 9, 0, 0, 0}, 0.0f, 1.0f},
        ScalingCase{"no_samples", DATA_U8, 1, {}, 0.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
    const char* text;
    bool supported;
};

// A comma-decimal locale of the test's own making: atof would read "3.3" as 3 under it.
class CommaLocale {
public:
    CommaLocale() {
        // The process id keeps test processes that run side by side out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("zolvo-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const std::string command = "localedef -i de_DE -f UTF-8 " + (folder / "de_DE.UTF-8").string() + " 2>/dev/null";
        built = std::system(command.c_str()) == 0;
        // LOCPATH must be set before setlocale, which looks for the freshly built locale there.
        setenv("LOCPATH", folder.c_str(), 1);
        active = built && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // The locale is process-wide, so it goes back to "C" here, before the folder with its files is
    // deleted.
    ~CommaLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        std::filesystem::remove_all(folder);
    }
    bool Active() const { return active; }

private:
    std::filesystem::path folder;
    bool built = false;
    bool active = false;
};

TEST(GlVersion, TheLeadingNumberDecidesWhateverTheLocale) {
    CommaLocale locale;
    ASSERT_TRUE(locale.Active()) << "localedef could not build de_DE.UTF-8 (package locales)";
    // Proves that the comma locale is really in force; without it the cases below would pass even
    // for a check built on atof.
    ASSERT_EQ(std::atof("3.3"), 3.0);  // the fault the check must not have
    const VersionCase cases[] = {{"3.1 Mesa 10.0", false}, {"3.20", false}, {"3.25", true},
                                 {"3.3", true},            {"4.5 (Core Profile) Mesa 22.3.6", true},
                                 {"4.6.0 NVIDIA 535.0", true}, {"", false},
                                 {"OpenGL ES 3.2", false}};
    for (const VersionCase& c : cases) EXPECT_EQ(VersionSupported(c.text), c.supported) << c.text;
    EXPECT_FALSE(VersionSupported(nullptr));
    EXPECT_DOUBLE_EQ(LeadingVersionNumber(" 4.5 (Core Profile)"), 4.5);

    // A render thread starts under that locale too.
    display_test::DisplaySession display;
    EXPECT_EQ(display.AddWindow(32, 32), 1) << display_test::LastDetail();
}

}  // namespace
}  // namespace zolvo
