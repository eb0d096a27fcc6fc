/*
 * Checks how a table that picks a slot by masking an entry's number behaves when two numbers want
 * the same slot, when it is resized and when a second thread reads it. PacketRecord tables hold
 * records by value, while the Counted tables hold shared pointers, looked up as frames or images.
 * A lookup compares the number in the slot with the one asked for and throws when they differ. A
 * table takes no entries until Resize has given it slots.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/buffer/NumberedTable.h"

namespace zolvo {
namespace {

// Passes only on a ZoErrorMessage with this code and exactly this text. A bare ZoErr is not caught
// here and fails the test by leaving it, so the two kinds of throw stay apart.
void ExpectNotInBuffer(const std::function<void()>& call, const std::string& detail) {
    try {
        call();
        ADD_FAILURE() << "no throw, expected " << detail;
    } catch (const ZoErrorMessage& e) {
        EXPECT_EQ(e.code, DATA_NOT_IN_BUFFER);
        EXPECT_EQ(e.detail, detail);
    }
}

// An entry that counts the live ones, so that tests see what a table destroys.
struct Counted {
    // The counter is held by reference, so the tests declare it before the table: locals go in
    // reverse order, and the entries can still count down.
    explicit Counted(uint32_t n, std::atomic<int>& live) : number(n), live(live) { ++live; }
    ~Counted() { --live; }
    uint32_t number;
    std::atomic<int>& live;
};

// The header fields set here all follow from the number, so a reader can recompute them and spot a
// mix. Packet 5 gives frame 1 and image 0.
PacketRecord Packet(uint32_t number, uint8_t* payload) {
    PacketRecord record{};
    record.header.packet_number = number;
    record.header.frame_number = number / 4;
    record.header.image_number = number / 64;
    record.header.timestamp_sec = number;
    record.payload = payload;
    return record;
}

TEST(NumberedTableTest, SizesMustBeNonZeroPowersOfTwo) {
    NumberedTable<Counted> table;
    table.Resize(64);
    for (uint32_t bad : {0u, 3u, 48u, 0xFFFFFFFFu}) {
        try {
            table.Resize(bad);
            ADD_FAILURE() << bad;
        } catch (const ZoErrorMessage& e) {
            EXPECT_EQ(e.code, INVALID_ARGUMENTS);
            EXPECT_EQ(e.detail, "Buffer size must be a factor of 2.");
        }
        // A refused size must leave the old size and mask standing.
        EXPECT_EQ(table.Size(), 64u);
        EXPECT_EQ(table.Mask(), 63u);
    }
    for (uint32_t good : {1u, 64u, 1u << 20}) {
        table.Resize(good);
        EXPECT_EQ(table.Mask(), good - 1);
    }
    NumberedTable<PacketRecord> packets;
    EXPECT_THROW(packets.Resize(48), ZoErrorMessage);
    packets.Resize(64);
    EXPECT_EQ(packets.Mask(), 63u);
}

TEST(NumberedTableTest, FindPacketReturnsItsPacketOrAClearedSlot) {
    NumberedTable<PacketRecord> table;
    table.Resize(64);
    uint8_t payload[1024];
    table.Store(Packet(5, payload));
    EXPECT_EQ(table.FindPacket(5).payload, payload);
    EXPECT_EQ(table.FindPacket(5).header.frame_number, 1u);

    // 69 & 63 is 5, so this takes slot 5 over from packet 5.
    table.Store(Packet(5 + 64, payload));
    ExpectNotInBuffer([&] { table.FindPacket(5); }, "packet 5");

    // Clearing goes by slot, not by the number in it: slot 5 holds packet 69 and is emptied all
    // the same. Looking up a cleared slot does not throw, so a caller has to test the payload for
    // null.
    table.ClearPacket(5);
    const PacketRecord cleared = table.FindPacket(5);
    EXPECT_EQ(cleared.payload, nullptr);
    EXPECT_EQ(cleared.header.packet_number, 0u);

    // Numbers near the end of the range map by the mask like any other.
    table.Store(Packet(0xFFFFFFFF, payload));
    EXPECT_EQ(table.FindPacket(0xFFFFFFFF).payload, payload);
    EXPECT_EQ(table.SlotRecord(63).header.packet_number, 0xFFFFFFFFu);
    ExpectNotInBuffer([&] { table.FindPacket(63); }, "packet 63");

    table.Clear();
    EXPECT_EQ(table.FindPacket(0xFFFFFFFF).payload, nullptr);
}

TEST(NumberedTableTest, APacketTableResizeZeroesEveryRecord) {
    NumberedTable<PacketRecord> table;
    table.Resize(64);
    uint8_t payload[1024];
    // Fills all 64 slots, so a record that survived the resize in any of them would show.
    for (uint32_t n = 0; n < 64; ++n) table.Store(Packet(n, payload));
    table.Resize(128);
    for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(table.SlotRecord(i).payload, nullptr) << i;
}

TEST(NumberedTableTest, FindFrameAndFindImageCheckTheNumberInTheSlot) {
    std::atomic<int> live{0};
    NumberedTable<Counted> frames;
    frames.Resize(16);
    frames.StoreFrame(std::make_shared<Counted>(5 + 16, live));
    // The newest number is set apart from storing and appears in the text of a failed lookup as
    // asked/newest. Erasing frame 21 leaves it at 21.
    frames.ExchangeNewest(21);
    ExpectNotInBuffer([&] { frames.FindFrame(5); }, "frame 5/21");
    EXPECT_EQ(frames.FindFrame(21)->number, 21u);
    ExpectNotInBuffer([&] { frames.FindFrame(6); }, "frame 6/21");
    frames.EraseFrame(21);
    ExpectNotInBuffer([&] { frames.FindFrame(21); }, "frame 21/21");

    NumberedTable<Counted> images;
    images.Resize(16);
    // Images map by number - 1: image 1 goes to slot 0 and image 16 to slot 15. Image 17 therefore
    // looks in slot 0, and image 0 wraps round to slot 15.
    images.StoreImage(std::make_shared<Counted>(1, live));
    images.StoreImage(std::make_shared<Counted>(16, live));
    EXPECT_EQ(images.FindImage(1)->number, 1u);
    EXPECT_EQ(images.FindImage(16)->number, 16u);  // slot 15, the mask
    ExpectNotInBuffer([&] { images.FindImage(17); }, "image 17");
    ExpectNotInBuffer([&] { images.FindImage(0); }, "image 0");  // slot 15 holds 16
    ExpectNotInBuffer([&] { images.FindImage(2); }, "image 2");
    images.EraseImage(1);
    ExpectNotInBuffer([&] { images.FindImage(1); }, "image 1");
}

TEST(NumberedTableTest, AnUnsizedTableFindsNothingAndTakesNothing) {
    std::atomic<int> live{0};
    NumberedTable<Counted> images;
    ExpectNotInBuffer([&] { images.FindImage(1); }, "image 1");
    ExpectNotInBuffer([&] { images.FindFrame(1); }, "frame 1/0");
    images.EraseImage(1);
    try {
        images.StoreImage(std::make_shared<Counted>(1, live));
        ADD_FAILURE();
    } catch (ZoErr e) {
        EXPECT_EQ(e, BUFFER_UNINITIALIZED);
    }
    // The refused entry died with its temporary pointer, so the table kept no share in it.
    EXPECT_EQ(live, 0);
    NumberedTable<PacketRecord> packets;
    ExpectNotInBuffer([&] { packets.FindPacket(3); }, "packet 3");
    EXPECT_THROW(packets.Store(Packet(3, nullptr)), ZoErr);
}

TEST(NumberedTableTest, EntriesLiveAsLongAsTheTableOrAReaderHoldsThem) {
    std::atomic<int> live{0};
    NumberedTable<Counted> images;
    images.Resize(8);
    for (uint32_t n = 1; n <= 8; ++n) images.StoreImage(std::make_shared<Counted>(n, live));
    EXPECT_EQ(live, 8);

    const std::shared_ptr<Counted> held = images.FindImage(3);
    // (11 - 1) & 7 is 2, the slot of image 3. The reader's pointer keeps image 3 alive, hence
    // nine.
    images.StoreImage(std::make_shared<Counted>(3 + 8, live));  // replaces image 3
    EXPECT_EQ(live, 9);
    EXPECT_EQ(held->number, 3u);

    images.Resize(4);  // slots 4..7 (images 5..8) are destroyed, 0..3 kept
    // Images 1, 2, 11 and 4 in the table, plus image 3 with the reader. Image 11 is still found
    // because 10 gives slot 2 under mask 3 as well.
    EXPECT_EQ(live, 5);
    EXPECT_EQ(images.FindImage(1)->number, 1u);
    EXPECT_EQ(images.FindImage(11)->number, 11u);
    ExpectNotInBuffer([&] { images.FindImage(5); }, "image 5");

    images.Resize(16);  // new slots are empty
    EXPECT_EQ(live, 5);
    ExpectNotInBuffer([&] { images.FindImage(16); }, "image 16");

    images.Clear();
    EXPECT_EQ(live, 1);  // the reader's
}

// One writer rewrites the same slots while a reader looks them up: every record the reader
// gets is one whole record, never a mix of two.
TEST(NumberedTableTest, ReadersNeverSeeAHalfWrittenRecord) {
    NumberedTable<PacketRecord> table;
    table.Resize(4);
    static uint8_t payloads[4][1024];
    std::atomic<bool> done{false};
    std::atomic<uint64_t> seen{0};
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            for (uint32_t i = 0; i < 4; ++i) {
                const PacketRecord r = table.SlotRecord(i);
                if (r.payload == nullptr) continue;
                const uint32_t n = r.header.packet_number;
                ASSERT_EQ(r.payload, payloads[n % 4]);
                ASSERT_EQ(r.header.frame_number, n / 4);
                ASSERT_EQ(r.header.image_number, n / 64);
                ASSERT_EQ(r.header.timestamp_sec, n);
                // Tells the writer's loop when enough records were checked. Relaxed order will do,
                // as the count guards no other data.
                seen.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    // Runs until the reader has checked a good number of records, however the two threads
    // are scheduled.
    for (uint32_t n = 0; seen.load(std::memory_order_relaxed) < 200000 || n < 200000; ++n)
        table.Store(Packet(n, payloads[n % 4]));
    done.store(true, std::memory_order_release);
    reader.join();
}

}  // namespace
}  // namespace zolvo
