#include "core/BaseImage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

// Truncates toward zero into int32. Host fields can make products far outside int32, whose
// conversion would be undefined, so the value is limited first.
int32_t TruncateToInt32(double value) {
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(std::trunc(value), lo, hi));
}

// |field| in units of 1/10,000, taken in double so that INT32_MIN has a magnitude too.
double FractionOf(int32_t field) { return std::fabs(static_cast<double>(field)) / 10000.0; }

int32_t ClampFirst(int32_t first, int32_t size) { return first < 0 ? 0 : std::min(first, size - 1); }

int32_t ClampCount(int32_t count, int32_t rest) { return count > 0 && count < rest ? count : rest; }

}  // namespace

void BaseImage::ClampRequest(RequestPrefs& request) const {
    const int32_t w = width;
    const int32_t l = ascan_length;
    if (w < 1 || l < 1) throw ZoErrorMessage(DATA_INCOMPLETE, "image has no A-scans or samples");
    if (!IsCompressed()) request.jpeg_downsample = 0;

    if (request.first_column < 0 || request.first_row < 0 || request.column_count < 0 || request.row_count < 0) {
        // The formulas are kept in this order and in double: integer forms differ at the
        // truncation boundary (a row count of -660 over 1000 A-scans is 933, not 934).
        request.first_column = TruncateToInt32(FractionOf(request.first_column) * l);
        request.first_row = TruncateToInt32(FractionOf(request.first_row) * w);
        request.column_count = TruncateToInt32((1.0 - FractionOf(request.column_count)) * l - request.first_column);
        request.row_count = TruncateToInt32((1.0 - FractionOf(request.row_count)) * w - request.first_row);
    }

    request.first_column = ClampFirst(request.first_column, l);
    request.first_row = ClampFirst(request.first_row, w);

    const int ds = request.jpeg_downsample & 31;
    request.column_count = (request.column_count >> ds) << ds;
    request.row_count = (request.row_count >> ds) << ds;

    // The rest taken here is not rounded: a count that rounding made 0 means to the end.
    request.column_count = ClampCount(request.column_count, l - request.first_column);
    request.row_count = ClampCount(request.row_count, w - request.first_row);
}

}  // namespace zolvo
