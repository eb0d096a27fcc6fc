#pragma once
// Values shared by several subsystems. All are built on first use, never throw, and are
// read-only afterwards, so any thread may read them without a lock.

#include <array>
#include <filesystem>
#include <string_view>

#include "core/ZoErr.h"

namespace zolvo {

// The folder of the library's fixed-name files ("PrimTrig.bin", "acq_defaults.txt", ...):
// the user's local application-data folder joined with "Zolvo". Never created here. Empty
// when neither XDG_DATA_HOME nor HOME gives a folder, so file operations then fail cleanly.
const std::filesystem::path& DataFolder();

// The rule behind DataFolder: $XDG_DATA_HOME/Zolvo when it is set to an absolute path,
// else $HOME/.local/share/Zolvo, else empty. Arguments may be null.
std::filesystem::path DeriveDataFolder(const char* xdg_data_home, const char* home);

// The fixed-name file `name` in the data folder, the one way to name such a file. Without a
// data folder there is none: `missing_folder` is thrown (FILE_OPEN_FAILED for a file to be
// read, FILE_CREATE_FAILED for one to be written, as for a folder that does not exist) with
// a detail that says why, never a path into the working directory.
std::filesystem::path DataFilePath(std::string_view name, ZoErr missing_folder);
// The same rule over `folder` in place of DataFolder().
std::filesystem::path DataFilePathIn(const std::filesystem::path& folder, std::string_view name, ZoErr missing_folder);

inline constexpr std::string_view DefaultWindowTitle = "OCT Image";

// Orthographic projection for left -1, right 1, bottom -1, top 1, near 0, far 1; column-major.
inline constexpr std::array<float, 16> OrthoMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, 0, 0, 0, -1, 1};

// Two triangles covering the view, and texture coordinates that draw the image transposed:
// A-scans run left to right, depth top to bottom.
inline constexpr std::array<float, 18> QuadVertices = {-1, -1, 0, -1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0, 1, 1, 0};
inline constexpr std::array<float, 12> QuadTexCoords = {1, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1};

}  // namespace zolvo
