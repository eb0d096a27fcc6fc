// The scenario a process that cannot call the control interface picks through the environment.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

namespace {

constexpr uint32_t kMinImageWidth = 256;  // narrower images come from ZOLVO_WDAPI_TOO_FAST_EVERY
constexpr uint32_t kMaxImageWidth = 1u << 20;
// Bounds both a rate given directly and the product of image rate and width. Rate's message spells
// the number out, so change the two together.
constexpr double kMaxAscanRate = 10e6;

// One variable: its text, and the first error met.
class Reader {
public:
    // Keeps a reference, so the lookup must outlive the Reader.
    explicit Reader(const EnvironmentLookup& lookup) : lookup(lookup) {}

    const char* Text(const char* name) const {
        const char* value = lookup(name);
        // A variable set to nothing counts as unset and leaves the default in place.
        return value && *value ? value : nullptr;
    }

    void Fail(const char* name, const char* value, const std::string& what) {
        // Later errors are dropped, so the message names the first problem in the order
        // ParseScenario reads the variables.
        if (error.empty()) error = std::string(name) + "=\"" + value + "\" " + what;
    }

    // A whole unsigned decimal number in [low, high]; `target` unchanged when unset or bad.
    template <class T>
    void Unsigned(const char* name, T& target, uint64_t low, uint64_t high) {
        const char* text = Text(name);
        if (!text) return;
        uint64_t value = 0;
        const char* end = text + std::char_traits<char>::length(text);
        const auto [last, ec] = std::from_chars(text, end, value);
        // from_chars takes no sign, leading space or 0x, and reports overflow through ec. For
        // "12x" it succeeds but stops at the x, so last != end catches the trailing text.
        if (ec != std::errc{} || last != end || value < low || value > high) {
            Fail(name, text, "is not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            return;
        }
        // Loses nothing as long as the caller keeps `high` within T's range.
        target = static_cast<T>(value);
    }

    void Rate(const char* name, double& target, bool zero_allowed) {
        const char* text = Text(name);
        if (!text) return;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // strtod also accepts "inf" and "nan", hence the isfinite test; end == text means that no
        // number was found at all.
        if (end == text || *end != '\0' || !std::isfinite(value) || value < 0 || value > kMaxAscanRate ||
            (value == 0 && !zero_allowed)) {
            Fail(name, text, zero_allowed ? "is not a rate from 0 to 10000000" : "is not a rate above 0");
            return;
        }
        target = value;
    }

    void Version(const char* name, std::array<uint8_t, 4>& target) {
        const char* text = Text(name);
        if (!text) return;
        std::array<uint8_t, 4> parts{};
        const char* p = text;
        const char* end = text + std::char_traits<char>::length(text);
        for (size_t i = 0; i < parts.size(); ++i) {
            unsigned value = 0;
            const auto [last, ec] = std::from_chars(p, end, value);
            // Each of the first three parts must stop at a dot and the fourth at the end of the
            // text. "1.2.3" fails on its third part, "1.2.3.4.5" on its fourth. Testing last !=
            // end first keeps *last within the text.
            const bool separator_ok = i + 1 < parts.size() ? last != end && *last == '.' : last == end;
            if (ec != std::errc{} || value > 255 || !separator_ok) {
                Fail(name, text, "is not a firmware version a.b.c.d of numbers 0 to 255");
                return;
            }
            parts[i] = static_cast<uint8_t>(value);
            p = last + 1;
        }
        // Assigned only once all four parts have passed, so a bad version never leaves the target
        // half changed.
        target = parts;
    }

    std::string error;

private:
    const EnvironmentLookup& lookup;
};

}  // namespace

// Reading goes on after an error, so the config can hold a mix of defaults and accepted values; it
// is meaningful only when `error` is empty.
ZOLVO_WDAPI_CONTROL Scenario ParseScenario(const EnvironmentLookup& lookup) {
    Scenario scenario;
    BoardConfig& c = scenario.config;
    Reader read(lookup);

    uint32_t present = 1;
    read.Unsigned("ZOLVO_WDAPI_BOARD", present, 0, 1);
    c.present = present != 0;
    read.Version("ZOLVO_WDAPI_FPGA_VERSION", c.fpga_version);
    read.Unsigned("ZOLVO_WDAPI_IMAGE_WIDTH", c.image_width, 0, kMaxImageWidth);
    // Width 0 means no images and is allowed. 1 to 255 pass the range check above so that they get
    // this more helpful message. The default must itself be 0 or at least 256, because Text gives
    // null for an unset variable and Fail needs real text.
    if (c.image_width != 0 && c.image_width < kMinImageWidth)
        read.Fail("ZOLVO_WDAPI_IMAGE_WIDTH", read.Text("ZOLVO_WDAPI_IMAGE_WIDTH"),
                  "is narrower than a frame (256); ZOLVO_WDAPI_TOO_FAST_EVERY sends such images");
    read.Rate("ZOLVO_WDAPI_ASCAN_RATE", c.ascan_rate, true);
    // The board is configured in A-scans, so an image rate is multiplied by the width, which must
    // therefore be read first: 50 images at width 1024 give 51200 A-scans per second.
    if (const char* image_rate = read.Text("ZOLVO_WDAPI_IMAGE_RATE")) {
        double rate = 0;
        read.Rate("ZOLVO_WDAPI_IMAGE_RATE", rate, false);
        // Tests whether the variable is set, not its value, so even an A-scan rate of 0 conflicts
        // with an image rate.
        if (read.Text("ZOLVO_WDAPI_ASCAN_RATE"))
            read.Fail("ZOLVO_WDAPI_IMAGE_RATE", image_rate, "and ZOLVO_WDAPI_ASCAN_RATE are both set");
        else if (c.image_width == 0)
            read.Fail("ZOLVO_WDAPI_IMAGE_RATE", image_rate, "needs images: ZOLVO_WDAPI_IMAGE_WIDTH is 0");
        else
            c.ascan_rate = rate * c.image_width;
        // Rate limited only the image rate itself. 20000 passes there, but at width 1024 it makes
        // 20480000 A-scans, over the limit.
        if (c.ascan_rate > kMaxAscanRate) read.Fail("ZOLVO_WDAPI_IMAGE_RATE", image_rate, "is too fast for the board");
    }
    read.Unsigned("ZOLVO_WDAPI_FORCE_TRIGGER_EVERY", c.force_trigger_every, 0, UINT32_MAX);
    read.Unsigned("ZOLVO_WDAPI_TOO_FAST_EVERY", c.too_fast_every, 0, UINT32_MAX);
    read.Unsigned("ZOLVO_WDAPI_DROP_EVERY", c.drop_every, 0, UINT32_MAX);
    // 1 lies within the range read above and is refused separately to explain why.
    if (c.drop_every == 1)
        read.Fail("ZOLVO_WDAPI_DROP_EVERY", read.Text("ZOLVO_WDAPI_DROP_EVERY"), "would lose every packet (0 or 2 and up)");
    if (const char* path = read.Text("ZOLVO_WDAPI_LOG")) c.log_path = path;

    scenario.error = read.error;
    return scenario;
}

}  // namespace zolvo::sim::wdapi
