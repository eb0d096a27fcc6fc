// Fuzz target: the two-array table files of the window functions ("PrimTrig.bin",
// "SecoTrig.bin"). The input is the file. What is read must be the file's two halves as
// little-endian values, and writing them back must give the file without its unused bytes.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/ArrayPairFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace zolvo::fuzz {
namespace {

int16_t ValueAt(const uint8_t* bytes, size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
}

std::vector<uint8_t> Content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void FuzzTableFile(const uint8_t* data, size_t size) {
    static const ScratchFile file("PrimTrig.bin");
    static const ScratchFile copy("SecoTrig.bin");
    file.Write({data, size});

    std::vector<int16_t> first{1}, second{2};
    if (const ZoErr code = Answer([&] { ReadArrayPair(first, second, file.path); }); code != NO_ERROR)
        Fault("a readable table file was refused with " + std::to_string(code));
    const size_t half = size / 2;
    const size_t n = half / 2;
    if (first.size() != n || second.size() != n) Fault("the arrays are not a quarter of the file each");
    for (size_t i = 0; i < n; ++i)
        if (first[i] != ValueAt(data, i) || second[i] != ValueAt(data + half, i)) Fault("a value read wrongly");

    if (const ZoErr code = Answer([&] { WriteArrayPair(first, second, copy.path); }); code != NO_ERROR)
        Fault("the arrays read could not be written back: " + std::to_string(code));
    std::vector<uint8_t> expected(data, data + 2 * n);
    expected.insert(expected.end(), data + half, data + half + 2 * n);
    if (Content(copy.path) != expected) Fault("writing back did not give the file's values");
}

}  // namespace
}  // namespace zolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zolvo::fuzz::FuzzTableFile(data, size);
    return 0;
}
