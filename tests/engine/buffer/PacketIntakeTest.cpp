/*
 * Feeds hand-built packets to a packet intake and takes the records out again, on one thread
 * except where a delivery has to wait. A push copies the payload into slot `packet number & (slots
 * - 1)` and queues a record that points there; the slot stays held until the pop after the one
 * that returned the record. A live push to a held slot is dropped and counted, while a push under
 * a claim waits for the slot. The fixture fences the area with guard bytes and prefills the slots,
 * so that stray or early writes show.
 */
#include "engine/buffer/PacketIntake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <stop_token>
#include <random>
#include <tuple>
#include <vector>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/WirePacketHeader.h"
#include "tests/engine/buffer/WirePacketWriter.h"

namespace zolvo {
namespace {

using test::Order;

auto Fields(const PacketHeader& h) {
    return std::make_tuple(h.image_number, h.frame_number, h.packet_number, h.record_length, h.data_format,
                           h.status_flags, h.last_packet_index, h.boundary_ascan, h.trailer, h.timestamp_sec,
                           h.timestamp_usec);
}

TEST(WirePacketHeaderTest, RecordLengthsAreExactlyTheNine) {
    const std::vector<uint32_t> accepted = {512, 1024, 1536, 2048, 2560, 3072, 4096, 5120, 8192};
    // The counter is wider than the 16-bit value under test: a uint16_t would wrap from 0xFFFF to
    // 0 and the loop would never end.
    for (uint32_t value = 0; value <= 0xFFFF; ++value) {
        const bool expected = std::find(accepted.begin(), accepted.end(), value) != accepted.end();
        ASSERT_EQ(IsRecordLength(static_cast<uint16_t>(value)), expected) << value;
    }
}

// A packet area of `slots` slots between two guard zones, and the intake pointed at it.
class PacketIntakeTest : public ::testing::Test {
protected:
    // As long as four slots, so a slot index that is off by one lands in a guard and not outside
    // the vector.
    static constexpr size_t kGuardBytes = 4096;
    static constexpr uint8_t kGuardByte = 0xA5;
    static constexpr uint8_t kFreshByte = 0xC3;

    // May be called again for another size before anything is pushed. Refilling wipes the slots
    // and can move the vector, so the intake is given the address last, and payload pointers from
    // before the call are dead.
    void Attach(uint32_t slots) {
        slots_ = slots;
        storage_.assign(2 * kGuardBytes + size_t{slots} * 1024, kFreshByte);
        std::fill_n(storage_.begin(), kGuardBytes, kGuardByte);
        std::fill(storage_.end() - kGuardBytes, storage_.end(), kGuardByte);
        intake_->SetPacketArea(Area(), slots);
    }
    void SetUp() override { Attach(64); }

    uint8_t* Area() { return storage_.data() + kGuardBytes; }
    uint8_t* Slot(uint32_t slot) { return Area() + size_t{slot} * 1024; }
    bool GuardsIntact() const {
        const auto is_guard = [](uint8_t b) { return b == kGuardByte; };
        return std::all_of(storage_.begin(), storage_.begin() + kGuardBytes, is_guard) &&
               std::all_of(storage_.end() - kGuardBytes, storage_.end(), is_guard);
    }
    // One differing byte is enough to count as written, so a partly copied packet is noticed too.
    bool SlotIsFresh(uint32_t slot) {
        return std::all_of(Slot(slot), Slot(slot) + 1024, [](uint8_t b) { return b == kFreshByte; });
    }

