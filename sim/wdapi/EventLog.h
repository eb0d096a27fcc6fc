#pragma once
// The kit's log: every entry in memory (up to kMemoryEntries; later ones are counted, not
// kept) and, when a file is set, one line per entry appended and flushed as it happens, so a
// log survives a process that ends abruptly. Any thread may append; one mutex covers both.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "sim/wdapi/WdapiControl.h"

namespace zolvo::sim::wdapi {

class EventLog {
public:
    static constexpr size_t kMemoryEntries = 1u << 20;

    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Appends to `path` from now on (none for an empty path); false when it cannot be opened.
    bool SetFile(const std::string& path);

    void Append(Event event);
    void Call(const char* entry_point, uint64_t value) { Append({EventKind::CALL, 0, value, entry_point}); }
    void Misuse(std::string what);
    // A line of its own in the file only (the scenario, say).
    void Note(const std::string& text);

    std::vector<Event> Events() const;
    uint64_t Count() const;
    std::vector<std::string> Misuses() const;
    void Clear();

    // One line of the file.
    static std::string Format(uint64_t sequence, const Event& event);
    // "0x" and upper-case hexadecimal digits.
    static std::string Hex(uint64_t value);

private:
    mutable std::mutex mutex;
    std::vector<Event> events;
    std::vector<std::string> misuses;
    uint64_t sequence = 0;
    uint64_t not_kept = 0;
    std::FILE* file = nullptr;
};

}  // namespace zolvo::sim::wdapi
