// The simulated VISA library and the call log it shares with the simulated digitizer driver.

#include "sim/aqvisa/AqVisaSim.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Keeps a list of resource names, the open managers and find lists, and a call log in one
// process-wide VisaState behind a single mutex. A search copies the matching names into a list of
// its own, which viFindNext then walks one name per call. The VISA functions log through
// AqSimLog_Append, which takes the same mutex, so they must do so while not holding it. The log
// keeps call records and per-function counts separately, and each append wakes the threads in
// AqSimLog_WaitFor.
constexpr size_t kKeptCalls = 100000;
constexpr size_t kDescriptionBytes = 256;

// A snapshot taken by viFindRsrc: changing the resources later does not alter a list that is
// already open.
struct FindList {
    std::vector<std::string> matches;
    size_t next = 1;  // the first match went out with viFindRsrc
};

struct VisaState {
    std::mutex mutex;
    // Signalled after each append. AqSimLog_WaitFor sleeps on it together with `mutex`.
    std::condition_variable logged;
    std::vector<std::string> resources{"PXI3::0::0::INSTR"};
    bool clobber_on_failure = false;
    // Managers and lists draw from this one counter, so an id cannot name one of each.
    // AqSimVisa_Reset does not rewind it, so an id from before a reset is not handed out again
    // straight after.
    uint32_t next_id = 0x100;
    std::set<uint32_t> managers;
    std::map<uint32_t, FindList> lists;
    std::vector<AqSimCall> calls;
    // Kept apart from `calls`, so counts stay exact when logging is off or the record limit is
    // reached.
    std::map<std::string, int64_t> counts;
    bool logging = true;
};

VisaState& State() {
    // Built on first use, which C++ guarantees happens once even when several threads arrive
    // together.
    static VisaState state;
    return state;
}

// '?' matches one character, '*' any run (also none).
bool GlobMatch(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    // Tries the empty run first, then lets '*' swallow one more character. For "PXI?*INSTR"
    // against "PXI3::0::0::INSTR", '?' takes the 3 and '*' grows until it covers "::0::0::".
    if (*pattern == '*') return GlobMatch(pattern + 1, text) || (*text != '\0' && GlobMatch(pattern, text + 1));
    if (*text == '\0') return false;
    return (*pattern == '?' || *pattern == *text) && GlobMatch(pattern + 1, text + 1);
}

void CopyDescription(char* description, const std::string& name) {
    // Cuts a longer name to 255 characters, so the caller's buffer is always terminated.
    std::snprintf(description, kDescriptionBytes, "%s", name.c_str());
}

// Null is logged without quotes, which keeps it apart from the string "null".
std::string Quoted(const char* text) {
    if (!text) return "null";
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    return quoted;
}

// Must not be called with the state's mutex held: AqSimLog_Append locks it, and a std::mutex
// cannot be locked twice by one thread.
void Log(const char* function, const std::string& arguments) { AqSimLog_Append(function, arguments.c_str(), 0); }

void CopyField(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text ? text : ""); }

}  // namespace

extern "C" {

AQSIM_API int32_t viOpenDefaultRM(uint32_t* manager) {
    // Logged before the arguments are checked, so refused calls appear in the log too.
    Log("viOpenDefaultRM", "");
    if (!manager) return AQSIM_VISA_NULL_ARGUMENT;
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    *manager = s.next_id++;
    s.managers.insert(*manager);
    return AQSIM_VISA_SUCCESS;
}

AQSIM_API int32_t viFindRsrc(uint32_t manager, const char* expression, uint32_t* list, uint32_t* count,
                             char description[256]) {
    Log("viFindRsrc", Quoted(expression));
    if (!expression || !list || !count || !description) return AQSIM_VISA_NULL_ARGUMENT;
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.managers.count(manager)) return AQSIM_VISA_INVALID_OBJECT;
    FindList found;
    for (const std::string& name : s.resources)
        if (GlobMatch(expression, name.c_str())) found.matches.push_back(name);
    *count = static_cast<uint32_t>(found.matches.size());
    // The count has already been written as 0 here. No list is created, so the caller has nothing
    // to close.
    if (found.matches.empty()) return AQSIM_VISA_NOT_FOUND;
    CopyDescription(description, found.matches.front());
    *list = s.next_id++;
    s.lists.emplace(*list, std::move(found));
    return AQSIM_VISA_SUCCESS;
}

