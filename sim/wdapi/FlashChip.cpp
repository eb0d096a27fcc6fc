/*
 * Simulates a flash chip as a state machine fed by write cycles. Write dispatches on the current
 * step: Command starts a sequence, the buffer steps collect words in loaded, and Program or Erase
 * changes the cells and switches to status mode. Read then answers from StatusRead until a new
 * sequence or Reset leaves that mode. A cycle that does not fit ends in ProtocolError, which drops
 * the sequence and leaves an error status to be polled.
 */
#include "sim/wdapi/FlashChip.h"

#include <algorithm>

namespace zolvo::sim::wdapi {

namespace {

constexpr uint16_t CMD_STATUS = 0x70;
constexpr uint16_t CMD_WRITE_BUFFER = 0x25;
constexpr uint16_t CMD_PROGRAM = 0x29;
constexpr uint16_t CMD_ERASE_SETUP = 0x80;
constexpr uint16_t CMD_CHIP_ERASE = 0x10;
constexpr uint16_t CMD_SECTOR_ERASE = 0x30;
constexpr uint32_t UNLOCK_1 = 0x555;
constexpr uint32_t UNLOCK_2 = 0x2AA;

constexpr auto Hex = &EventLog::Hex;

}  // namespace

void FlashChip::PowerOn(const BoardConfig& config) {
    cells.assign(config.flash_words, config.flash_fill);
    program_busy_reads = config.flash_program_busy_reads;
    erase_busy_reads = config.flash_erase_busy_reads;
    step = Step::IDLE;
    loaded.clear();
    status_mode = false;
    busy_left = 0;
    status = kReady;
    script.clear();
    hold_last = false;
    stuck.clear();
    counters = {};
}

void FlashChip::Write(uint32_t address, uint16_t data) {
    // This check covers all steps, so Program can index the cells with the loaded addresses
    // without checking them again.
    if (address >= cells.size())
        return ProtocolError("write cycle at word address " + Hex(address) + ", beyond the chip of " +
                             std::to_string(cells.size()) + " words");
    switch (step) {
        case Step::IDLE:
            return Command(address, data);
        case Step::BUFFER_COUNT:
            if (address != (region | UNLOCK_2) || data >= kBufferWords)
                return ProtocolError("word count " + Hex(data) + " at " + Hex(address) + " after a write to buffer at " +
                                     Hex(region | UNLOCK_1));
            // The count arrives less one: 0x1F announces 32 words and 0 announces one, so expected
            // is at least 1 and Program finds loaded filled.
            expected = uint32_t{data} + 1;
            step = Step::BUFFER_DATA;
            return;
        case Step::BUFFER_DATA:
            if (Region(address) != region)
                return ProtocolError("buffer word at " + Hex(address) + " outside the region " + Hex(region) +
                                     " of its write to buffer");
            // An address sent twice is stored twice, and Program then ANDs both words into the
            // cell.
            loaded.emplace_back(address, data);
            if (loaded.size() == expected) step = Step::BUFFER_CONFIRM;
            return;
        case Step::BUFFER_CONFIRM:
            if (data != CMD_PROGRAM || address != (region | UNLOCK_1))
                return ProtocolError(Hex(data) + " at " + Hex(address) + " where the program command was due at " +
                                     Hex(region | UNLOCK_1));
            return Program();
        case Step::ERASE_SETUP:
            // A set-up is good for one cycle, whatever that cycle turns out to be.
            step = Step::IDLE;
            if (data == CMD_CHIP_ERASE && address == (region | UNLOCK_2)) return Erase(0, uint32_t(cells.size()), "chip erase");
            if (data == CMD_SECTOR_ERASE) {
                const uint32_t first = address & ~(kSectorWords - 1);
                // A last sector cut short by the end of the chip is erased up to that end. With
                // 0xC000 words, an erase at 0x9ABC starts at 0x8000 and covers 0x4000 words.
                return Erase(first, std::min<uint32_t>(kSectorWords, uint32_t(cells.size()) - first), "sector erase");
            }
            return ProtocolError(Hex(data) + " at " + Hex(address) + " after an erase set-up at " + Hex(region | UNLOCK_1));
    }
}

void FlashChip::Command(uint32_t address, uint16_t data) {
    // The offset within the region decides: 0x8555 is offset 0x555 of region 0x8000, so it counts
    // as the first unlock address there.
    const bool first_unlock = Unlock(address) == UNLOCK_1;
    // The status word and the busy count are left alone, so a program error can still be read
    // after this command.
    if (data == CMD_STATUS && first_unlock) {
        status_mode = true;
        ++counters.status_commands;
        return;
    }
    if ((data == CMD_WRITE_BUFFER || data == CMD_ERASE_SETUP) && first_unlock) {
        // The later cycles of the sequence are checked against this region.
        region = Region(address);
        status_mode = false;
        status = kReady;
        loaded.clear();
        step = data == CMD_WRITE_BUFFER ? Step::BUFFER_COUNT : Step::ERASE_SETUP;
        return;
    }
    ProtocolError("command " + Hex(data) + " at word address " + Hex(address));
}

void FlashChip::Program() {
    // With 0xFF0F in the cell, writing 0x0FFF leaves 0x0F0F.
    for (const auto& [address, word] : loaded) cells[address] &= word;
    // Logged before loaded is cleared; the address is that of the first word sent, which need not
    // be the lowest.
    log.Append({EventKind::FLASH, loaded.front().first, loaded.size(), "program"});
    ++counters.programs;
    counters.words_programmed += loaded.size();
    loaded.clear();
    step = Step::IDLE;
    status_mode = true;
    Busy(program_busy_reads);
}

void FlashChip::Erase(uint32_t first, uint32_t count, const char* what) {
    std::fill_n(cells.begin() + first, count, uint16_t{0xFFFF});
    log.Append({EventKind::FLASH, first, count, what});
    ++(first == 0 && count == cells.size() ? counters.chip_erases : counters.sector_erases);
    status_mode = true;
    Busy(erase_busy_reads);
}

// Busy time is counted in status reads, not in time: 2 gives 0x00, 0x00, then 0x80.
void FlashChip::Busy(uint32_t reads) {
    busy_left = reads;
    status = kReady;
}

uint16_t FlashChip::Read(uint32_t address) {
    if (status_mode) return StatusRead();
    return ReadArray(address);
}

uint16_t FlashChip::StatusRead() {
    ++counters.status_reads;
    // The busy count stands still while the script answers. With 0x00, 0x80 scripted, the second
    // word repeats for good if held; otherwise the chip's own status follows it.
    if (!script.empty()) {
        const uint16_t word = script.front();
        if (script.size() > 1 || !hold_last) script.pop_front();
        return word;
    }
    if (busy_left > 0) {
        --busy_left;
        return 0;
    }
    return status;
}

uint16_t FlashChip::ReadArray(uint32_t address) {
    if (address >= cells.size()) {
        ProtocolError("read of word address " + Hex(address) + ", beyond the chip of " + std::to_string(cells.size()) +
                      " words");
        // The caller gets the value of an erased word, and the chip is in status mode from here
        // on.
        return 0xFFFF;
    }
    return Cell(address);
}

uint16_t FlashChip::Cell(uint32_t address) const {
    const auto found = stuck.find(address);
    if (found == stuck.end()) return cells[address];
    const auto [mask, value] = found->second;
    // Stuck bits are laid over the cell on reading and the cell keeps its own value: 0xFFFF with
    // mask 0x00F0 and value 0x0050 reads 0xFF5F.
    return static_cast<uint16_t>((cells[address] & ~mask) | (value & mask));
}

void FlashChip::Reset() {
    step = Step::IDLE;
    loaded.clear();
    status_mode = false;
    status = kReady;
}

// The error status lasts until a new write-to-buffer or erase set-up, Reset or PowerOn sets it
// back to ready.
void FlashChip::ProtocolError(const std::string& what) {
    log.Misuse("flash protocol: " + what);
    ++counters.protocol_errors;
    step = Step::IDLE;
    loaded.clear();
    status_mode = true;
    busy_left = 0;
    status = kReady | kProgramError;
}

std::vector<uint16_t> FlashChip::Contents(uint32_t first, uint32_t count) const {
    std::vector<uint16_t> words;
    // The sum is taken in 64 bits, so a range near the top of the 32-bit addresses does not wrap;
    // words beyond the chip are left out.
    for (uint64_t a = first; a < uint64_t{first} + count && a < cells.size(); ++a)
        words.push_back(Cell(static_cast<uint32_t>(a)));
    return words;
}

void FlashChip::SetContents(uint32_t first, const std::vector<uint16_t>& words) {
    // Words replace the cells outright, so bits may go from 0 to 1 here, and neither the log nor
    // the counters show it.
    for (size_t i = 0; i < words.size() && uint64_t{first} + i < cells.size(); ++i) cells[first + i] = words[i];
}

void FlashChip::ScriptStatus(std::vector<uint16_t> words, bool hold) {
    // An empty list ends a script that is still running.
    script.assign(words.begin(), words.end());
    hold_last = hold;
}

void FlashChip::StickBits(uint32_t address, uint16_t mask, uint16_t value) { stuck[address] = {mask, value}; }

}  // namespace zolvo::sim::wdapi
