#include "core/LastError.h"

#include <mutex>

namespace zolvo {

namespace {

struct Guarded {
    std::mutex mutex;
    ZoErrorMessage record;
};

Guarded& State() {
    // Never destroyed: host threads may still fail calls while another thread runs exit().
    static Guarded* const state = new Guarded;
    return *state;
}

}  // namespace

void LastErrorRecord::Store(ZoErrorMessage record) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.record = std::move(record);
}

ZoErrorMessage LastErrorRecord::Snapshot() const {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.record;
}

LastErrorRecord& LastError() {
    static LastErrorRecord record;
    return record;
}

}  // namespace zolvo
