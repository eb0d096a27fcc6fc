/*
 * Writes one block of memory to a file and throws a bare status code on failure.
 */
#include "engine/buffer/ExportFile.h"

#include <fstream>
#include <system_error>

#include "core/ZoErr.h"

namespace zolvo {

void WriteExportFile(const std::filesystem::path& file, const void* bytes, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) throw FILE_CREATE_FAILED;
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    out.close();
    // Checked after the close, which flushes buffered bytes and can itself fail.
    if (out.fail()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw FILE_WRITE_ERROR;
    }
}

}  // namespace zolvo
