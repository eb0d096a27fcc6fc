#pragma once
// What an internal operation threw, for tests that check the code, its form and its detail.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "core/ZoErrorMessage.h"

namespace zolvo::test {

struct Outcome {
    int32_t code = 0;
    bool bare = false;  // a bare code: no detail and no native status
    std::string detail;
    int32_t native = 0;

    bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{" << o.code << (o.bare ? " bare" : "") << ", \"" << o.detail << "\", " << o.native << "}";
}

inline Outcome Bare(int32_t code) { return Outcome{code, true, "", 0}; }
inline Outcome WithDetail(int32_t code, std::string detail, int32_t native = 0) {
    return Outcome{code, false, std::move(detail), native};
}
inline const Outcome kSucceeded{};

// Runs `operation` and says how it ended.
template <class Operation>
Outcome OutcomeOf(Operation&& operation) {
    try {
        operation();
        return kSucceeded;
    } catch (ZoErr code) {
        return Bare(code);
    } catch (const ZoErrorMessage& message) {
        return WithDetail(message.code, message.detail, message.native_code);
    }
}

}  // namespace zolvo::test