    // Delivered from a heap block of exactly `length` bytes, so a read past it is caught by
    // the address sanitizer.
    void Push(const std::vector<uint8_t>& bytes, size_t length, const CaptureTime* time = nullptr) {
        // At least one byte, so that a zero length still comes with a pointer that is not null.
        // The block is freed on return, so a payload checked later can only be the intake's own
        // copy.
        auto exact = std::make_unique<uint8_t[]>(std::max<size_t>(length, 1));
        std::memcpy(exact.get(), bytes.data(), std::min(length, bytes.size()));
        intake_->PushPacket(source_, time, exact.get(), length);
    }
    void Push(const std::vector<uint8_t>& bytes, const CaptureTime* time = nullptr) {
        Push(bytes, bytes.size(), time);
    }
    // Each pop also releases the slot of the record popped before it, so a test has to be done
    // with that payload if the slot may be reused.
    PacketRecord Pop() {
        PacketRecord record{};
        EXPECT_TRUE(intake_->PopRecord(record));
        return record;
    }
    // What the packet thread does when it polls an empty queue.
    void PollEmpty() {
        // The failed pop does more than check: it gives back the slot of the last record, which
        // lets the next packet for that slot in.
        PacketRecord none{};
        EXPECT_FALSE(intake_->PopRecord(none));
    }

