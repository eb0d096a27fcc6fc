#include "display/GlVersion.h"

#include <charconv>
#include <cstring>

namespace zolvo {

double LeadingVersionNumber(const char* version) {
    if (!version) return 0.0;
    double value = 0.0;
    const char* end = version + std::strlen(version);
    // from_chars ignores the locale; atof, which the number was read with, skips blanks first.
    while (version < end && (*version == ' ' || *version == '\t')) ++version;
    if (std::from_chars(version, end, value, std::chars_format::fixed).ec != std::errc()) return 0.0;
    return value;
}

bool VersionSupported(const char* version) { return LeadingVersionNumber(version) >= 3.25; }

}  // namespace zolvo
