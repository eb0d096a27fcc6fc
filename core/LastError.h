#pragma once
// The one process-wide record of the last failure caught by a guarded call. Host threads
// write it concurrently, so it is guarded by a mutex and readers take a copy; the last
// writer wins.

#include "core/ZoErrorMessage.h"

namespace zolvo {

class LastErrorRecord {
public:
    void Store(ZoErrorMessage record);
    ZoErrorMessage Snapshot() const;
};

// The record itself lives in a function-local static so it exists before any export runs.
LastErrorRecord& LastError();

}  // namespace zolvo
