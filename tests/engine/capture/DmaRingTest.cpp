// The DMA reader's bookkeeping: what each report of the board lets it take, and where.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ZoErrorMessage.h"
#include "engine/capture/DmaRing.h"

namespace zolvo {
namespace {

// The ring positions one pass takes after the board's report, in order.
std::vector<uint32_t> TakeCounter(RingCursor& cursor, uint32_t completed) {
    std::vector<uint32_t> positions;
    for (uint32_t n = cursor.TakeFromCounter(completed); n > 0; --n) {
        positions.push_back(cursor.Position());
        cursor.Advance();
    }
    return positions;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t count) {
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < count; ++i) positions.push_back((first + i) % 80);
    return positions;
}

// Brings a fresh cursor to `consumed` buffers taken, through passes the board could report.
RingCursor CursorAt(uint32_t consumed) {
    RingCursor cursor;
    for (uint32_t at = 0; at < consumed;) {
        const uint32_t next = std::min(consumed, at + 80);
        TakeCounter(cursor, next);
        at = next;
    }
    return cursor;
}

TEST(RingCursor, TheCounterProtocolTakesWhatTheBoardCompleted) {
    struct Case {
        const char* title;
        uint32_t consumed;
        uint32_t completed;
        std::vector<uint32_t> taken;
        uint32_t consumed_after;
        uint32_t position_after;
        uint64_t skipped;
    } cases[] = {
        {"nothing new", 100, 100, {}, 100, 20, 0},
        {"one", 100, 101, {20}, 101, 21, 0},
        {"exactly a ring ahead is still taken", 100, 180, Range(20, 80), 180, 20, 0},
        {"more than a ring ahead is skipped at once", 100, 300, {}, 300, 60, 200},
        {"a ring and one", 100, 181, {}, 181, 21, 81},
        {"a board that started over", 100, 40, {}, 40, 40, uint64_t{40} - 100 + (uint64_t{1} << 32)},
        {"far ahead, but not gone back", 0, 0x7FFFFFFF, {}, 0x7FFFFFFF, 0x7FFFFFFF % 80, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        RingCursor cursor = CursorAt(c.consumed);
        ASSERT_EQ(cursor.Position(), c.consumed % 80);
        EXPECT_EQ(TakeCounter(cursor, c.completed), c.taken);
        EXPECT_EQ(cursor.Consumed(), c.consumed_after);
        EXPECT_EQ(cursor.Position(), c.position_after);
        EXPECT_EQ(cursor.Skipped(), c.skipped);
    }
}

// 2^32 is not a multiple of 80: the position carries on past the counter's wrap instead of
// jumping back to counter mod 80, where the board is not.
TEST(RingCursor, ThePositionRunsOnAcrossTheCountersWrap) {
    RingCursor cursor;
    EXPECT_EQ(TakeCounter(cursor, 0xFFFFFFF0u), std::vector<uint32_t>{});  // far ahead: skipped
    ASSERT_EQ(cursor.Position(), 0xFFFFFFF0u % 80);
    EXPECT_EQ(TakeCounter(cursor, 0x10), Range(0, 32));
    EXPECT_EQ(cursor.Consumed(), 0x10u);
    EXPECT_EQ(TakeCounter(cursor, 0x11), Range(32, 1));
}

TEST(RingCursor, TheIndexProtocolTakesEveryBufferBeforeTheOneBeingFilled) {
    struct Case {
        uint32_t position;
        uint32_t next;
        std::vector<uint32_t> taken;
    } cases[] = {
        {0, 0, {}}, {0, 5, Range(0, 5)}, {78, 2, {78, 79, 0, 1}}, {10, 10, {}}, {10, 9, Range(10, 79)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " -> " << c.next);
        RingCursor cursor;
        for (uint32_t i = 0; i < c.position; ++i) cursor.Advance();
        std::vector<uint32_t> taken;
        for (uint32_t n = cursor.TakeFromIndex(c.next); n > 0; --n) {
            taken.push_back(cursor.Position());
            cursor.Advance();
        }
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(cursor.Position(), c.next);
    }
}

// A buffer read while the board's count stayed within a ring of it is whole; one the board
// has gone more than a ring past was written again under the reader.
TEST(RingCursor, ABufferIsOverwrittenOnceTheBoardIsMoreThanARingPastIt) {
    struct Case {
        uint32_t taken;
        uint32_t completed;
        bool overwritten;
    };
    const Case cases[] = {
        {0, 1, false},          {0, 80, false},        {0, 81, true},       {100, 181, true},
        {0xFFFFFFF0u, 0x40, false}, {0xFFFFFFF0u, 0x41, true}, {100, 99, false},  // a count that went back
    };
    for (const Case& c : cases)
        EXPECT_EQ(RingCursor::Overwritten(c.taken, c.completed), c.overwritten) << c.taken << " / " << c.completed;
}

TEST(RingCursor, AnIndexOutsideTheRingIsRefused) {
    for (const uint32_t next : {80u, 1000u, 0xFFFFFFFFu}) {
        RingCursor cursor;
        try {
            cursor.TakeFromIndex(next);
            ADD_FAILURE() << next << " accepted";
        } catch (const ZoErrorMessage& failure) {
            EXPECT_EQ(failure, ZoErrorMessage(PCIE_REGISTER_READ_FAILED,
                                              "The PCIe DAQ reported ring index " + std::to_string(next) +
                                                  ", outside the ring.",
                                              0));
        }
        EXPECT_EQ(cursor.Position(), 0u);
    }
}

}  // namespace
}  // namespace zolvo
