/*
 * Checks the error record from three sides: exception types that fix its code, the shared last
 * error under concurrent writers, and the text made for a Win32 error number. The exception and
 * text tests compare results directly, while the concurrency test writes records whose fields can
 * be checked against each other.
 */
#include <gtest/gtest.h>

#include <thread>
#include <type_traits>
#include <vector>

#include "core/LastError.h"
#include "core/Win32ErrorText.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

// Throws T and catches it through the base type, so the returned code can come only from T's
// constructor.
template <class T>
ZoErr CodeOf() {
    try {
        throw T("detail");
    } catch (const ZoErrorMessage& m) {
        EXPECT_EQ(m.detail, "detail");
        EXPECT_EQ(m.native_code, 0);
        return m.code;
    }
}

TEST(ZOception, EachTypeFixesItsCodeAndIsCaughtAsAnErrorMessage) {
    EXPECT_EQ(CodeOf<ZOception::invalid_arguments>(), -10007);
    EXPECT_EQ(CodeOf<ZOception::insufficient_allocation>(), -10006);
    EXPECT_EQ(CodeOf<ZOception::capability_not_supported>(), -10009);
    EXPECT_EQ(CodeOf<ZOception::data_type_not_supported>(), -5047);
    EXPECT_EQ(CodeOf<ZOception::session_handle_invalid>(), -5003);
    EXPECT_EQ(CodeOf<ZOception::data_stale>(), -9997);
    EXPECT_EQ(CodeOf<ZOception::window_not_setup>(), -8016);
    // A handler for std::exception does not catch these errors; callers need one for
    // ZoErrorMessage.
    static_assert(!std::is_base_of_v<std::exception, ZoErrorMessage>);
}

TEST(LastError, ConcurrentWritersNeverLeaveAHalfWrittenRecord) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int k = 1; k <= 4; ++k) {
        writers.emplace_back([k, &stop] {
            // All fields derive from k, so a mix of two writers shows. Writer 2 stores code -2,
            // eighty 'c' characters and native code 2.
            std::string detail(static_cast<size_t>(k) * 40, static_cast<char>('a' + k));
            while (!stop) LastError().Store(ZoErrorMessage(static_cast<ZoErr>(-k), detail, k));
        });
    }
    for (int i = 0; i < 20000; ++i) {
        ZoErrorMessage seen = LastError().Snapshot();
        // The writers store only -1 to -4, so this record is from none of them.
        if (seen.code == NO_ERROR) continue;
        int k = -seen.code;
        ASSERT_EQ(seen.native_code, k);
        ASSERT_EQ(seen.detail, std::string(static_cast<size_t>(k) * 40, static_cast<char>('a' + k)));
    }
    // The writers loop until this is set, so it must come before the joins.
    stop = true;
    for (auto& t : writers) t.join();
}

TEST(Win32ErrorText, PrefixTextAndUnsignedNumber) {
    struct Case {
        uint32_t error;
        const char* suffix;
    } cases[] = {{5, " (5)"}, {0x80000005u, " (2147483653)"}, {0x2FFFFFFFu, " (805306367)"}};
    for (const auto& c : cases) {
        std::string text = GetWin32ErrorText(c.error);
        EXPECT_EQ(text.rfind("Win32: ", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(c.suffix)) << text;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_GT(text.size(), std::string("Win32: ").size() + std::string(c.suffix).size()) << text;
    }
}

}  // namespace
}  // namespace zolvo
