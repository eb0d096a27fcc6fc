// Error texts and library information: these exports need no session.

#include <cstring>
#include <string>
#include <string_view>

#include "ZolvoImagingLib.h"
#include "core/ErrorText.h"
#include "core/LastError.h"
#include "engine/api/TextOutput.h"

namespace {

// The same four numbers are written out again in zoGetLibVersion; change both together.
constexpr std::string_view kVersionText = "3.8.1.0";
constexpr std::string_view kBuildDate = "Jan 12 2023";
constexpr std::string_view kBuildTime = "10:15:16";

}  // namespace

extern "C" {

ZO_API void zoGetErrorString(int32_t code, char* text) {
    if (!text) return;
    try {
        auto status = static_cast<zolvo::ZoErr>(code);
        std::string message = zolvo::GetErrorText(status);
        zolvo::ZoErrorMessage last = zolvo::LastError().Snapshot();
        // The stored detail belongs to the last recorded error only, so it is added just when the
        // caller asks about that same code, giving "message (detail)".
        if (status == last.code && status != zolvo::NO_ERROR && !last.detail.empty()) {
            message += " (" + last.detail + ")";
        }
        zolvo::CopyTextOut(message, text, zolvo::kErrorStringCap);
    } catch (...) {
        // Building the message can throw, and no exception may cross the C boundary; the caller
        // gets an empty string instead.
        text[0] = '\0';
    }
}

ZO_API void zoGetLibVersion(int32_t* major, int32_t* minor, int32_t* patch, int32_t* build, char* text) {
    if (major) *major = 3;
    if (minor) *minor = 8;
    if (patch) *patch = 1;
    if (build) *build = 0;
    if (text) zolvo::CopyTextOut(kVersionText, text, zolvo::kLibVersionCap);
}

ZO_API int32_t zoGetLibBuildDateTime(char* text) {
    std::string stamp = std::string(kBuildDate) + " " + std::string(kBuildTime);
    if (text) zolvo::CopyTextOut(stamp, text, zolvo::kBuildDateTimeCap);
    // The length leaves out the NUL, here 11 + 1 + 8 = 20, and is returned for a null text too.
    return static_cast<int32_t>(stamp.size());
}

ZO_API int32_t zoGetLibBuildCfg(void) { return 1; }

}  // extern "C"
