/*
 * Maps a requested library name to a shared object through a fixed table, which only absolute
 * paths may bypass.
 */
#include "platform/LibraryNames.h"

#include <array>
#include <utility>

namespace zolvo::platform {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNames{{
    {"turbojpeg.dll", "libturbojpeg.so.0"},
    {"wpcap.dll", "libpcap.so.0.8"},
    {"wdapi1600.dll", "libwdapi1600.so"},
    {"nicaiu.dll", "libnicaiu.so"},
    {"AqLio_64.dll", "libAqLio_64.so"},
    {"lvrt.dll", "liblvrt.so"},
}};

}  // namespace

std::string LinuxLibraryName(std::string_view name) {
    // The match is exact and case-sensitive: "wpcap.dll" yields "libpcap.so.0.8", while
    // "WPCAP.DLL" falls through to the empty result.
    for (const auto& [windows, linux] : kNames) {
        if (windows == name) return std::string(linux);
    }
    if (!name.empty() && name.front() == '/') return std::string(name);
    return {};
}

std::string AuxDigitizerDriverPath() { return ZOLVO_AUX_DRIVER_PATH; }

}  // namespace zolvo::platform
