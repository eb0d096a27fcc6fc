#pragma once
// The fixed English text of every status code.

#include <span>
#include <string>

#include "core/ZoErr.h"

namespace zolvo {

struct ErrorTextEntry {
    ZoErr code;
    const char* text;
};

// The whole table, for checks that every code has exactly one text.
std::span<const ErrorTextEntry> ErrorTextTable();

// Never fails; a code without a text gets "No description available for error N.".
std::string GetErrorText(ZoErr code);

}  // namespace zolvo
