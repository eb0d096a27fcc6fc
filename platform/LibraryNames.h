#pragma once
// Names of the outside libraries that are loaded at run time. The library asks for each by
// the name it has always used; this table says which shared object stands for it here.

#include <string>
#include <string_view>

namespace zolvo::platform {

// The shared object to load for `name`: the table's entry, or `name` itself when it is an
// absolute path. Anything else is refused (empty result) so that no library is ever taken
// from the working directory or a search path the caller did not intend.
std::string LinuxLibraryName(std::string_view name);

// Full path of the auxiliary digitizer's driver, fixed when the library is built (see
// platform/CMakeLists.txt): nothing at run time decides which code is loaded as the driver.
std::string AuxDigitizerDriverPath();

}  // namespace zolvo::platform
