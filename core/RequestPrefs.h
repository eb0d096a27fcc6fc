#pragma once
// The request record a host passes by value with every image request. The library works on
// its own copy, which the crop rule rewrites; the host's record is never written.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ZolvoImagingLib.h"

namespace zolvo {

enum RequestMode : uint32_t {
    REQUEST_BUFFER_ONLY = 0,
    REQUEST_DISPLAY_ONLY = 1,
    REQUEST_BUFFER_AND_DISPLAY = 2,
};

// The host's record itself: one type for the library and its hosts.
using RequestPrefs = ::RequestPrefs;

static_assert(std::is_standard_layout_v<RequestPrefs> && std::is_trivially_copyable_v<RequestPrefs>);
static_assert(sizeof(RequestPrefs) == 36 && alignof(RequestPrefs) == 4);
static_assert(offsetof(RequestPrefs, request_mode) == 0);
static_assert(offsetof(RequestPrefs, window_number) == 4);
static_assert(offsetof(RequestPrefs, average_count) == 8);
static_assert(offsetof(RequestPrefs, first_row) == 12);
static_assert(offsetof(RequestPrefs, row_count) == 16);
static_assert(offsetof(RequestPrefs, first_column) == 20);
static_assert(offsetof(RequestPrefs, column_count) == 24);
static_assert(offsetof(RequestPrefs, to8bit_shift) == 28);
static_assert(offsetof(RequestPrefs, to8bit_offset) == 30);
static_assert(offsetof(RequestPrefs, jpeg_downsample) == 32);
static_assert(offsetof(RequestPrefs, alternate_ascan_shift) == 33);

// Every value above 2, negative ones included, asks for the buffer only.
constexpr RequestMode ModeOf(const RequestPrefs& request) {
    const auto mode = static_cast<uint32_t>(request.request_mode);
    return mode <= REQUEST_BUFFER_AND_DISPLAY ? static_cast<RequestMode>(mode) : REQUEST_BUFFER_ONLY;
}

}  // namespace zolvo
