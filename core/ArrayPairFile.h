#pragma once
// The two-array table file of the window functions ("PrimTrig.bin", "SecoTrig.bin"): no
// header, two arrays of n signed 16-bit little-endian values back to back, 4 n bytes.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zolvo {

// Throws -5043 when the file cannot be created (also for a relative path, which would name a
// file in the working directory), -5044 when it cannot be written whole, and
// invalid_arguments when the arrays differ in length (the file could not be split back).
void WriteArrayPair(const std::vector<int16_t>& first, const std::vector<int16_t>& second,
                    const std::filesystem::path& path);

// Throws -5042 when the file cannot be opened (also for a relative path), -5048 when it
// cannot be read (a folder in its place); the arrays are left as they were on failure. A
// file of odd half-length ignores the last byte of each half.
void ReadArrayPair(std::vector<int16_t>& first, std::vector<int16_t>& second, const std::filesystem::path& path);

}  // namespace zolvo
