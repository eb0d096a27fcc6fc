#pragma once
// GoogleTest side of the namespace harness: a fixture that gives each test its own DAQ link
// (skipped with the reason where namespaces cannot be made) and a runner for test bodies
// that must run inside a namespace.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/NetnsHarness.h"

namespace zolvo::test {

// Runs `body` in a child inside `where`. The child prints its own GoogleTest failures; any
// of them, or an abnormal end, fails the result.
inline ::testing::AssertionResult RunTestInChild(const TestNamespace& where, const std::function<void()>& body) {
    const int status = where.RunInChild([&] {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the child in " << where.Name() << " exited with " << status
                                         << "; its failures are printed above";
}

class DaqLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            link = std::make_unique<DaqLink>();
        } catch (const NetnsUnavailable& why) {
            GTEST_SKIP() << "no DAQ test link: " << why.what();
        }
    }

    std::unique_ptr<DaqLink> link;
};

}  // namespace zolvo::test
