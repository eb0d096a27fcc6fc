#pragma once
// Control of the simulated PCIe board behind libwdapi1600.so, for tests and benchmarks that
// run in the same process as the library. The library never uses it: it finds the kit by
// name, and a process that links this interface shares the one instance with it (the loader
// matches the kit's soname).
//
// The model: one board (vendor 0x10EE, device 0x6018) with its BAR 0 register map, the FPGA
// registers reached through the indirect port (with a busy model), the CPLD registers and the
// flash chip behind them (FlashChip.h: its command decoder, NOR programming, erase with a
// busy time, scripted status words and stuck bits), the DMA engine that writes the DAQ's packets into the ring of buffers the library programs,
// and a clock that drives it at a set A-scan rate while imaging is on. Everything the library
// does is logged (calls, register writes, register reads but for the three the DMA reader
// polls, which are counted), and whatever it does that a real board would not survive is
// reported as misuse. Failures of any call can be injected.
//
// A process that cannot call this interface (the demo, tests run as a child) picks a
// scenario through the environment, read when the kit is first loaded:
//   ZOLVO_WDAPI_BOARD                 1 (default) a board is fitted, 0 none: the scan finds nothing
//   ZOLVO_WDAPI_FPGA_VERSION          firmware a.b.c.d (default 6.72.0.0); 6.71.0.45 and older
//                                     use the ring-index protocol, newer the buffer counter
//   ZOLVO_WDAPI_IMAGE_WIDTH           A-scans from trigger to trigger (default 1024), 0 no trigger
//   ZOLVO_WDAPI_ASCAN_RATE            A-scans per second while imaging (default 100000); 0 sends
//                                     nothing, as with the laser off
//   ZOLVO_WDAPI_IMAGE_RATE            images per second instead: the A-scan rate is width x rate
//   ZOLVO_WDAPI_FORCE_TRIGGER_EVERY   every n-th image is force-triggered: its trigger comes too
//                                     late and the board forces one after 24 frames
//   ZOLVO_WDAPI_TOO_FAST_EVERY        every n-th image is shorter than a frame (256 A-scans)
//   ZOLVO_WDAPI_DROP_EVERY            every n-th packet is lost on the board
//   ZOLVO_WDAPI_LOG                   file the log is appended to, one line per entry
// A scenario that cannot be read makes WDC_DriverOpen fail with WDC_ERR_SETUP, whose text
// names the variable and what is wrong with it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <WdcApi.h>

#include "sim/daqstream/DaqStream.h"

#define ZOLVO_WDAPI_CONTROL __attribute__((visibility("default")))

