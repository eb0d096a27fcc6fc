/*
 * Turns events into entries in memory and, while a file is set, numbered text lines. Append does
 * both under the one mutex; Call and Misuse go through it, while Note writes to the file alone.
 * Format and Hex touch no members, so Append can use them with the mutex held.
 */
#include "sim/wdapi/EventLog.h"

#include <cinttypes>

#include "sim/wdapi/BoardRegisterMap.h"

namespace zolvo::sim::wdapi {

std::string EventLog::Hex(uint64_t value) {
    // The longest text is "0x", 16 digits and the terminator, 19 characters; 255 gives "0xFF".
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

namespace {

std::string RegisterText(uint32_t reg) {
    std::string text = "reg " + std::to_string(reg);
    if (const char* name = RegisterName(reg)) text += std::string(" (") + name + ")";
    return text;
}

}  // namespace

EventLog::~EventLog() {
    if (file) std::fclose(file);
}

bool EventLog::SetFile(const std::string& path) {
    std::lock_guard lock(mutex);
    // The old file is closed before the new one is opened, so after a failed open entries go to
    // memory alone.
    if (file) std::fclose(file);
    file = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
    return path.empty() || file != nullptr;
}

std::string EventLog::Format(uint64_t sequence, const Event& event) {
    std::string line = std::to_string(sequence) + " ";
    switch (event.kind) {
        case EventKind::CALL:
            return line + event.text + " " + Hex(event.value);
        case EventKind::WRITE:
            return line + "write " + RegisterText(event.reg) + " := " + Hex(event.value);
        case EventKind::READ:
            return line + "read " + RegisterText(event.reg) + " = " + Hex(event.value);
        case EventKind::FPGA_WRITE:
            return line + "fpga write " + std::to_string(event.reg) + " := " + Hex(event.value);
        case EventKind::FPGA_READ:
            return line + "fpga read " + std::to_string(event.reg) + " = " + Hex(event.value);
        case EventKind::FLASH:
            // Here reg carries the first word address and value the word count: entry 7 for 32
            // words at 0x8000 reads "7 flash program of 32 words from 0x8000".
            return line + "flash " + event.text + " of " + std::to_string(event.value) + " words from " + Hex(event.reg);
        case EventKind::MISUSE:
            return line + "MISUSE " + event.text;
    }
    return line;
}

void EventLog::Append(Event event) {
    std::lock_guard lock(mutex);
    ++sequence;
    if (file) {
        const std::string line = Format(sequence, event) + "\n";
        std::fputs(line.c_str(), file);
        std::fflush(file);
    }
    // Misuse texts are kept even once the entry list is full. This copy must come before the move
    // below, which empties the event's text.
    if (event.kind == EventKind::MISUSE) misuses.push_back(event.text);
    if (events.size() < kMemoryEntries)
        events.push_back(std::move(event));
    else
        ++not_kept;
}

// Takes no lock itself: Append locks the mutex, which is not recursive.
void EventLog::Misuse(std::string what) { Append({EventKind::MISUSE, 0, 0, std::move(what)}); }

void EventLog::Note(const std::string& text) {
    std::lock_guard lock(mutex);
    if (!file) return;
    std::fputs(("# " + text + "\n").c_str(), file);
    std::fflush(file);
}

std::vector<Event> EventLog::Events() const {
    std::lock_guard lock(mutex);
    return events;
}

uint64_t EventLog::Count() const {
    std::lock_guard lock(mutex);
    // Entries beyond the memory limit are included, so the total since the last Clear stays exact.
    return events.size() + not_kept;
}

std::vector<std::string> EventLog::Misuses() const {
    std::lock_guard lock(mutex);
    return misuses;
}

// The sequence number and the file carry on: after a Clear the next line continues the numbering
// although Count starts again from 0.
void EventLog::Clear() {
    std::lock_guard lock(mutex);
    events.clear();
    misuses.clear();
    not_kept = 0;
}

}  // namespace zolvo::sim::wdapi
