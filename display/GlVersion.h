#pragma once
// The version check of the render thread's start-up: the leading decimal number of the GL
// version string must be at least 3.25. Read with the C locale's rules, whatever locale the
// host set: under a comma-decimal locale atof would read "3.3" as 3.

namespace zolvo {

// The leading number of `version` ("4.5 (Core Profile) Mesa 22.3.6" gives 4.5); 0 when it
// does not start with one, or is null.
double LeadingVersionNumber(const char* version);

bool VersionSupported(const char* version);

}  // namespace zolvo