    std::unique_ptr<PacketIntake> intake_ = std::make_unique<PacketIntake>();
    // Initialised from intake_, which therefore has to be declared first.
    PacketSource source_{intake_.get(), 1024, false};
    std::vector<uint8_t> storage_;
    uint32_t slots_ = 0;
};

TEST_F(PacketIntakeTest, BothByteOrdersGiveTheSameHeader) {
    for (uint16_t record_length : {512, 1024, 1536, 2048, 2560, 3072, 4096, 5120, 8192}) {
        SCOPED_TRACE(record_length);
        const PacketHeader sent = test::SampleHeader(40, record_length);
        const auto payload = [](size_t i) { return static_cast<uint8_t>(i); };
        const auto big = test::WritePacket(sent, Order::big, payload);
        const auto little = test::WritePacket(sent, Order::little, payload);
        Push(big);
        const PacketRecord from_big = Pop();
        // Releases slot 40. Without it the little-endian packet, which has the same number, would
        // be dropped as an overrun.
        PollEmpty();
        Push(little);
        const PacketRecord from_little = Pop();
        PollEmpty();
        EXPECT_EQ(Fields(from_big.header), Fields(sent));
        EXPECT_EQ(Fields(from_little.header), Fields(sent));
        EXPECT_EQ(from_big.payload, Slot(40));
        EXPECT_EQ(std::memcmp(from_little.payload, big.data() + 24, 1024), 0);  // never swapped
    }
    // 2048 as the board sends it: bytes 08 00.
    const auto big = test::NumberedPacket(1, Order::big);
    // The intake is not told the byte order, so the record length has to settle it. That works
    // because all nine lengths have a zero low byte: read the wrong way round, 08 00 is 8, and no
    // accepted length is below 512.
    EXPECT_EQ(big[0], 0x08);
    EXPECT_EQ(big[1], 0x00);
}

TEST_F(PacketIntakeTest, TrailerIsStoredAsReceived) {
    Push(test::WritePacket(test::SampleHeader(3), Order::big, [](size_t) { return uint8_t{0}; }, 0x34, 0x12));
    const PacketRecord record = Pop();
    EXPECT_EQ(record.header.trailer, 0x1234);
    EXPECT_EQ(record.header.frame_number, 0x0A0B0C0Du);  // while the header words are swapped
    EXPECT_EQ(record.header.boundary_ascan, 0x12C8);
}

TEST_F(PacketIntakeTest, CaptureTime) {
    Push(test::NumberedPacket(1));
    EXPECT_EQ(Pop().header.timestamp_sec, 0u);
    const CaptureTime time{1700000000, 999999};
    Push(test::NumberedPacket(2), &time);
    const PacketRecord record = Pop();
    EXPECT_EQ(record.header.timestamp_sec, 1700000000u);
    EXPECT_EQ(record.header.timestamp_usec, 999999u);
    // Follows a timed packet to show that the time does not carry over: without one, both fields
    // are zero.
    Push(test::NumberedPacket(3));
    const PacketRecord untimed = Pop();
    EXPECT_EQ(untimed.header.timestamp_sec, 0u);
    EXPECT_EQ(untimed.header.timestamp_usec, 0u);
}

TEST_F(PacketIntakeTest, UnrecognisedRecordLengthTouchesNothing) {
    const std::vector<uint8_t> area_before(storage_);
    uint32_t counted = 0;
    // 513 is one off an accepted length, 7 * 512 falls in the gap between 3072 and 4096, and 16384
    // is twice the largest. Each is sent in both orders, so neither reading may be accepted.
    for (uint16_t record_length : {1000, 0, 0xFFFF, 513, 7 * 512, 12 * 512, 16384}) {
        SCOPED_TRACE(record_length);
        for (Order order : {Order::big, Order::little}) {
            Push(test::WritePacket(test::SampleHeader(9, record_length), order, [](size_t) { return uint8_t{1}; }));
            EXPECT_EQ(intake_->UnrecognisedPackets(), ++counted);
            EXPECT_EQ(intake_->QueueUsed(), 0u);
        }
    }
    EXPECT_EQ(storage_, area_before);
    intake_->ResetUnrecognisedPackets();
    EXPECT_EQ(intake_->UnrecognisedPackets(), 0u);
}

TEST_F(PacketIntakeTest, NetworkHeadersAreSkipped) {
    source_.has_network_headers = true;
    // 0xFF 0xFF in front would not be recognised if it were read as the record length.
    const auto delivered = test::NumberedPacket(7, Order::big, PacketSource::kNetworkHeaderBytes);
    // 42 bytes of framing, 24 of header, 1024 of payload and 2 of trailer.
    ASSERT_EQ(delivered.size(), 1092u);
    auto garbage = delivered;
    std::fill_n(garbage.begin(), 42, uint8_t{0xFF});
    Push(garbage);
    const PacketRecord record = Pop();
    EXPECT_EQ(Fields(record.header), Fields(test::SampleHeader(7)));
    EXPECT_EQ(std::memcmp(record.payload, garbage.data() + 66, 1024), 0);  // bytes 66..1089
    EXPECT_EQ(intake_->UnrecognisedPackets(), 0u);
}

TEST_F(PacketIntakeTest, DeliveryLongerThanThePacketIsTakenIn) {
    source_.has_network_headers = true;
    auto slot = test::NumberedPacket(8, Order::big, 42);
    // 60 bytes more than the 1092 needed: the length is checked as a minimum, not as an exact
    // size.
    slot.resize(1152, 0x77);  // a DMA slot with filler after the frame
    Push(slot);
    EXPECT_TRUE(test::PayloadIsOf(Pop().payload, 8));
}

TEST_F(PacketIntakeTest, NumbersOneAreaApartShareASlot) {
    Push(test::NumberedPacket(5));
    const PacketRecord first = Pop();
    Push(test::NumberedPacket(6));
    Pop();  // releases packet 5's slot
    Push(test::NumberedPacket(5 + 64));
    const PacketRecord second = Pop();
    EXPECT_EQ(second.payload, first.payload);
    EXPECT_TRUE(test::PayloadIsOf(second.payload, 5 + 64));
    EXPECT_EQ(intake_->OverrunPackets(), 0u);
}

TEST_F(PacketIntakeTest, APausedIntakeWritesNothing) {
    // A push to a paused intake does not wait; it is dropped at once and counted with the
    // overruns.
    intake_->Pause();
    Push(test::NumberedPacket(7));
    EXPECT_TRUE(SlotIsFresh(7));
    EXPECT_EQ(intake_->QueueUsed(), 0u);
    EXPECT_EQ(intake_->OverrunPackets(), 1u);  // the packet thread will see the gap
    intake_->Resume();
    Push(test::NumberedPacket(8));
    EXPECT_TRUE(test::PayloadIsOf(Pop().payload, 8));
}

TEST_F(PacketIntakeTest, QueuedPayloadIsNeverOverwritten) {
    Push(test::NumberedPacket(5));
    Push(test::NumberedPacket(5 + 64));  // same slot while 5 is waiting: dropped
    Push(test::NumberedPacket(5));       // a repeat of a waiting packet: dropped too
    EXPECT_EQ(intake_->OverrunPackets(), 2u);
    EXPECT_EQ(intake_->QueueUsed(), 1u);
    const PacketRecord five = Pop();
    EXPECT_TRUE(test::PayloadIsOf(five.payload, 5));

    // The record popped last keeps its payload until the packet thread polls again.
    Push(test::NumberedPacket(5 + 64));
    EXPECT_EQ(intake_->OverrunPackets(), 3u);
    // `five` points into the area and holds no copy of the payload, so an overwritten slot would
    // show here.
    EXPECT_TRUE(test::PayloadIsOf(five.payload, 5));
    // Nothing is queued, yet the poll is needed: it ends the hold on slot 5, and the next push of
    // 69 goes in.
    PollEmpty();
    Push(test::NumberedPacket(5 + 64));
    EXPECT_TRUE(test::PayloadIsOf(Pop().payload, 5 + 64));
    EXPECT_EQ(intake_->OverrunPackets(), 3u);
}

TEST_F(PacketIntakeTest, SmallAreaBoundsTheBacklog) {
    // Packets 1 to 63 take the slots of their own number and 64 takes slot 0. Packet 65 wants slot
    // 1, still held by packet 1, and is dropped, as are the rest up to 200. The oldest packets are
    // kept, not the newest.
    for (uint32_t n = 1; n <= 200; ++n) Push(test::NumberedPacket(n));
    EXPECT_EQ(intake_->QueueUsed(), 64u);
    EXPECT_EQ(intake_->OverrunPackets(), 200u - 64u);
    for (uint32_t n = 1; n <= 64; ++n) {
        const PacketRecord record = Pop();
        EXPECT_EQ(record.header.packet_number, n);
        EXPECT_TRUE(test::PayloadIsOf(record.payload, n)) << n;
    }
    EXPECT_EQ(intake_->QueueUsed(), 0u);
    EXPECT_TRUE(GuardsIntact());
}

TEST_F(PacketIntakeTest, FullQueueDropsBeforeCopying) {
    // With 65536 slots, packets 0 to 50000 each have their own, so only the queue's capacity of
    // 50000 can cause a drop.
    Attach(65536);
    auto packet = test::NumberedPacket(0);
    for (uint32_t n = 0; n < PacketIntake::kQueueCapacity; ++n) {
        // Rewrites just the packet number at byte 10. The payload stays that of packet 0, which is
        // why this test does not check payloads.
        test::Store(packet, 10, n, 4, Order::big);
        Push(packet);
    }
    EXPECT_EQ(intake_->QueueUsed(), 50000u);
    EXPECT_EQ(intake_->QueueFree(), 0u);

    test::Store(packet, 10, 50000, 4, Order::big);
    Push(packet);
    EXPECT_EQ(intake_->QueueUsed(), 50000u);
    EXPECT_EQ(intake_->QueueFree(), 0u);
    EXPECT_EQ(intake_->OverrunPackets(), 1u);
    // Slot 50000 was free, so it stays untouched only if the queue is checked before the copy.
    EXPECT_TRUE(SlotIsFresh(50000));

    // A pop frees the place in the queue at once, while slot 0 stays held until the next pop.
    // Packet 50000 uses another slot and so fits straight away.
    EXPECT_EQ(Pop().header.packet_number, 0u);
    EXPECT_EQ(intake_->QueueFree(), 1u);
    Push(packet);
    EXPECT_EQ(intake_->QueueUsed(), 50000u);
    EXPECT_FALSE(SlotIsFresh(50000));
    EXPECT_TRUE(GuardsIntact());
}

struct RejectedCase {
    const char* name;
    size_t length;
    bool network_headers;
    uint32_t payload_length;
    bool null_bytes;
    bool counted_unrecognised;  // else counted as refused
};

// The lengths sit around the two minimums, 1050 bare and 1092 framed. The source is judged before
// the length: a payload of 1025 would need 1051 bytes and only 1050 come, yet it counts as
// refused. With 0xFFFFFFFF, a 32-bit sum of 42 + 26 + payload would wrap to 67 and seem to fit in
// 1092, so the payload length has to be checked on its own.
const RejectedCase kRejectedCases[] = {
    {"nothing delivered", 0, false, 1024, false, true},
    {"one byte", 1, false, 1024, false, true},
    {"record length only", 2, false, 1024, false, true},
    {"header only", 24, false, 1024, false, true},
    {"bare packet one byte short", 1049, false, 1024, false, true},
    {"framed packet one byte short", 1091, true, 1024, false, true},
    {"bare packet said to be framed", 1050, true, 1024, false, true},
    {"framing only", 42, true, 1024, false, true},
    {"null bytes", 1050, false, 1024, true, true},
    {"payload larger than a slot", 1050, false, 1025, false, false},
    {"huge payload length", 1092, true, 0xFFFFFFFF, false, false},
    {"zero payload length", 1050, false, 0, false, false},
};

TEST_F(PacketIntakeTest, ShortDeliveriesAndBadSourcesAreRefused) {
    const std::vector<uint8_t> area_before(storage_);
    // Running totals, both compared after each case, so that a packet counted in the wrong place,
    // or twice, fails under its own name.
    uint32_t unrecognised = 0, refused = 0;
    for (const RejectedCase& c : kRejectedCases) {
        SCOPED_TRACE(c.name);
        source_.has_network_headers = c.network_headers;
        source_.payload_length = c.payload_length;
        const auto packet = test::NumberedPacket(3, Order::big, c.network_headers ? 42 : 0);
        if (c.null_bytes) {
            // Push passes a real block even for length 0, so null bytes have to be delivered
            // directly.
            intake_->PushPacket(source_, nullptr, nullptr, c.length);
        } else {
            Push(packet, c.length);
        }
        (c.counted_unrecognised ? unrecognised : refused) += 1;
        EXPECT_EQ(intake_->UnrecognisedPackets(), unrecognised);
        EXPECT_EQ(intake_->RefusedPackets(), refused);
        EXPECT_EQ(intake_->QueueUsed(), 0u);
    }
    EXPECT_EQ(storage_, area_before);
}

TEST_F(PacketIntakeTest, WithoutPacketAreaNothingIsTakenIn) {
    auto detached = std::make_unique<PacketIntake>();
    source_.intake = detached.get();
    const auto packet = test::NumberedPacket(1);
    detached->PushPacket(source_, nullptr, packet.data(), packet.size());
    // A null area with 0 slots detaches the intake and does not throw, although 0 is below the
    // minimum for a real area.
    intake_->SetPacketArea(nullptr, 0);
    // source_ still names the other intake here; the refusal is counted by the one that is called.
    intake_->PushPacket(source_, nullptr, packet.data(), packet.size());
    EXPECT_EQ(detached->RefusedPackets(), 1u);
    EXPECT_EQ(intake_->RefusedPackets(), 1u);
    EXPECT_EQ(detached->QueueUsed() + intake_->QueueUsed(), 0u);
    EXPECT_TRUE(SlotIsFresh(1));
}

TEST_F(PacketIntakeTest, SlotCountMustBeAPowerOfTwo) {
    std::vector<uint8_t> other(48 * 1024);
    // 1 is a power of two but below the minimum, and 0x80000001 has only its highest and lowest
    // bits set.
    for (uint32_t slots : {48u, 1u, 3u, 0x80000001u}) {
        try {
            intake_->SetPacketArea(other.data(), slots);
            ADD_FAILURE() << slots << " slots accepted";
        } catch (const ZoErrorMessage& e) {
            EXPECT_EQ(e.code, INVALID_ARGUMENTS);
            EXPECT_EQ(e.detail, "The packet area must have a power-of-two number of slots, at least 2.");
        }
    }
    Push(test::NumberedPacket(65));  // the old view is kept
    EXPECT_EQ(Pop().payload, Slot(1));
}

// Random headers and lengths: whatever a packet says, nothing lands outside the area and
// every record points at the slot of its packet number.
TEST_F(PacketIntakeTest, CorruptHeadersStayInsideTheArea) {
    // The seed is fixed, so a failure comes back with the same packets.
    std::mt19937 random(20240611);
    std::vector<uint8_t> bytes(1200);
    for (int i = 0; i < 20000; ++i) {
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        source_.has_network_headers = (random() & 1) != 0;
        const size_t start = source_.has_network_headers ? 42 : 0;
        if (random() % 4 != 0) {  // mostly recognised lengths, so that the rest is decoded
            // Gives 512, 1024, 2048, 4096 or 8192, all of them accepted lengths.
            const uint16_t length = static_cast<uint16_t>(512u << (random() % 5));
            const bool big = (random() & 1) != 0;
            bytes[start] = static_cast<uint8_t>(big ? length >> 8 : length);
            bytes[start + 1] = static_cast<uint8_t>(big ? length : length >> 8);
        }
        // 1040 to 1139 bytes, on both sides of the minimums 1050 and 1092, so some deliveries are
        // too short.
        Push(bytes, 1040 + random() % 100);
        PacketRecord record;
        // Draining until a pop fails also releases the last slot; otherwise a later packet for it
        // would be dropped and go unchecked.
        while (intake_->PopRecord(record)) {
            const size_t offset = static_cast<size_t>(record.payload - Area());
            // The place follows from the number alone: packet 0xFFFFFFFF belongs at 63 * 1024 =
            // 64512. A pointer before the area becomes a huge offset and fails too.
            ASSERT_EQ(offset, size_t{record.header.packet_number & (slots_ - 1)} * 1024);
        }
    }
    EXPECT_GT(intake_->UnrecognisedPackets(), 0u);
    EXPECT_TRUE(GuardsIntact());
}


// ---- The file loader's claim ----

class ClaimedIntakeTest : public PacketIntakeTest {
protected:
    void SetUp() override {
        PacketIntakeTest::SetUp();
        ASSERT_TRUE(intake_->Claim());
    }
    void TearDown() override { intake_->Unclaim(); }

