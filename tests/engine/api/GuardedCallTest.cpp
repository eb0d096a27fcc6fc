/*
 * Runs throwing and non-throwing operations through GuardedCallWithoutHandle and GuardedCall and
 * checks the returned code, the record left in LastError() and the text zoGetErrorString makes of
 * the two. LastError() outlives a call, so the tests either store a known record first or rely on
 * the one an earlier call left. The handle test takes one session through SessionRegistry in a
 * fixed order: handle made, registered, entered, retired.
 */
#include "engine/api/GuardedCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"

namespace zolvo {
namespace {

// The text depends on the last error as well as on the code, so the result changes with the
// guarded call that ran before.
std::string ErrorString(int32_t code) {
    char text[511];
    zoGetErrorString(code, text);
    return text;
}

TEST(GuardedCall, CatchArmsRecordWhatTheyCaught) {
    // Stored before each case: finding it unchanged afterwards shows that the call recorded
    // nothing. It must therefore differ from the records that the throwing cases expect.
    const ZoErrorMessage before(FILE_OPEN_FAILED, "before", 1);
    struct Case {
        const char* name;
        std::function<void()> operation;
        ZoErr returned;
        ZoErrorMessage last_error;
    } cases[] = {
        {"success", [] {}, NO_ERROR, before},
        {"bare code", [] { throw NOT_ALLOWED_DURING_CAPTURE; }, NOT_ALLOWED_DURING_CAPTURE, {}},
        {"error record", [] { throw ZoErrorMessage(FILE_OPEN_FAILED, "x.bin", 7); }, FILE_OPEN_FAILED,
         {FILE_OPEN_FAILED, "x.bin", 7}},
        {"empty detail", [] { throw ZoErrorMessage(BUFFER_BUSY, "", 0); }, BUFFER_BUSY, {BUFFER_BUSY, "", 0}},
        {"invalid_arguments", [] { throw ZOception::invalid_arguments("a"); }, INVALID_ARGUMENTS,
         {INVALID_ARGUMENTS, "a", 0}},
        {"insufficient_allocation", [] { throw ZOception::insufficient_allocation("b"); }, INSUFFICIENT_ALLOCATION,
         {INSUFFICIENT_ALLOCATION, "b", 0}},
        {"capability_not_supported", [] { throw ZOception::capability_not_supported("c"); },
         CAPABILITY_NOT_SUPPORTED, {CAPABILITY_NOT_SUPPORTED, "c", 0}},
        {"data_type_not_supported", [] { throw ZOception::data_type_not_supported("d"); }, DATA_TYPE_NOT_SUPPORTED,
         {DATA_TYPE_NOT_SUPPORTED, "d", 0}},
        {"session_handle_invalid", [] { throw ZOception::session_handle_invalid("e"); }, SESSION_HANDLE_INVALID,
         {SESSION_HANDLE_INVALID, "e", 0}},
        {"data_stale", [] { throw ZOception::data_stale("f"); }, DATA_STALE, {DATA_STALE, "f", 0}},
        {"window_not_setup", [] { throw ZOception::window_not_setup("g"); }, WINDOW_NOT_SETUP,
         {WINDOW_NOT_SETUP, "g", 0}},
        {"bad_alloc", [] { throw std::bad_alloc(); }, UNKNOWN_ERROR, {UNKNOWN_ERROR, std::bad_alloc().what(), 0}},
        {"runtime_error", [] { throw std::runtime_error("disk"); }, UNKNOWN_ERROR, {UNKNOWN_ERROR, "disk", 0}},
        {"not an exception", [] { throw 42; }, UNKNOWN_ERROR, before},
        {"int literal is not a code", [] { throw -5043; }, UNKNOWN_ERROR, before},
    };
    for (auto& c : cases) {
        LastError().Store(before);
        // A code is recognised by its type: the int -5043 ends like 42, as UNKNOWN_ERROR with the
        // record untouched, while a std::exception is recorded with its what() text.
        EXPECT_EQ(GuardedCallWithoutHandle(c.operation), c.returned) << c.name;
        EXPECT_EQ(LastError().Snapshot(), c.last_error) << c.name;
    }
}

TEST(GuardedCall, RefusesNullAndUnknownHandlesBeforeRunningTheOperation) {
    auto session = std::make_shared<int>(0);
    void* const handle_of_session = SessionRegistry::Instance().NewHandle();
    // Before it is registered the handle is unknown, and the object's address is never a handle.
    for (const void* handle : {static_cast<const void*>(nullptr), static_cast<const void*>(handle_of_session),
                               static_cast<const void*>(session.get())}) {
        bool ran = false;
        // Another code goes in first, so the record checked below must come from the refusal
        // itself.
        LastError().Store(ZoErrorMessage(FILE_OPEN_FAILED, "x", 0));
        EXPECT_EQ(GuardedCall(handle, [&] { ran = true; }), SESSION_HANDLE_INVALID);
        EXPECT_FALSE(ran);
        EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(SESSION_HANDLE_INVALID, "", 0));
        EXPECT_EQ(ErrorString(SESSION_HANDLE_INVALID), "Session handle invalid.");
    }
    SessionRegistry::Instance().Register(handle_of_session, session);
    std::weak_ptr<int> watch = session;
    // With the test's own reference gone, the registry keeps the int alive; the operation looks
    // through the weak pointer to see that it still exists while running.
    session.reset();
    bool ran = false;
    EXPECT_EQ(GuardedCall(handle_of_session, [&] { ran = !watch.expired(); }), NO_ERROR);
    EXPECT_TRUE(ran);
    SessionRegistry::Lease stop = SessionRegistry::Instance().Enter(handle_of_session);
    // Whatever Retire returns is dropped at the end of this statement, and the next line expects
    // no owner to be left although the lease is still in scope.
    EXPECT_NE(SessionRegistry::Instance().Retire(stop), nullptr);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(GuardedCall(handle_of_session, [] {}), SESSION_HANDLE_INVALID);
}

TEST(GuardedCall, DetailIsAppendedOnlyToItsOwnCode) {
    GuardedCallWithoutHandle([] { throw ZoErrorMessage(FILE_OPEN_FAILED, "C:/data/scan.bin", 0); });
    EXPECT_EQ(ErrorString(FILE_OPEN_FAILED), "File could not be opened. (C:/data/scan.bin)");
    EXPECT_EQ(ErrorString(FILE_CREATE_FAILED), "Unable to create file(s). Directory not found? Out of disk space? Permissions issue?");

    GuardedCallWithoutHandle([] {});
    // Success keeps the earlier record, so its detail still shows; the bare code thrown next
    // replaces it with a record without detail.
    EXPECT_EQ(ErrorString(FILE_OPEN_FAILED), "File could not be opened. (C:/data/scan.bin)");

    GuardedCallWithoutHandle([] { throw FILE_OPEN_FAILED; });
    EXPECT_EQ(ErrorString(FILE_OPEN_FAILED), "File could not be opened.");

    GuardedCallWithoutHandle([] { throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "image 12", 0); });
    EXPECT_EQ(ErrorString(DATA_NOT_IN_BUFFER), "Requested data not in buffer. (image 12)");
    EXPECT_EQ(ErrorString(NO_ERROR), "No error.");
}

}  // namespace
}  // namespace zolvo
