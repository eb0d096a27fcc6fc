/*
 * Works out one per-user data folder from the environment, caches it for the whole process and
 * builds file paths in it, throwing the caller's code when there is no folder.
 */
#include "core/SharedDefinitions.h"

#include <cstdlib>
#include <string>

#include "core/ZoErrorMessage.h"

namespace zolvo {

std::filesystem::path DeriveDataFolder(const char* xdg_data_home, const char* home) {
    // An empty or relative value counts as unset and falls through to HOME.
    if (xdg_data_home && xdg_data_home[0] == '/') return std::filesystem::path(xdg_data_home) / "Zolvo";
    if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "Zolvo";
    return {};
}

// The environment is read on the first call only; later changes to the variables have no effect.
const std::filesystem::path& DataFolder() {
    // Never destroyed: session threads may still name data files while the process exits.
    static const std::filesystem::path& folder =
        *new std::filesystem::path(DeriveDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
    return folder;
}

std::filesystem::path DataFilePathIn(const std::filesystem::path& folder, std::string_view name,
                                     ZoErr missing_folder) {
    if (folder.empty() || !folder.is_absolute())
        throw ZoErrorMessage(missing_folder,
                             "no data folder for \"" + std::string(name) + "\": neither XDG_DATA_HOME nor HOME names one",
                             0);
    // The name must be relative: operator/ discards the folder when its right side is absolute.
    return folder / name;
}

std::filesystem::path DataFilePath(std::string_view name, ZoErr missing_folder) {
    return DataFilePathIn(DataFolder(), name, missing_folder);
}

}  // namespace zolvo