namespace zolvo::sim::wdapi {

inline constexpr uint32_t kVendorId = 0x10EE;
inline constexpr uint32_t kDeviceId = 0x6018;
inline constexpr uint32_t kBarBytes = 4096;  // 1,024 board registers
inline constexpr uint32_t kBusyForever = std::numeric_limits<uint32_t>::max();
inline constexpr double kUnpaced = std::numeric_limits<double>::infinity();
// The board forces a trigger once this many frames have passed without one.
inline constexpr uint32_t kForcedTriggerFrames = 24;
// The configuration flash: 8 Mi 16-bit words (16 MiB).
inline constexpr uint32_t kFlashWords = 1u << 23;

struct BoardConfig {
    bool present = true;
    std::array<uint8_t, 4> fpga_version = {6, 72, 0, 0};  // major, minor, third, fourth
    // What the board sends: record length, the pipeline mode it powers up in (the field of
    // FPGA register 61 decides the packets' format word when imaging starts), sample pattern.
    uint16_t record_length = 2048;
    int pipeline_mode = 6;  // 1..8
    SamplePattern pattern = SamplePattern::BSCAN;
    // Triggers: image width, the stream A-scan of the first trigger, and the odd images.
    uint32_t image_width = 1024;
    uint32_t first_trigger = 128;
    uint32_t force_trigger_every = 0;
    uint32_t too_fast_every = 0;
    uint32_t drop_every = 0;
    // The clock: A-scans per second while imaging is on (0: none; kUnpaced: as fast as the
    // board can). Without `free_running` only CompleteBuffers and the like fill buffers.
    double ascan_rate = 100000;
    bool free_running = true;
    // Reads of board register 6 that show an indirect access still busy after its strobe.
    uint32_t busy_reads = 1;
    // Bus addresses of locked buffers start here, 512 KiB apart; after `buffers_below_4gib`
    // locks (counted from the reset) they lie above 4 GiB.
    uint64_t first_bus_address = 0x1000'0000;
    uint32_t buffers_below_4gib = std::numeric_limits<uint32_t>::max();
    // A scan that finds no board fails (WDC_ERR_NO_DEVICE); otherwise it succeeds with none.
    bool empty_scan_fails = true;
    std::string log_path;
    // The flash chip: its size in words and what it holds at power-on (not erased, so that a
    // missing erase shows), and the status reads programming a block and erasing keep it
    // busy (the library reads the status 50 times per attempt: by default the first two
    // attempts of an erase time out).
    uint32_t flash_words = kFlashWords;
    uint16_t flash_fill = 0x0000;
    uint32_t flash_program_busy_reads = 1;
    uint32_t flash_erase_busy_reads = 120;
};

// A parsed scenario; `error` is empty when it is usable.
struct Scenario {
    BoardConfig config;
    std::string error;
};
using EnvironmentLookup = std::function<const char*(const char* name)>;
// The scenario the variables above describe, each looked up through `lookup`.
ZOLVO_WDAPI_CONTROL Scenario ParseScenario(const EnvironmentLookup& lookup);

// Back to the power-on state with `config`: log, counters, faults and locked buffers are
// cleared. Only while no device is open (else it is reported as misuse and the device closed).
ZOLVO_WDAPI_CONTROL void Reset(const BoardConfig& config);
ZOLVO_WDAPI_CONTROL BoardConfig Config();
// The configuration of the stream the board sends now: a twin DaqStream gives the samples.
ZOLVO_WDAPI_CONTROL DaqStreamConfig StreamConfig();

// ---- The DMA engine, driven by hand ----

// Fills the next `count` buffers of the ring with the board's packets, each reported complete
// as it is done, or all at once when `together` (a reader then sees the counter jump).
ZOLVO_WDAPI_CONTROL void CompleteBuffers(uint32_t count, bool together = false);
// Fills the next buffer with the caller's datagrams: `writer` gets each slot in turn and
// returns the bytes it wrote there (the rest of the slot is filled with the board's filler).
using SlotWriter = std::function<size_t(std::span<uint8_t> slot)>;
ZOLVO_WDAPI_CONTROL void CompleteBuffer(const SlotWriter& writer);
// Reports `count` more buffers complete without writing them.
ZOLVO_WDAPI_CONTROL void AdvanceCounter(uint32_t count);
// Newer firmware: the completed-buffer counter (register 28) := `value`; the board's own ring
// position becomes value mod the ring length.
ZOLVO_WDAPI_CONTROL void SetCompletedCounter(uint32_t value);
// Reads of board register `reg` return `value` (or what they should again, for nullopt), as
// a board that has gone away reads all ones.
ZOLVO_WDAPI_CONTROL void OverrideRead(uint32_t reg, std::optional<uint32_t> value);
// The next read of board register `reg` alone returns `value` (before any override), as a
// board read just before it completed more buffers.
ZOLVO_WDAPI_CONTROL void OverrideNextRead(uint32_t reg, uint32_t value);
// From the next indirect access on, the port stays busy for `reads` reads of register 6.
ZOLVO_WDAPI_CONTROL void SetIndirectBusy(uint32_t reads);

// ---- Registers, without side effects ----

ZOLVO_WDAPI_CONTROL uint32_t BoardRegister(uint32_t reg);
ZOLVO_WDAPI_CONTROL void SetBoardRegister(uint32_t reg, uint32_t value);
ZOLVO_WDAPI_CONTROL uint16_t FpgaRegister(uint16_t reg);
ZOLVO_WDAPI_CONTROL void SetFpgaRegister(uint16_t reg, uint16_t value);
// Every value written to FPGA register `reg` since the reset, in order.
ZOLVO_WDAPI_CONTROL std::vector<uint16_t> FpgaWrites(uint16_t reg);

// ---- The flash chip, without side effects ----

// Up to `count` words from word address `first` (fewer at the end of the chip), stuck bits
// as they read.
ZOLVO_WDAPI_CONTROL std::vector<uint16_t> FlashWords(uint32_t first, uint32_t count);
ZOLVO_WDAPI_CONTROL void SetFlashWords(uint32_t first, const std::vector<uint16_t>& words);
// The next status reads give `words` in order instead of the chip's own status; with
// `hold_last` the last of them stays for ever (a chip that never gets ready).
ZOLVO_WDAPI_CONTROL void ScriptFlashStatus(std::vector<uint16_t> words, bool hold_last = false);
// The bits of word `address` in `mask` read as in `value`, whatever is programmed or erased.
ZOLVO_WDAPI_CONTROL void StickFlashBits(uint32_t address, uint16_t mask, uint16_t value);

struct FlashCounters {
    uint64_t status_commands = 0;
    uint64_t status_reads = 0;
    uint64_t programs = 0;  // program commands carried out
    uint64_t words_programmed = 0;
    uint64_t chip_erases = 0;
    uint64_t sector_erases = 0;
    uint64_t protocol_errors = 0;
};
ZOLVO_WDAPI_CONTROL FlashCounters FlashCounts();

// ---- Failures ----

enum class Call {
    DRIVER_OPEN,
    DRIVER_CLOSE,
    PCI_SCAN,
    PCI_DEVICE_INFO,
    PCI_DEVICE_OPEN,
    PCI_DEVICE_CLOSE,
    WRITE_ADDR32,
    READ_ADDR32,
    DMA_LOCK,
    DMA_UNLOCK,
    DMA_SYNC_IO,
    DMA_SYNC_CPU,
};
ZOLVO_WDAPI_CONTROL const char* CallName(Call call);

// The `nth` call of `call` from now on (only those on register `reg`, when given) returns
// `status` and does nothing else.
struct CallFault {
    Call call = Call::DRIVER_OPEN;
    uint32_t nth = 1;
    WdcStatus status = WDC_ERR_FAILED;
    std::optional<uint32_t> reg;
};
ZOLVO_WDAPI_CONTROL void InjectFault(const CallFault& fault);

// ---- What happened ----

enum class EventKind {
    CALL,        // an entry point other than a register access; `value` its main argument
    WRITE,       // board register `reg` := `value`
    READ,        // board register `reg` read `value`
    FPGA_WRITE,  // FPGA register `reg` := `value` (when the indirect write completed)
    FPGA_READ,   // FPGA register `reg` read `value`
    FLASH,       // the flash chip carried out `text` ("program", "chip erase", "sector erase")
                 // from word address `reg` over `value` words
    MISUSE,      // something a real board would not survive; `text` says what
};

struct Event {
    EventKind kind = EventKind::CALL;
    uint32_t reg = 0;
    uint64_t value = 0;
    std::string text;  // the entry point of a CALL, the description of a MISUSE
    bool operator==(const Event&) const = default;
};

// Kept in memory up to about a million entries (the file gets them all). ClearEvents forgets
// the misuses too.
ZOLVO_WDAPI_CONTROL std::vector<Event> Events();
// Entries logged since the last ClearEvents, kept or not (cheap: nothing is copied).
ZOLVO_WDAPI_CONTROL uint64_t EventCount();
ZOLVO_WDAPI_CONTROL void ClearEvents();
ZOLVO_WDAPI_CONTROL std::vector<std::string> Misuses();

struct KitCounters {
    bool driver_open = false;
    uint32_t driver_opens = 0;
    uint32_t driver_closes = 0;
    uint32_t open_devices = 0;
    uint32_t locked_buffers = 0;  // locked now
    uint32_t locks = 0;
    uint32_t unlocks = 0;
    uint64_t sync_io = 0;
    uint64_t sync_cpu = 0;
    uint64_t completed_buffers = 0;  // reported complete by the DMA engine
    uint64_t packets_sent = 0;
    uint64_t packets_dropped = 0;
    uint64_t late_buffers = 0;  // the clock fell so far behind that it started over
};
ZOLVO_WDAPI_CONTROL KitCounters Counters();
ZOLVO_WDAPI_CONTROL uint64_t RegisterReads(uint32_t reg);

struct LockedBuffer {
    const uint8_t* user_address = nullptr;
    uint64_t bus_address = 0;
    uint64_t bytes = 0;
};
// The buffers locked now, in the order they were locked.
ZOLVO_WDAPI_CONTROL std::vector<LockedBuffer> LockedBuffers();
// The bus addresses programmed through register 22 since the last write of register 21.
ZOLVO_WDAPI_CONTROL std::vector<uint32_t> RingAddresses();

}  // namespace zolvo::sim::wdapi
