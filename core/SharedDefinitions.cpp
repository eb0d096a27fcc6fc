#include "core/SharedDefinitions.h"

#include <cstdlib>

namespace zolvo {

std::filesystem::path DeriveDataFolder(const char* xdg_data_home, const char* home) {
    if (xdg_data_home && xdg_data_home[0] == '/') return std::filesystem::path(xdg_data_home) / "Zolvo";
    if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "Zolvo";
    return {};
}

const std::filesystem::path& DataFolder() {
    static const std::filesystem::path folder = DeriveDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    return folder;
}

}  // namespace zolvo
