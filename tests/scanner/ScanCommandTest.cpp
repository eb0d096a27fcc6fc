// The value rules of the scanner commands: rounding to int32 and model numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "scanner/ScanCommand.h"
#include "tests/scanner/Outcome.h"

namespace zolvo {
namespace {

TEST(RoundToInt32, HalfAwayFromZeroWithinRange) {
    const struct {
        double value;
        int32_t rounded;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {0.4, 0}, {-0.4, 0}, {0.5, 1}, {-0.5, -1},
                 {2147483647.4, 2147483647}, {-2147483648.4, INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(RoundToInt32(c.value), c.rounded) << c.value;
    // The range applies to the rounded result: 2147483647.4 above still gives 2147483647, but
    // 2147483647.5 would become 2147483648 and -2147483648.5 would become -2147483649, both one
    // step outside int32_t.
    for (double bad : {2147483647.5, -2147483648.5, 1e300, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        EXPECT_EQ(test::OutcomeOf([&] { RoundToInt32(bad); }),
                  test::WithDetail(INVALID_ARGUMENTS,
                                   "zoScanCmd value must be a finite number within the 32-bit integer range"))
            << bad;
    }
}

TEST(ModelNumber, FirstRunOfDigits) {
    EXPECT_EQ(ModelNumber("USB-6211"), 6211u);
    EXPECT_EQ(ModelNumber("USB-6211 (OEM)"), 6211u);
    EXPECT_EQ(ModelNumber("USB-6343"), 6343u);
    // The run ends at the first character that is not a digit, so the result is 6 and not 67.
    EXPECT_EQ(ModelNumber("PXI 6 7"), 6u);
    EXPECT_EQ(ModelNumber("4294967295"), 4294967295u);
    // 4294967295 is the largest uint32_t, so one more is out_of_range instead of wrapping to 0;
    // text without a digit is invalid_argument.
    EXPECT_THROW(ModelNumber("4294967296"), std::out_of_range);
    EXPECT_THROW(ModelNumber("Simulator"), std::invalid_argument);
    EXPECT_THROW(ModelNumber(""), std::invalid_argument);
}

}  // namespace
}  // namespace zolvo
