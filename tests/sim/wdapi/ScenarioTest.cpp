// The scenario a process picks through the environment, read by the simulated kit.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {
namespace {

// Stands in for the process environment, so a test neither changes nor depends on the real one. An
// absent name gives null, as getenv does, while a name with an empty value gives an empty string;
// the parser has to treat both as unset. The pointers refer into the map, which outlives the call.
Scenario Parse(const std::map<std::string, std::string>& environment) {
    return ParseScenario([&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
}

TEST(Scenario, AnEmptyEnvironmentIsTheDefaultBoard) {
    const Scenario s = Parse({});
    EXPECT_EQ(s.error, "");
    EXPECT_TRUE(s.config.present);
    EXPECT_EQ(s.config.fpga_version, (std::array<uint8_t, 4>{6, 72, 0, 0}));
    EXPECT_EQ(s.config.image_width, 1024u);
    EXPECT_EQ(s.config.ascan_rate, 100000);
    EXPECT_EQ(s.config.pattern, SamplePattern::BSCAN);
    EXPECT_TRUE(s.config.free_running);
    EXPECT_EQ(s.config.log_path, "");
}

TEST(Scenario, EachVariableSetsItsPart) {
    // An image rate is turned into an A-scan rate by multiplying it with the image width: 20
    // images of 640 give 12800, and 12.5 images of the default width 1024 give 12800 too. A width
    // of 0 and an A-scan rate of 0 are accepted as they stand, and 2.5e5 shows that rates may be
    // written with an exponent.
    struct Case {
        std::map<std::string, std::string> environment;
        std::function<bool(const BoardConfig&)> holds;
    } cases[] = {
        {{{"ZOLVO_WDAPI_BOARD", "0"}}, [](const BoardConfig& c) { return !c.present; }},
        {{{"ZOLVO_WDAPI_FPGA_VERSION", "6.71.0.45"}},
         [](const BoardConfig& c) { return c.fpga_version == std::array<uint8_t, 4>{6, 71, 0, 45}; }},
        {{{"ZOLVO_WDAPI_FPGA_VERSION", "255.0.0.255"}},
         [](const BoardConfig& c) { return c.fpga_version == std::array<uint8_t, 4>{255, 0, 0, 255}; }},
        {{{"ZOLVO_WDAPI_IMAGE_WIDTH", "0"}}, [](const BoardConfig& c) { return c.image_width == 0; }},
        {{{"ZOLVO_WDAPI_IMAGE_WIDTH", "640"}, {"ZOLVO_WDAPI_IMAGE_RATE", "20"}},
         [](const BoardConfig& c) { return c.image_width == 640 && c.ascan_rate == 12800; }},
        {{{"ZOLVO_WDAPI_IMAGE_RATE", "12.5"}}, [](const BoardConfig& c) { return c.ascan_rate == 12800; }},
        {{{"ZOLVO_WDAPI_ASCAN_RATE", "0"}}, [](const BoardConfig& c) { return c.ascan_rate == 0; }},
        {{{"ZOLVO_WDAPI_ASCAN_RATE", "2.5e5"}}, [](const BoardConfig& c) { return c.ascan_rate == 250000; }},
        {{{"ZOLVO_WDAPI_FORCE_TRIGGER_EVERY", "3"}, {"ZOLVO_WDAPI_TOO_FAST_EVERY", "7"}},
         [](const BoardConfig& c) { return c.force_trigger_every == 3 && c.too_fast_every == 7; }},
        {{{"ZOLVO_WDAPI_DROP_EVERY", "1000"}}, [](const BoardConfig& c) { return c.drop_every == 1000; }},
        {{{"ZOLVO_WDAPI_LOG", "/tmp/board.log"}}, [](const BoardConfig& c) { return c.log_path == "/tmp/board.log"; }},
        {{{"ZOLVO_WDAPI_BOARD", ""}}, [](const BoardConfig& c) { return c.present; }},  // empty: unset
    };
    for (const auto& c : cases) {
        // The map is sorted by name, so where a case sets two variables the trace shows the
        // alphabetically first: the width and rate pair appears as its image rate.
        SCOPED_TRACE(c.environment.begin()->first + "=" + c.environment.begin()->second);
        const Scenario s = Parse(c.environment);
        // The error is checked as well as the value, so a setting that is applied but also
        // complained about fails the test.
        EXPECT_EQ(s.error, "");
        EXPECT_TRUE(c.holds(s.config));
    }
}

// The messages are compared word for word, because they are what tells a user which variable to
// correct and which values it takes.
TEST(Scenario, AVariableThatCannotBeReadNamesWhatIsWrong) {
    // Several cases sit just past a limit: 256 is one more than a version number may be, and
    // 4294967296 is one more than 32 bits hold. A width of 100 lies inside the numeric range but
    // is narrower than a frame of 256. An image rate of 100000 at the default width of 1024 would
    // need 102400000 A-scans, far above the highest A-scan rate of 10000000. "nan" has a case of
    // its own since common number parsers accept it.
    struct Case {
        std::map<std::string, std::string> environment;
        std::string error;
    } cases[] = {
        {{{"ZOLVO_WDAPI_BOARD", "yes"}}, "ZOLVO_WDAPI_BOARD=\"yes\" is not a whole number from 0 to 1"},
        {{{"ZOLVO_WDAPI_FPGA_VERSION", "6.71.0"}},
         "ZOLVO_WDAPI_FPGA_VERSION=\"6.71.0\" is not a firmware version a.b.c.d of numbers 0 to 255"},
        {{{"ZOLVO_WDAPI_FPGA_VERSION", "6.71.0.256"}},
         "ZOLVO_WDAPI_FPGA_VERSION=\"6.71.0.256\" is not a firmware version a.b.c.d of numbers 0 to 255"},
        {{{"ZOLVO_WDAPI_FPGA_VERSION", "6.71.0.45.1"}},
         "ZOLVO_WDAPI_FPGA_VERSION=\"6.71.0.45.1\" is not a firmware version a.b.c.d of numbers 0 to 255"},
        {{{"ZOLVO_WDAPI_IMAGE_WIDTH", "-5"}}, "ZOLVO_WDAPI_IMAGE_WIDTH=\"-5\" is not a whole number from 0 to 1048576"},
        {{{"ZOLVO_WDAPI_IMAGE_WIDTH", "100"}},
         "ZOLVO_WDAPI_IMAGE_WIDTH=\"100\" is narrower than a frame (256); ZOLVO_WDAPI_TOO_FAST_EVERY sends such images"},
        {{{"ZOLVO_WDAPI_ASCAN_RATE", "fast"}}, "ZOLVO_WDAPI_ASCAN_RATE=\"fast\" is not a rate from 0 to 10000000"},
        {{{"ZOLVO_WDAPI_ASCAN_RATE", "nan"}}, "ZOLVO_WDAPI_ASCAN_RATE=\"nan\" is not a rate from 0 to 10000000"},
        {{{"ZOLVO_WDAPI_IMAGE_RATE", "0"}}, "ZOLVO_WDAPI_IMAGE_RATE=\"0\" is not a rate above 0"},
        {{{"ZOLVO_WDAPI_IMAGE_RATE", "10"}, {"ZOLVO_WDAPI_ASCAN_RATE", "1000"}},
         "ZOLVO_WDAPI_IMAGE_RATE=\"10\" and ZOLVO_WDAPI_ASCAN_RATE are both set"},
        {{{"ZOLVO_WDAPI_IMAGE_RATE", "10"}, {"ZOLVO_WDAPI_IMAGE_WIDTH", "0"}},
         "ZOLVO_WDAPI_IMAGE_RATE=\"10\" needs images: ZOLVO_WDAPI_IMAGE_WIDTH is 0"},
        {{{"ZOLVO_WDAPI_IMAGE_RATE", "100000"}}, "ZOLVO_WDAPI_IMAGE_RATE=\"100000\" is too fast for the board"},
        {{{"ZOLVO_WDAPI_DROP_EVERY", "1"}}, "ZOLVO_WDAPI_DROP_EVERY=\"1\" would lose every packet (0 or 2 and up)"},
        {{{"ZOLVO_WDAPI_TOO_FAST_EVERY", "4294967296"}},
         "ZOLVO_WDAPI_TOO_FAST_EVERY=\"4294967296\" is not a whole number from 0 to 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.begin()->first);
        // Only the error is compared; these cases promise nothing about the configuration that
        // comes back with it.
        EXPECT_EQ(Parse(c.environment).error, c.error);
    }
}

}  // namespace
}  // namespace zolvo::sim::wdapi
