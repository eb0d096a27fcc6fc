#pragma once
// The NOR flash memory behind the board's CPLD, which holds the FPGA's configuration: an array
// of 16-bit words reached by write cycles (commands and data) and read cycles, as the CPLD
// makes them from its registers (Cpld.h).
//
// Its command decoder takes, at the unlock addresses of the 16K-word region that holds the
// target (region | 0x555, region | 0x2AA):
//   0x70 at region|0x555                          status mode: read cycles give the status word
//   0x25 at U|0x555, n-1 at U|0x2AA (n <= 32),
//     n data cycles inside region U, 0x29 at U|0x555  program the n words
//   0x80 at region|0x555, then 0x10 at region|0x2AA   erase the chip
//   0x80 at region|0x555, then 0x30 at an address   erase the 64 KiB sector that holds it
// Programming is NOR programming: a word becomes the AND of what it held and what is
// written, so bits only go from 1 to 0 and only an erase brings them back. Programming and
// erasing keep the chip busy for a set number of status reads (status 0x00), then it reports
// ready (0x80). Anything else is a protocol error: the sequence is dropped, the status shows
// ready with the program error bit (0x90) and the log reports misuse. A burst read of the CPLD
// reads the array whatever the mode.
//
// Tests script the status words (scripts replace the chip's own status while they last) and
// stick bits of a word at a value that programming and erasing cannot change. The caller
// serialises every call (the kit's mutex).

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/wdapi/EventLog.h"
#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

class FlashChip {
public:
    static constexpr uint32_t kRegionWords = 0x4000;  // the unlock addresses repeat every 16K words
    static constexpr uint32_t kSectorWords = 0x8000;  // 64 KiB
    static constexpr uint32_t kBufferWords = 32;      // the most one program command takes
    static constexpr uint16_t kReady = 0x80;
    static constexpr uint16_t kProgramError = 0x10;

    explicit FlashChip(EventLog& log) : log(log) {}

    void PowerOn(const BoardConfig& config);

    // One write cycle: a command, or a word of the data a program command takes.
    void Write(uint32_t address, uint16_t data);
    // One read cycle: the status in status mode, else the word at `address`.
    uint16_t Read(uint32_t address);
    // The word at `address`, whatever the mode (the CPLD's burst read).
    uint16_t ReadArray(uint32_t address);
    // The CPLD's interface reset: a sequence begun is dropped, a program error cleared and the
    // chip reads its array again. An erase under way goes on.
    void Reset();

    // ---- Control ----
    std::vector<uint16_t> Contents(uint32_t first, uint32_t count) const;
    void SetContents(uint32_t first, const std::vector<uint16_t>& words);
    void ScriptStatus(std::vector<uint16_t> words, bool hold_last);
    void StickBits(uint32_t address, uint16_t mask, uint16_t value);
    FlashCounters Counters() const { return counters; }

private:
    enum class Step { IDLE, BUFFER_COUNT, BUFFER_DATA, BUFFER_CONFIRM, ERASE_SETUP };

    static uint32_t Region(uint32_t address) { return address & ~(kRegionWords - 1); }
    static uint32_t Unlock(uint32_t address) { return address & (kRegionWords - 1); }

    void Command(uint32_t address, uint16_t data);
    void Program();
    void Erase(uint32_t first, uint32_t count, const char* what);
    void Busy(uint32_t reads);
    uint16_t StatusRead();
    uint16_t Cell(uint32_t address) const;
    void ProtocolError(const std::string& what);

    EventLog& log;
    std::vector<uint16_t> cells;
    uint32_t program_busy_reads = 0;
    uint32_t erase_busy_reads = 0;

    Step step = Step::IDLE;
    uint32_t region = 0;  // of the command sequence under way
    uint32_t expected = 0;
    std::vector<std::pair<uint32_t, uint16_t>> loaded;
    bool status_mode = false;
    uint32_t busy_left = 0;
    uint16_t status = kReady;

    std::deque<uint16_t> script;
    bool hold_last = false;
    std::map<uint32_t, std::pair<uint16_t, uint16_t>> stuck;  // address -> mask, value
    FlashCounters counters;
};

}  // namespace zolvo::sim::wdapi
