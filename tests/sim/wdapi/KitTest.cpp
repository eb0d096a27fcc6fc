// The simulated driver kit and board through the kit's own entry points: what a library may
// rely on, and what it is told when it misuses the board.

#include <gtest/gtest.h>

#include <WdcApi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/wdapi/WdapiControl.h"
#include "tests/sim/WireReader.h"
#include "tests/sim/wdapi/KitTest.h"
#include "tests/support/SimulatedBoard.h"

namespace zolvo {
namespace {

namespace wdapi = sim::wdapi;
using test::Failing;
using test::KitTest;
using test::ManualBoard;

// A scan needs an open driver, so the first call is refused before the driver has been opened.
// After that a board is found only if it is fitted and both the vendor and the device number
// match; one number off in either gives no device.
TEST_F(KitTest, TheScanFindsTheBoardOnlyWhereOneIsFitted) {
    WdcPciScanResult scan{};
    EXPECT_EQ(WDC_PciScanDevices(0x10EE, 0x6018, &scan), WDC_ERR_NOT_OPEN);
    ASSERT_EQ(WDC_DriverOpen(3), WDC_SUCCESS);
    struct Case {
        bool present;
        uint32_t vendor, device;
        WdcStatus status;
        uint32_t count;
    } cases[] = {
        {true, 0x10EE, 0x6018, WDC_SUCCESS, 1},
        {true, 0x10EE, 0x6019, WDC_ERR_NO_DEVICE, 0},
        {true, 0x10EF, 0x6018, WDC_ERR_NO_DEVICE, 0},
        {false, 0x10EE, 0x6018, WDC_ERR_NO_DEVICE, 0},
    };
    for (const auto& c : cases) {
        wdapi::BoardConfig board = ManualBoard();
        board.present = c.present;
        wdapi::Reset(board);
        ASSERT_EQ(WDC_DriverOpen(3), WDC_SUCCESS);
        // The 99 shows that the scan writes the count itself: after a failed scan it must read 0,
        // not whatever the caller left there.
        scan.count = 99;
        EXPECT_EQ(WDC_PciScanDevices(c.vendor, c.device, &scan), c.status) << std::hex << c.vendor << ":" << c.device;
        EXPECT_EQ(scan.count, c.count);
    }
    // The driver takes 3 as its opening argument throughout these tests; 2 is turned down as an
    // invalid argument, even though the driver has already been opened with 3.
    EXPECT_EQ(WDC_DriverOpen(2), WDC_ERR_INVALID_ARGUMENT);
}

// The accepted range is one 4096-byte page of 32-bit registers: 4092 is the last valid offset and
// 4096 the first beyond it. An offset of 6 lies inside the page but is no multiple of 4, and is
// refused with the same status. Reads and writes must agree in every case.
TEST_F(KitTest, RegisterAccessStaysInsideTheBar) {
    ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
    uint32_t value = 0;
    struct Case {
        uint32_t space;
        uint64_t offset;
        WdcStatus status;
    } cases[] = {
        {0, 4092, WDC_SUCCESS}, {0, 4096, WDC_ERR_OUT_OF_RANGE}, {0, uint64_t{1} << 34, WDC_ERR_OUT_OF_RANGE},
        {0, 6, WDC_ERR_OUT_OF_RANGE}, {1, 0, WDC_ERR_INVALID_ARGUMENT},
    };
    // The offset 1 << 34 becomes 0 when cut to 32 bits, so a range check on a narrowed offset
    // would accept it and touch register 0.
    for (const auto& c : cases) {
        EXPECT_EQ(WDC_WriteAddr32(device, c.space, c.offset, 1), c.status) << c.offset;
        EXPECT_EQ(WDC_ReadAddr32(device, c.space, c.offset, &value), c.status) << c.offset;
    }
    EXPECT_EQ(WDC_ReadAddr32(device, 0, 0, nullptr), WDC_ERR_INVALID_ARGUMENT);
    // The handle is copied before the close, because the member has to be set to null afterwards:
    // TearDown calls Close, which would otherwise close the same device a second time.
    const WdcDevice stale = device;
    WDC_PciDeviceClose(device);
    device = nullptr;
    EXPECT_EQ(WDC_WriteAddr32(stale, 0, 0, 1), WDC_ERR_INVALID_HANDLE);
    // The comparison covers the whole list, so the out-of-range and null-pointer calls above must
    // not have been recorded as misuse. Only the access through the closed handle counts.
    EXPECT_EQ(wdapi::Misuses(), std::vector<std::string>{"register access without an open device"});
}

TEST_F(KitTest, TheBusyBitBelongsToTheIndirectPort) {
    ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
    Write(6, 0xB);  // enable, busy and burst trigger: the busy bit is not the writer's
    // 0xB has bits 0, 1 and 3 set; without the busy bit, bit 1, that leaves 0x9. The value comes
    // from the control interface, not from a kit read.
    EXPECT_EQ(wdapi::BoardRegister(6), 0x9u);
}

// A strobe keeps the port busy for a number of reads of register 6; the access completes on
// the first read that finds it idle, and only then does a read's data reach register 25.
TEST_F(KitTest, TheIndirectPortCompletesOnTheFirstIdleRead) {
    // With 0 the very first read of register 6 finds the port idle; 1 and 5 need that many busy
    // reads before it.
    for (const uint32_t busy : {0u, 1u, 5u}) {
        SCOPED_TRACE(busy);
        wdapi::BoardConfig board = ManualBoard();
        board.busy_reads = busy;
        wdapi::Reset(board);
        ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
        wdapi::SetFpgaRegister(9, 0x4321);
        // Register 24 selects the FPGA register and the write to 23 starts the read. The order
        // matters, since the access uses the register selected beforehand.
        Write(24, 9);
        Write(23, 0);
        // Each pass looks at register 25 before it reads register 6, because the read of 6 is what
        // moves the access forward. With busy at 1 there is one pass, and the next read of 6
        // completes the access.
        for (uint32_t i = 0; i < busy; ++i) {
            EXPECT_EQ(Read(25), 0u) << "data before the read completed";
            EXPECT_EQ(Read(6) & 2, 2u);
        }
        EXPECT_EQ(Read(6) & 2, 0u);
        EXPECT_EQ(Read(25), 0x4321u);
        Write(25, 0x1777F);  // only the low 16 bits go to the FPGA
        // These looks at the FPGA bypass register 6, so however often they are repeated the write
        // stays pending. The polling loop after them is what lets it complete.
        for (uint32_t i = 0; i < busy; ++i) EXPECT_EQ(wdapi::FpgaRegister(9), 0x4321u);
        while (Read(6) & 2) {
        }
        EXPECT_EQ(wdapi::FpgaRegister(9), 0x777Fu);
        Write(24, 1);
        Write(25, 0);  // the version registers ignore writes
        while (Read(6) & 2) {
        }
        // Register 1 packs the first two version numbers into one word: 6 << 8 | 72 is 1608, and
        // the 0 written above has not replaced it.
        EXPECT_EQ(wdapi::FpgaRegister(1), 6u << 8 | 72u);
        Close();
    }
}

TEST_F(KitTest, LockedBuffersAreFreshAndEachHasItsOwnBusAddress) {
    wdapi::BoardConfig board = ManualBoard();
    // Buffers 0 to 2 get bus addresses below 4 GiB, and buffers 3 and 4 get addresses above it.
    board.buffers_below_4gib = 3;
    wdapi::Reset(board);
    ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
    void* user = nullptr;
    WdcDma* dma = nullptr;
    // Lock() succeeds with options 0x28 and size 0x80000. Each of these calls changes one of the
    // two, and each is refused by itself.
    EXPECT_EQ(WDC_DMAContigBufLock(device, &user, 0x20, 0x80000, &dma), WDC_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(WDC_DMAContigBufLock(device, &user, 0x28, 0x1000, &dma), WDC_ERR_INVALID_ARGUMENT);
    std::set<uint64_t> addresses;
    for (int i = 0; i < 5; ++i) {
        WdcDma* buffer = Lock();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->page_count, 1u);
        EXPECT_EQ(buffer->pages[0].bytes, 0x80000u);
        EXPECT_EQ(buffer->pages[0].bus_address % 0x80000, 0u);
        EXPECT_EQ(buffer->pages[0].bus_address >= uint64_t{1} << 32, i >= 3) << i;
        const auto* bytes = static_cast<const uint8_t*>(buffer->user_address);
        // A fresh buffer is filled with 0xA5. Other tests rely on this to tell memory the board
        // has not written from its 0xEE filler.
        EXPECT_TRUE(std::all_of(bytes, bytes + 0x80000, [](uint8_t b) { return b == 0xA5; }));
        addresses.insert(buffer->pages[0].bus_address);
        addresses.insert(buffer->pages[0].bus_address & 0xFFFFFFFF);  // cut to 32 bits: no other buffer
    }
    // A low buffer adds one entry, since its address and the cut address are equal; a high one
    // adds two. Three low and two high buffers give 3 + 4 = 7, and a smaller set would mean that
    // two buffers collide once cut to 32 bits.
    EXPECT_EQ(addresses.size(), 3u + 2 * 2);
    EXPECT_EQ(wdapi::Counters().locked_buffers, 5u);
}

// Each case runs on a freshly reset board and must leave exactly one report, so a case that set
// off a second misuse would fail as well. The reports are compared before Close, which keeps its
// own unlocking out of the result.
TEST_F(KitTest, WhatABoardWouldNotSurviveIsReportedAsMisuse) {
    struct Case {
        const char* title;
        std::function<void(KitTest&)> misuse;
        std::string report;
    } cases[] = {
        {"a ring address that is no buffer", [](KitTest& t) { t.Write(22, 0x12345678); },
         "ring address 0x12345678 is no locked buffer"},
        {"more addresses than the ring holds",
         [](KitTest& t) {
             // ProgramRing has already written 80 addresses, so this is the 81st. The address
             // itself is valid, which leaves the ring's size as the only thing to report.
             t.ProgramRing();
             t.Write(22, static_cast<uint32_t>(t.buffers[0]->pages[0].bus_address));
         },
         "ring address 0x10000000 beyond the ring of 80 buffers"},
        {"a buffer unlocked while the board may write into it",
         [](KitTest& t) {
             // The 1 in register 1 starts imaging, which is what makes the unlock a misuse. The
             // buffer is also taken out of the list so that Close does not unlock it again, and
             // the 0 stops the board before Close releases the other buffers.
             t.ProgramRing();
             t.Write(1, 1);
             WDC_DMABufUnlock(t.buffers[0]);
             t.buffers.erase(t.buffers.begin());
             t.Write(1, 0);
         },
         "buffer at 0x10000000 unlocked while the board may write into it"},
        {"DMA into an unlocked buffer",
         [](KitTest& t) {
             // Imaging is never started here, so the unlock alone draws no report; the misuse
             // appears when the board completes a buffer into the released memory.
             t.ProgramRing();
             WDC_DMABufUnlock(t.buffers[0]);
             t.buffers.erase(t.buffers.begin());
             wdapi::CompleteBuffers(1);
         },
         "DMA into an unlocked buffer at bus address 0x10000000"},
        {"DMA without a ring", [](KitTest&) { wdapi::CompleteBuffers(1); }, "DMA with a ring of 0 buffers and 0 addresses"},
        {"a slot layout that does not fit",
         [](KitTest& t) {
             // 455 slots of 2048 bytes need 931840 bytes, but a buffer has 524288. The report
             // shows the register value: 455 is 0x1C7 and 2048 is 0x800, giving 0x1C70800.
             t.ProgramRing();
             t.Write(2, 455u << 16 | 2048);
             wdapi::CompleteBuffers(1);
         },
         "slot layout 0x1C70800 does not fit a buffer"},
        {"a synchronisation of a buffer that is not locked",
         [](KitTest& t) {
             WdcDma* dma = t.Lock();
             t.buffers.clear();
             WDC_DMABufUnlock(dma);
             WDC_DMASyncIo(dma);
         },
         "synchronisation of a buffer that is not locked"},
        {"the device closed with buffers locked",
         [](KitTest& t) {
             // The buffer stays in the list, so the device closes with one still locked. The
             // member is then set to null, which makes Close skip a second device close.
             t.Lock();
             WDC_PciDeviceClose(t.device);
             t.device = nullptr;
         },
         "device closed with 1 buffers still locked"},
        {"the driver closed under an open device",
         [](KitTest& t) {
             WDC_DriverClose();
             t.device = nullptr;
         },
         "driver closed while the device is open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        wdapi::Reset(ManualBoard());
        ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
        c.misuse(*this);
        EXPECT_EQ(wdapi::Misuses(), std::vector<std::string>{c.report});
        Close();
    }
}

// Slot `s` of a filled buffer laid out in slots of `slot_bytes`.
struct Slot {
    sim::test::Header header;
    bool framed;       // an Ethernet II frame carrying IPv4
    bool filler_after;  // every byte after the datagram is the board's filler
};

// The payload starts 42 bytes into a slot, after 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP
// header. The bytes 0x08 0x00 at offset 12 are the EtherType of IPv4. From byte 1092 to the end of
// the slot every byte must be 0xEE.
Slot ReadSlot(const uint8_t* buffer, uint32_t s, uint32_t slot_bytes) {
    const uint8_t* slot = buffer + size_t{s} * slot_bytes;
    Slot result{sim::test::ReadHeader(slot + 42), slot[12] == 0x08 && slot[13] == 0x00, true};
    for (uint32_t i = 1092; i < slot_bytes; ++i) result.filler_after &= slot[i] == 0xEE;
    return result;
}

// The layout in register 2 counts only for the newer firmware. The older one keeps 128 slots of
// 4096 bytes even when the register is written.
TEST_F(KitTest, TheDmaEngineCutsBuffersIntoTheSlotsOfItsFirmware) {
    struct Case {
        const char* title;
        std::array<uint8_t, 4> version;
        bool write_layout;
        uint32_t slots, slot_bytes;
    } cases[] = {
        {"newer firmware told its layout", {6, 72, 0, 0}, true, 455, 1152},
        {"newer firmware not told: its power-on layout", {6, 72, 0, 0}, false, 128, 4096},
        {"older firmware: always its own", {6, 71, 0, 45}, true, 128, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        wdapi::Reset(ManualBoard(c.version));
        ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
        ProgramRing();
        // The upper half 0x01C7 is 455 slots and the lower half 0x0480 is 1152 bytes for each.
        if (c.write_layout) Write(2, 0x01C70480);
        wdapi::CompleteBuffers(2);
        for (uint32_t b = 0; b < 2; ++b)
            for (uint32_t s = 0; s < c.slots; ++s) {
                const Slot slot = ReadSlot(Buffer(b), s, c.slot_bytes);
                // Packet numbers start at 1 and run on across buffers: with 455 slots, the first
                // packet of the second buffer is number 456.
                ASSERT_EQ(slot.header.packet_number, 1 + b * c.slots + s) << b << "/" << s;
                ASSERT_TRUE(slot.framed) << b << "/" << s;
                ASSERT_TRUE(slot.filler_after) << b << "/" << s;
            }
        // 455 slots of 1152 bytes fill 524160 of the 524288 bytes, so the last 128 must be filler.
        // With 128 slots of 4096 bytes the tail is empty and the check holds trivially. Buffer 2
        // was not completed and must still hold its 0xA5.
        const uint8_t* tail = Buffer(0) + c.slots * c.slot_bytes;
        EXPECT_TRUE(std::all_of(tail, Buffer(0) + 0x80000, [](uint8_t b) { return b == 0xEE; }));
        EXPECT_TRUE(std::all_of(Buffer(2), Buffer(2) + 0x80000, [](uint8_t b) { return b == 0xA5; })) << "written past";
        EXPECT_EQ(wdapi::Counters().packets_sent, 2u * c.slots);
        Close();
    }
}

// Newer firmware counts completed buffers in register 28; the older one leaves that register
// alone, so only the ring index in register 23 shows progress. After 81 buffers in a ring of 80
// the index has wrapped to 1 in both.
TEST_F(KitTest, CompletionIsReportedByCounterOrRingIndex) {
    struct Case {
        std::array<uint8_t, 4> version;
        uint32_t completed;  // register 28 after 81 buffers
        uint32_t index;      // register 23
    } cases[] = {{{6, 72, 0, 0}, 81, 1}, {{6, 71, 0, 45}, 0, 1}};
    for (const auto& c : cases) {
        wdapi::Reset(ManualBoard(c.version));
        ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
        ProgramRing();
        wdapi::CompleteBuffers(81);
        EXPECT_EQ(Read(28), c.completed);
        EXPECT_EQ(Read(23), c.index);
        wdapi::SetCompletedCounter(0xFFFFFFFF);
        wdapi::CompleteBuffers(2, true);
        // The counter wraps at 32 bits: two buffers after 0xFFFFFFFF it reads 1. Older firmware
        // does not count, so the value set here stays.
        EXPECT_EQ(Read(28), c.completed ? 1u : 0xFFFFFFFFu);
        // The index follows the counter that was set: 0xFFFFFFFF modulo 80 is 15, and two more
        // buffers give 17.
        EXPECT_EQ(Read(23), (0xFFFFFFFFu % 80 + 2) % 80);
        Close();
    }
}

TEST_F(KitTest, TheBoardSendsInThePipelineModeItWasSetToWhenImagingStarted) {
    ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
    ProgramRing();
    Write(2, 0x01C70480);
    EXPECT_EQ(wdapi::StreamConfig().data_format, sim::PipelineModeFormat(6));  // its power-on mode
    wdapi::SetFpgaRegister(61, 0x0002 | 0x3E01);  // mode 7's field; the bits outside it do not count
    wdapi::CompleteBuffers(1);
    EXPECT_EQ(wdapi::StreamConfig().data_format, sim::PipelineModeFormat(6)) << "changed without a new acquisition";
    // Starting imaging is what makes the board take up the mode written to FPGA register 61. The
    // buffer completed before this still carried mode 6.
    Write(1, 1);
    wdapi::CompleteBuffers(1);
    const sim::DaqStreamConfig now = wdapi::StreamConfig();
    EXPECT_EQ(now.data_format, sim::PipelineModeFormat(7));
    // The first buffer held packets 1 to 455, so the new acquisition begins at 456.
    EXPECT_EQ(now.first_packet_number, 456u) << "the counters carry on";
    EXPECT_EQ(sim::test::ReadHeader(Buffer(1) + 42).data_format, sim::PipelineModeFormat(7));
    // Imaging is stopped here because TearDown unlocks the buffers, and unlocking them while the
    // board may write is a misuse.
    Write(1, 0);
}

TEST_F(KitTest, AnInjectedFailureFiresOnItsNthMatchingCallOnly) {
    ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
    // The fault is limited to register 22, so the writes to 21 and 3 do not count towards the
    // second match. The calls go straight to the kit, since Write() would fail the test on the
    // expected error. The failed write leaves no address in the ring, and the one after it
    // succeeds.
    wdapi::InjectFault(Failing(wdapi::Call::WRITE_ADDR32, 2, WDC_ERR_BUSY, 22));
    EXPECT_EQ(WDC_WriteAddr32(device, 0, 4 * 21, 0), WDC_SUCCESS);
    EXPECT_EQ(WDC_WriteAddr32(device, 0, 4 * 22, 1), WDC_SUCCESS);
    EXPECT_EQ(WDC_WriteAddr32(device, 0, 4 * 3, 1), WDC_SUCCESS);
    EXPECT_EQ(WDC_WriteAddr32(device, 0, 4 * 22, 2), WDC_ERR_BUSY);
    EXPECT_EQ(WDC_WriteAddr32(device, 0, 4 * 22, 3), WDC_SUCCESS);
    EXPECT_EQ(wdapi::RingAddresses(), (std::vector<uint32_t>{1, 3}));
}

TEST_F(KitTest, EveryStatusHasAText) {
    struct Case {
        WdcStatus status;
        const char* text;
    } cases[] = {
        {WDC_SUCCESS, "Success"},
        {WDC_ERR_FAILED, "The operation failed"},
        {WDC_ERR_NOT_OPEN, "The driver is not open"},
        {WDC_ERR_NO_DEVICE, "No matching device was found"},
        {WDC_ERR_INVALID_HANDLE, "Invalid handle"},
        {WDC_ERR_INVALID_ARGUMENT, "Invalid argument"},
        {WDC_ERR_OUT_OF_RANGE, "Address out of range"},
        {WDC_ERR_NO_RESOURCES, "Insufficient resources"},
        {WDC_ERR_BUSY, "The device is already open"},
        {WDC_ERR_SETUP, "The installation is unusable"},
        {0x1234, "Unknown status 0x1234"},
    };
    for (const auto& c : cases) EXPECT_STREQ(Stat2Str(c.status), c.text);
}

TEST_F(KitTest, TheLogFileGetsALineForEveryEntry) {
    const std::string path = ::testing::TempDir() + "wdapi-log-test.txt";
    std::remove(path.c_str());
    wdapi::BoardConfig board = ManualBoard();
    board.log_path = path;
    wdapi::Reset(board);
    ASSERT_EQ(OpenDevice(), WDC_SUCCESS);
    Write(3, 32);
    Read(6);
    Write(22, 0x1000);
    Close();
    std::ifstream file(path);
    std::vector<std::string> lines;
    // The first word of each line is cut off before the comparison. In a line without a space,
    // find returns npos, which plus 1 is 0, so the whole line is kept.
    for (std::string line; std::getline(file, line);) lines.push_back(line.substr(line.find(' ') + 1));
    ASSERT_EQ(lines.size(), 10u);
    // The handle can differ between runs, so only its start is checked; the line is then taken out
    // and the other nine are compared exactly.
    EXPECT_EQ(lines[8].rfind("WDC_PciDeviceClose 0x5D", 0), 0u) << lines[8];  // the handle the kit gave
    lines.erase(lines.begin() + 8);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "WDC_DriverOpen 0x3",
                         "WDC_PciScanDevices 0x10EE6018",
                         "WDC_PciGetDeviceInfo 0x3",
                         "WDC_PciDeviceOpen 0x3",
                         "write reg 3 (start-up) := 0x20",
                         "read reg 6 (access) = 0x0",
                         "write reg 22 (ring address) := 0x1000",
                         "MISUSE ring address 0x1000 is no locked buffer",
                         "WDC_DriverClose 0x0",
                     }));
    // The reset moves the simulator to a configuration without this log path before the file is
    // deleted.
    wdapi::Reset(ManualBoard());
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zolvo
