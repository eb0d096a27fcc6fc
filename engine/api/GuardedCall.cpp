#include "engine/api/GuardedCall.h"

#include "core/LastError.h"

namespace zolvo {

namespace {

// Copying a detail can itself run out of memory; the code still goes back then.
void StoreQuietly(const ZoErrorMessage& record) noexcept {
    try {
        LastError().Store(record);
    } catch (...) {
    }
}

}  // namespace

ZoErr RecordCurrentException() noexcept {
    try {
        throw;
    } catch (ZoErr code) {
        StoreQuietly(ZoErrorMessage());
        return code;
    } catch (const ZoErrorMessage& message) {
        StoreQuietly(message);
        return message.code;
    } catch (const std::exception& error) {
        try {
            StoreQuietly(ZoErrorMessage(UNKNOWN_ERROR, error.what(), 0));
        } catch (...) {
        }
        return UNKNOWN_ERROR;
    } catch (...) {
        return UNKNOWN_ERROR;
    }
}

}  // namespace zolvo
