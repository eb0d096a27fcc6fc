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

// The table files live in the data folder; a relative path would name a file in whatever the
// working directory is (an empty data folder gives one).
void RequireAbsolute(const std::filesystem::path& path, ZoErr code) {
    if (!path.is_absolute()) throw ZoErrorMessage(code, "\"" + path.string() + "\" is not an absolute path", 0);
}

}  // namespace

void WriteArrayPair(const std::vector<int16_t>& first, const std::vector<int16_t>& second,
                    const std::filesystem::path& path) {
    RequireAbsolute(path, FILE_CREATE_FAILED);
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
    RequireAbsolute(path, FILE_OPEN_FAILED);
    std::ifstream file(path, std::ios::binary);
    if (!file) throw FILE_OPEN_FAILED;
    std::vector<char> bytes;
    try {
        // The buffer iterators read the file's buffer directly, past the stream's own error
        // handling: a read that fails (a folder in the file's place) throws from there.
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        throw ZoErrorMessage(FILE_READ_ERROR, path.string(), 0);
    }
    if (file.bad()) throw ZoErrorMessage(FILE_READ_ERROR, path.string(), 0);

    size_t half = bytes.size() / 2;
    size_t n = half / 2;
    auto a = DecodeLittleEndian(bytes, 0, n);
    auto b = DecodeLittleEndian(bytes, half, n);
    first.swap(a);
    second.swap(b);
}

}  // namespace zolvo
