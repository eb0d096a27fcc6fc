#include "core/ArrayPairFile.h"

#include <fstream>
#include <iterator>

#include "core/ZoErrorMessage.h"

namespace zolvo {

namespace {

void AppendLittleEndian(std::vector<char>& bytes, const std::vector<int16_t>& values) {
    for (int16_t v : values) {
        auto u = static_cast<uint16_t>(v);
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
}

std::vector<int16_t> DecodeLittleEndian(const std::vector<char>& bytes, size_t offset, size_t count) {
    std::vector<int16_t> values(count);
    for (size_t i = 0; i < count; ++i) {
        auto lo = static_cast<uint8_t>(bytes[offset + 2 * i]);
        auto hi = static_cast<uint8_t>(bytes[offset + 2 * i + 1]);
        values[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return values;
}

}  // namespace

void WriteArrayPair(const std::vector<int16_t>& first, const std::vector<int16_t>& second,
                    const std::filesystem::path& path) {
    if (first.size() != second.size()) {
        throw ZOception::invalid_arguments("window function arrays differ in length");
    }
    std::vector<char> bytes;
    bytes.reserve(4 * first.size());
    AppendLittleEndian(bytes, first);
    AppendLittleEndian(bytes, second);

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw FILE_CREATE_FAILED;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw ZoErrorMessage(FILE_WRITE_ERROR, path.string(), 0);
}

void ReadArrayPair(std::vector<int16_t>& first, std::vector<int16_t>& second, const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw FILE_OPEN_FAILED;
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw ZoErrorMessage(FILE_READ_ERROR, path.string(), 0);

    size_t half = bytes.size() / 2;
    size_t n = half / 2;
    auto a = DecodeLittleEndian(bytes, 0, n);
    auto b = DecodeLittleEndian(bytes, half, n);
    first.swap(a);
    second.swap(b);
}

}  // namespace zolvo