AQSIM_API int32_t viFindNext(uint32_t list, char description[256]) {
    Log("viFindNext", "");
    if (!description) return AQSIM_VISA_NULL_ARGUMENT;
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    auto it = s.lists.find(list);
    if (it == s.lists.end()) return AQSIM_VISA_INVALID_OBJECT;
    FindList& found = it->second;
    // `next` starts at 1, so a list with one match is exhausted on the first call. With three
    // matches, two calls succeed and the third ends here.
    if (found.next >= found.matches.size()) {
        // Fills all 256 bytes and leaves no terminator, so a caller that uses the buffer after a
        // failure shows up.
        if (s.clobber_on_failure) std::memset(description, '#', kDescriptionBytes);
        return AQSIM_VISA_NOT_FOUND;
    }
    CopyDescription(description, found.matches[found.next++]);
    return AQSIM_VISA_SUCCESS;
}

AQSIM_API int32_t viClose(uint32_t object) {
    VisaState& s = State();
    const char* kind = "unknown";
    {
        std::lock_guard lock(s.mutex);
        // erase returns how many entries it removed, so it tests and closes in one step under the
        // lock. Closing the same id twice gives "unknown" the second time.
        if (s.lists.erase(object) != 0)
            kind = "list";
        else if (s.managers.erase(object) != 0)
            kind = "manager";
    }
    // Logged as what was closed: object ids differ from run to run.
    Log("viClose", kind);
    return std::strcmp(kind, "unknown") == 0 ? AQSIM_VISA_INVALID_OBJECT : AQSIM_VISA_SUCCESS;
}

AQSIM_API void AqSimVisa_Reset(void) {
    VisaState& s = State();
    {
        std::lock_guard lock(s.mutex);
        s.resources = {"PXI3::0::0::INSTR"};
        s.clobber_on_failure = false;
        s.managers.clear();
        s.lists.clear();
        s.logging = true;
    }
    // Called after the block above has released the mutex, because AqSimLog_Clear locks it again.
    AqSimLog_Clear();
}

AQSIM_API void AqSimVisa_SetResources(const char* names) {
    std::vector<std::string> resources;
    // Null is read as an empty list. Blank lines are dropped, so "A\n\nB" gives two resources.
    std::istringstream lines(names ? names : "");
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) resources.push_back(line);
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    s.resources = std::move(resources);
}

AQSIM_API int32_t AqSimVisa_HasResource(const char* name) {
    if (!name) return 0;
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    for (const std::string& resource : s.resources)
        if (resource == name) return 1;
    return 0;
}

AQSIM_API void AqSimVisa_SetClobberOnFailure(int32_t on) {
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    s.clobber_on_failure = on != 0;
}

AQSIM_API int32_t AqSimVisa_OpenObjects(void) {
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    return static_cast<int32_t>(s.managers.size() + s.lists.size());
}

AQSIM_API void AqSimLog_Append(const char* function, const char* arguments, uint32_t session) {
    VisaState& s = State();
    {
        std::lock_guard lock(s.mutex);
        // Counted before the check on logging and the limit. A null function name is counted under
        // "".
        ++s.counts[function ? function : ""];
        if (s.logging && s.calls.size() < kKeptCalls) {
            AqSimCall call{};
            CopyField(call.function, sizeof call.function, function);
            CopyField(call.arguments, sizeof call.arguments, arguments);
            call.session = session;
            // The kernel's thread id, fetched by a direct system call in the thread that made the
            // logged call.
            call.thread = static_cast<int64_t>(syscall(SYS_gettid));
            s.calls.push_back(call);
        }
    }
    // Wakes every waiter, since each may be waiting for a different function or count.
    s.logged.notify_all();
}

AQSIM_API int64_t AqSimLog_Count(void) {
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    return static_cast<int64_t>(s.calls.size());
}

AQSIM_API int64_t AqSimLog_CountOf(const char* function) {
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    auto it = s.counts.find(function ? function : "");
    return it == s.counts.end() ? 0 : it->second;
}

AQSIM_API int32_t AqSimLog_Get(int64_t index, AqSimCall* call) {
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    if (!call || index < 0 || static_cast<size_t>(index) >= s.calls.size()) return -1;
    *call = s.calls[static_cast<size_t>(index)];
    return 0;
}

AQSIM_API void AqSimLog_Clear(void) {
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
    // Dropping the counts also restarts what AqSimLog_WaitFor measures: calls made before the
    // clear no longer help to reach its target.
    s.counts.clear();
}

AQSIM_API int32_t AqSimLog_WaitFor(const char* function, int64_t count, int32_t timeout_ms) {
    VisaState& s = State();
    const std::string name = function ? function : "";
    std::unique_lock lock(s.mutex);
    // The condition is checked before sleeping and after each wake-up, so calls logged before the
    // wait began count as well, and a wake-up for another function just goes back to waiting.
    return s.logged.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        auto it = s.counts.find(name);
        return it != s.counts.end() && it->second >= count;
    }) ? 1 : 0;
}

AQSIM_API void AqSimLog_SetEnabled(int32_t on) {
    VisaState& s = State();
    std::lock_guard lock(s.mutex);
    s.logging = on != 0;
}

}  // extern "C"
