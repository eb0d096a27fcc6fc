#pragma once
// Writes the inputs of the fuzz targets whose inputs are programs (StreamProgram.h,
// ExportsProgram.h) for seeds and fixtures: each step is its name's byte and its record's bytes.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <vector>

namespace zolvo::fuzz {

template <class Step>
class ProgramWriter {
public:
    explicit ProgramWriter(std::initializer_list<uint8_t> prefix = {}) : bytes(prefix) {}

    template <class Record>
    ProgramWriter& Add(Step step, const Record& record) {
        static_assert(std::is_trivially_copyable_v<Record>);
        bytes.push_back(static_cast<uint8_t>(step));
        const auto* p = reinterpret_cast<const uint8_t*>(&record);
        bytes.insert(bytes.end(), p, p + sizeof(Record));
        return *this;
    }
    // Bytes that follow a step's record (a datagram's own bytes).
    ProgramWriter& Append(std::span<const uint8_t> raw) {
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        return *this;
    }

    std::vector<uint8_t> bytes;
};

}  // namespace zolvo::fuzz
