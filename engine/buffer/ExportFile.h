#pragma once
// Writing one export file whole.

#include <cstddef>
#include <filesystem>

namespace zolvo {

// Creates or replaces `file` with `size` bytes. FILE_CREATE_FAILED when it cannot be opened
// for writing (nothing is changed then); FILE_WRITE_ERROR when not every byte reaches it, and
// the incomplete file is removed.
void WriteExportFile(const std::filesystem::path& file, const void* bytes, size_t size);

}  // namespace zolvo