    // The default token can never be stopped, so a packet without room then waits until a pop
    // makes some.
    PacketIntake::Delivery PushWaiting(const std::vector<uint8_t>& bytes, const std::stop_token& stop = {}) {
        return intake_->PushPacketWaiting(source_, nullptr, bytes.data(), bytes.size(), stop);
    }
    // Delivers packet `n` from another thread; it returns once the packet found room.
    std::future<PacketIntake::Delivery> PushWaitingAsync(uint32_t n, std::stop_token stop = {}) {
        // A deferred task would run only inside get(), on the test's own thread, hence
        // launch::async. The future's destructor waits for the task as well, so a test has to make
        // room or request a stop before it ends.
        return std::async(std::launch::async, [this, n, stop] { return PushWaiting(test::NumberedPacket(n), stop); });
    }
};

TEST_F(ClaimedIntakeTest, OnlyTheClaimersPacketsGoIn) {
    EXPECT_FALSE(intake_->Claim());  // one claim at a time
    Push(test::NumberedPacket(7));   // a live deliverer while the claim is held
    EXPECT_TRUE(SlotIsFresh(7));
    EXPECT_EQ(intake_->QueueUsed(), 0u);
    EXPECT_EQ(intake_->OverrunPackets(), 1u);
    EXPECT_EQ(PushWaiting(test::NumberedPacket(8)), PacketIntake::Delivery::queued);
    EXPECT_TRUE(test::PayloadIsOf(Pop().payload, 8));
    // A running total, not a queue level: the pop does not lower it, and the dropped packet 7 is
    // not in it.
    EXPECT_EQ(intake_->RecordsPushed(), 1u);

    intake_->Unclaim();
    Push(test::NumberedPacket(9));
    EXPECT_TRUE(test::PayloadIsOf(Pop().payload, 9));
    // The claim can be had again after Unclaim, and TearDown has one to give back.
    EXPECT_TRUE(intake_->Claim());
}

TEST_F(ClaimedIntakeTest, APacketWaitsForItsSlotInsteadOfBeingDropped) {
    ASSERT_EQ(PushWaiting(test::NumberedPacket(5)), PacketIntake::Delivery::queued);
    // Whether this runs before or after the pop below makes no difference, as slot 5 is held in
    // both cases.
    auto later = PushWaitingAsync(5 + 64);  // the same slot, still referenced by packet 5
    const PacketRecord first = Pop();
    // Taken but still held until the packet thread's next pop: the slot must not be written yet.
    EXPECT_TRUE(test::PayloadIsOf(first.payload, 5));
    // Releases slot 5; without this poll later.get() would block for ever.
    PollEmpty();
    EXPECT_EQ(later.get(), PacketIntake::Delivery::queued);
    const PacketRecord second = Pop();
    EXPECT_EQ(second.header.packet_number, 5u + 64);
    EXPECT_TRUE(test::PayloadIsOf(second.payload, 5 + 64));
    EXPECT_EQ(intake_->OverrunPackets(), 0u);
}

TEST_F(ClaimedIntakeTest, APacketWaitsForRoomInAFullQueue) {
    Attach(65536);  // slots are no limit: the queue is
    for (uint32_t n = 1; n <= PacketIntake::kQueueCapacity; ++n)
        ASSERT_EQ(PushWaiting(test::NumberedPacket(n)), PacketIntake::Delivery::queued) << n;
    // Its slot is free, so this packet waits only for a place in the queue.
    auto later = PushWaitingAsync(PacketIntake::kQueueCapacity + 1);
    for (uint32_t n = 1; n <= PacketIntake::kQueueCapacity + 1; ++n) {
        PacketRecord record{};
        // Spins for the last record, which the other thread can push only after a pop has made
        // room.
        while (!intake_->PopRecord(record)) {
        }
        ASSERT_EQ(record.header.packet_number, n);
        ASSERT_TRUE(test::PayloadIsOf(record.payload, n)) << n;
    }
    EXPECT_EQ(later.get(), PacketIntake::Delivery::queued);
    EXPECT_EQ(intake_->OverrunPackets(), 0u);
}

TEST_F(ClaimedIntakeTest, AStopEndsTheWaitAndWritesNothing) {
    ASSERT_EQ(PushWaiting(test::NumberedPacket(5)), PacketIntake::Delivery::queued);
    std::stop_source stop;
    auto later = PushWaitingAsync(5 + 64, stop.get_token());
    // Packet 5 has not been popped, so only the stop can end the wait. It may arrive before the
    // wait has begun and has to work then too.
    stop.request_stop();
    EXPECT_EQ(later.get(), PacketIntake::Delivery::abandoned);
    const PacketRecord first = Pop();
    EXPECT_TRUE(test::PayloadIsOf(first.payload, 5));
    PollEmpty();
    EXPECT_EQ(intake_->QueueUsed(), 0u);
    EXPECT_EQ(intake_->RecordsPushed(), 1u);
}

TEST_F(ClaimedIntakeTest, PacketsThatCannotGoInAreCountedAndReported) {
    // None of these deliveries waits, since more room would not help them. They run on the test's
    // own thread with nobody popping, so a wait would hang the test.
    auto bad = test::WritePacket(test::SampleHeader(3, 1000), Order::little, [](size_t) { return uint8_t{1}; });
    EXPECT_EQ(PushWaiting(bad), PacketIntake::Delivery::unrecognised);
    EXPECT_EQ(intake_->UnrecognisedPackets(), 1u);
    bad.resize(1049);
    EXPECT_EQ(PushWaiting(bad), PacketIntake::Delivery::unrecognised);
    EXPECT_EQ(intake_->UnrecognisedPackets(), 2u);
    // Losing the area while the claim is held makes a push return refused; it does not wait for a
    // new one.
    intake_->SetPacketArea(nullptr, 0);
    EXPECT_EQ(PushWaiting(test::NumberedPacket(4)), PacketIntake::Delivery::refused);
    EXPECT_EQ(intake_->RefusedPackets(), 1u);
    EXPECT_EQ(intake_->QueueUsed(), 0u);
}

}  // namespace
}  // namespace zolvo
