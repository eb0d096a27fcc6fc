// Storage of the image buffer: capacity rules, the zeroed aligned areas, what a resize keeps
// and resets, and a failed allocation that must leave the old storage in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

#include "tests/engine/buffer/TestImageBuffer.h"

// The failure test asks for a terabyte; the sanitizers' allocators must report it as a
// failed allocation, as the system allocator does, instead of ending the process.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif
#if defined(__SANITIZE_THREAD__)
// The sanitizer's runtime finds this hook by its unmangled name while starting up, hence the C
// linkage and default visibility; `used` keeps the compiler from dropping a function that nothing
// here calls.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace zolvo::testing {
namespace {

// `slots` is the ring's expected size, without the 200 further slots the packet area has behind
// it.
struct CapacityCase {
    const char* name;
    double megabytes;
    uint64_t slots;
};

class CapacityTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(CapacityTest, NewBufferGetsRingOfPowerOfTwoSlots) {
    const CapacityCase c = GetParam();
    TestImageBuffer buffer(c.megabytes);
    EXPECT_EQ(buffer.PacketSlots(), c.slots);
    // The area runs on behind the ring: with 64 slots it has 264 * 1024 = 270336 bytes, while
    // RingEnd lies 65536 bytes in. The zero check below covers that tail as well.
    EXPECT_EQ(buffer.PacketAreaBytes(), (c.slots + 200) * 1024);
    EXPECT_EQ(buffer.RingEnd() - buffer.PacketArea(), static_cast<ptrdiff_t>(c.slots * 1024));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.PacketArea()) % 32, 0u);
    const uint8_t* area = buffer.PacketArea();
    EXPECT_TRUE(std::all_of(area, area + buffer.PacketAreaBytes(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(buffer.last_requested.load(), -1);
    EXPECT_EQ(buffer.GetBufferState(), STATE_NORMAL);
}

// A megabyte is 1024 slots, rounded up to a power of two: 0.6 gives 614.4 and so 1024, 1.5 gives
// 1536 and so 2048. Below half a megabyte the current count stays, 64 in a new buffer; 0.49 would
// round up to 512 if the rule applied there.
INSTANTIATE_TEST_SUITE_P(Capacities, CapacityTest,
                         ::testing::Values(CapacityCase{"zero_keeps_64", 0.0, 64},
                                           CapacityCase{"below_half_keeps_64", 0.49, 64},
                                           CapacityCase{"negative_is_zero", -3.0, 64}, CapacityCase{"half", 0.5, 512},
                                           CapacityCase{"point_six_rounds_up", 0.6, 1024},
                                           CapacityCase{"one", 1.0, 1024}, CapacityCase{"one_and_a_half", 1.5, 2048},
                                           CapacityCase{"three", 3.0, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

// `current` is the slot count before the call, which a small capacity has to hand back unchanged.
struct SlotsCase {
    const char* name;
    double megabytes;
    uint64_t current;
    uint64_t slots;
};

class PacketSlotsTest : public ::testing::TestWithParam<SlotsCase> {};

// The rule alone, for capacities too large to allocate here.
TEST_P(PacketSlotsTest, FollowsCapacityRule) {
    const SlotsCase c = GetParam();
    EXPECT_EQ(ImageBuffer::PacketSlotsFor(c.megabytes, c.current), c.slots);
}

// Capacities stop at a million megabytes: 1.024e9 slots, rounded up to 2^30. Without that limit
// 2.5e6 would ask for 2^32. At the other end 2.001 needs 2049.024 slots, just too many for 2048,
// so it gets 4096.
INSTANTIATE_TEST_SUITE_P(
    Rule, PacketSlotsTest,
    ::testing::Values(SlotsCase{"million", 1e6, 64, uint64_t{1} << 30},
                      SlotsCase{"above_million_is_million", 2.5e6, 64, uint64_t{1} << 30},
                      SlotsCase{"infinity_is_million", std::numeric_limits<double>::infinity(), 64, uint64_t{1} << 30},
                      SlotsCase{"zero_keeps_current", 0.0, 2048, 2048},
                      SlotsCase{"small_keeps_current", 0.3, 4096, 4096},
                      SlotsCase{"negative_keeps_current", -1.0, 512, 512},
                      SlotsCase{"negative_infinity_keeps_current", -std::numeric_limits<double>::infinity(), 128, 128},
                      SlotsCase{"exact_power", 2.0, 64, 2048}, SlotsCase{"just_above_power", 2.001, 64, 4096}),
    [](const auto& info) { return std::string(info.param.name); });

// NaN compares false with every number, so range checks alone cannot sort it out; it must be
// refused before a slot count is worked out, in the constructor as in a later reallocation.
TEST(ImageBufferStorage, NaNCapacityIsRefused) {
    const Thrown at_construction = ThrownBy([] { TestImageBuffer buffer(std::nan("")); });
    EXPECT_EQ(at_construction.code, INVALID_ARGUMENTS);
    EXPECT_EQ(at_construction.detail, "Argument cannot be NaN.");

    TestImageBuffer buffer(1.0);
    uint8_t* area = buffer.PacketArea();
    const Thrown at_resize = ThrownBy([&] { buffer.AllocateStorage(std::nan("")); });
    EXPECT_EQ(at_resize.code, INVALID_ARGUMENTS);
    EXPECT_EQ(at_resize.detail, "Argument cannot be NaN.");
    EXPECT_EQ(buffer.PacketArea(), area);
    EXPECT_EQ(buffer.PacketSlots(), 1024u);
}

TEST(ImageBufferStorage, ReallocationKeepsSlotsForSmallCapacityAndZeroesAgain) {
    TestImageBuffer buffer(1.5);
    // A non-zero pattern over the whole area, so that zeros found later come from the reallocation
    // and not from construction.
    std::memset(buffer.PacketArea(), 0x5A, buffer.PacketAreaBytes());
    buffer.AllocateStorage(0.0);
    EXPECT_EQ(buffer.PacketSlots(), 2048u);
    // Fetched again, since the reallocation may have moved the area.
    const uint8_t* area = buffer.PacketArea();
    EXPECT_TRUE(std::all_of(area, area + buffer.PacketAreaBytes(), [](uint8_t b) { return b == 0; }));
}

// Everything a successful reallocation would change is given a recognisable value first: the
// bytes, the two pointers and the request key.
TEST(ImageBufferStorage, FailedAllocationKeepsOldStorage) {
    TestImageBuffer buffer(1.0);
    std::memset(buffer.PacketArea(), 0x3C, buffer.PacketAreaBytes());
    uint8_t* area = buffer.PacketArea();
    uint8_t* ring_end = buffer.RingEnd();
    buffer.last_requested = 17;

    // A terabyte of packet area: more than this machine can give.
    const Thrown thrown = ThrownBy([&] { buffer.AllocateStorage(1e6); });
    // Once granted, the new area has replaced the old one, and `area` may point to freed memory;
    // the checks below must not run then.
    if (thrown.code == NO_ERROR) GTEST_SKIP() << "the allocator granted a terabyte";
    EXPECT_EQ(thrown.code, MEMORY_ALLOCATION_FAILED);
    EXPECT_FALSE(thrown.bare);
    EXPECT_EQ(thrown.detail, "std::bad_alloc");
    EXPECT_EQ(buffer.PacketSlots(), 1024u);
    EXPECT_EQ(buffer.PacketArea(), area);
    EXPECT_EQ(buffer.RingEnd(), ring_end);
    EXPECT_EQ(buffer.last_requested.load(), 17);
    EXPECT_TRUE(std::all_of(area, area + buffer.PacketAreaBytes(), [](uint8_t b) { return b == 0x3C; }));
}

// The vector has no lock, so the test reads it only after DrainCallbacks has returned.
void RecordEvent(uint32_t event, void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(event); }

// A promise can be set only once, so each drain brings its own promise and posts a single task.
void SignalExport(uint32_t, void* user) { static_cast<std::promise<void>*>(user)->set_value(); }

// Posts an export callback behind everything queued and waits until it has run.
void DrainCallbacks(ImageBuffer& buffer) {
    std::promise<void> done;
    buffer.export_callback.Set(&SignalExport, &done);
    buffer.PushTask(std::make_unique<ExecuteExportingCallbackTask>(0));
    done.get_future().wait();
    // `done` dies with this call; a callback left registered would set a dead promise at the next
    // export.
    buffer.export_callback.Set(nullptr, nullptr);
}

TEST(ImageBufferStorage, ResizeKeepsLoadedTablesAndResetsRequestKeyAndStateSilently) {
    TestImageBuffer buffer(0.5);
    auto loaded = std::make_shared<LookupTable>();
    // No default table is constant, so a table full of 42 cannot be mistaken for one.
    loaded->fill(42);
    buffer.lut_list.Replace(0, loaded);
    buffer.last_requested = 9;
    std::vector<uint32_t> events;
    buffer.daq_callback.Set(&RecordEvent, &events);
    buffer.SetBufferState(STATE_BURST_RECORD);
    // The event of the state change must have arrived before the resize, or it could not be told
    // from one the resize posts.
    DrainCallbacks(buffer);
    ASSERT_EQ(events, std::vector<uint32_t>{BURST_RECORD_STARTED});

    buffer.ResizeBuffer(1.5);
    DrainCallbacks(buffer);

    EXPECT_EQ(buffer.PacketSlots(), 2048u);
    EXPECT_EQ(buffer.lut_list.Table(0), loaded);
    // The table that was not replaced still has its default: the high byte 0x12 is 18, so the
    // entry is 255 - 18 = 237.
    EXPECT_EQ((*buffer.lut_list.Table(1))[0x1234], 255 - 0x12);
    EXPECT_EQ(buffer.last_requested.load(), -1);
    EXPECT_EQ(buffer.GetBufferState(), STATE_NORMAL);
    EXPECT_EQ(events, std::vector<uint32_t>{BURST_RECORD_STARTED});  // the reset posted nothing
}

TEST(ImageBufferStorage, DefaultTablesMapHighByte) {
    TestImageBuffer buffer;
    const auto table1 = buffer.lut_list.Table(0);
    const auto table2 = buffer.lut_list.Table(1);
    // The samples sit at the edges of the high byte: 0xFF still maps to 0 and 0x100 is the first
    // to give 1; the inverse table gives 255 and 254 there, and 0 for 0xFFFF.
    for (uint32_t s : {0u, 0xFFu, 0x100u, 0x7F80u, 0xFFFFu}) {
        EXPECT_EQ((*table1)[s], s >> 8) << s;
        EXPECT_EQ((*table2)[s], 255 - (s >> 8)) << s;
    }
}

}  // namespace
}  // namespace zolvo::testing
