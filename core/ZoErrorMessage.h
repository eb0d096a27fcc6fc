#pragma once
// The error record internal code throws when a detail text or an outside library's status
// goes with the code. It deliberately does not derive from std::exception: the guarded call
// tells the two apart and records them differently.

#include <cstdint>
#include <string>
#include <utility>

#include "core/ZoErr.h"

namespace zolvo {

class ZoErrorMessage {
public:
    ZoErrorMessage(ZoErr code = NO_ERROR, std::string detail = {}, int32_t native_code = 0)
        : code(code), detail(std::move(detail)), native_code(native_code) {}
    ZoErrorMessage(const ZoErrorMessage&) = default;
    ZoErrorMessage(ZoErrorMessage&&) = default;
    ZoErrorMessage& operator=(const ZoErrorMessage&) = default;
    ZoErrorMessage& operator=(ZoErrorMessage&&) = default;
    virtual ~ZoErrorMessage() = default;

    bool operator==(const ZoErrorMessage& other) const {
        return code == other.code && detail == other.detail && native_code == other.native_code;
    }

    ZoErr code;
    std::string detail;
    int32_t native_code;  // status of the outside library whose call failed, 0 when none
};

// Error types that fix their code; each is caught as a ZoErrorMessage.
namespace ZOception {

template <ZoErr Code>
class fixed_code_error : public ZoErrorMessage {
public:
    explicit fixed_code_error(std::string detail = {}) : ZoErrorMessage(Code, std::move(detail), 0) {}
};

using invalid_arguments = fixed_code_error<INVALID_ARGUMENTS>;
using insufficient_allocation = fixed_code_error<INSUFFICIENT_ALLOCATION>;
using capability_not_supported = fixed_code_error<CAPABILITY_NOT_SUPPORTED>;
using data_type_not_supported = fixed_code_error<DATA_TYPE_NOT_SUPPORTED>;
using session_handle_invalid = fixed_code_error<SESSION_HANDLE_INVALID>;
using data_stale = fixed_code_error<DATA_STALE>;
using window_not_setup = fixed_code_error<WINDOW_NOT_SETUP>;

}  // namespace ZOception

}  // namespace zolvo
