// Sessions started and stopped again and again, each with a live capture, a display window and
// a background export running when it stops: after a warm-up the process holds what it held
// before, on either capture path. A short run here; session_cycles runs the long one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/display/PrivateXServer.h"
#include "tests/reliability/SessionCycles.h"
#include "tests/support/NetnsTest.h"

namespace zolvo::test {
namespace {

constexpr uint32_t kWarmup = 5;
constexpr uint32_t kCycles = 50;
// Heap the allocator and the GL stack may still hold in caches that refill as they are used
// (thread caches, the first and last cycle's timing), a few KiB a cycle: a session leaking
// anything it allocates per cycle (a window's textures, a capture's ring, an image) shows far
// beyond this.
constexpr uint64_t kHeapSlack = 192 * 1024 + kCycles * 8 * 1024;
constexpr uint64_t kResidentSlack = 16 * 1024 * 1024;
// Resident memory is held to the figure after this many cycles instead: on a loaded machine
// the allocator and the GL stack take their share once (about 10 MiB more, at once) some cycles
// after the warm-up, while what a cycle leaks goes on growing in the cycles after it.
constexpr uint32_t kResidentSettled = 20;

// The windows go to an X server of the test's own, so that the clients and resources it holds
// are this process's alone.
class SessionCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.Name().empty()) << "Xvfb could not be started";
        setenv("DISPLAY", server.Name().c_str(), 1);
        SteadyAllocator();
        folder = std::filesystem::temp_directory_path() / ("zolvo-cycles-" + std::to_string(getpid()));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Runs the cycles and checks that the process came back to where it was after the warm-up.
    void CyclesLeaveNothingBehind(CapturePath path, const DaqLink* link) {
        XServerProbe probe;
        ASSERT_TRUE(probe.Usable()) << "the X server has no X-Resource extension";
        CyclePlan plan;
        plan.path = path;
        plan.link = link;
        plan.warmup = kWarmup;
        plan.cycles = kCycles;
        plan.sample_every = 10;
        plan.export_folder = folder;
        plan.probe = &probe;
        ProcessFigures settled{};
        plan.on_sample = [&](uint32_t done, const ProcessFigures& now) {
            if (done == kResidentSettled) settled = now;
        };
        CycleFigures figures;
        try {
            figures = RunSessionCycles(plan);
        } catch (const CycleFailure& failure) {
            FAIL() << failure.what();
        }
        const ProcessFigures& start = figures.start;
        const ProcessFigures& end = figures.end;
        SCOPED_TRACE("after the warm-up: " + Describe(start) + "; at the end: " + Describe(end));
        EXPECT_EQ(figures.images_requested, kWarmup + kCycles);
        EXPECT_EQ(end.threads, start.threads);
        EXPECT_EQ(end.descriptors, start.descriptors);
        ASSERT_TRUE(end.x.known);
        EXPECT_EQ(end.x.clients, start.x.clients);
        EXPECT_EQ(end.x.resources, start.x.resources);
        EXPECT_EQ(end.x.pixmap_bytes, start.x.pixmap_bytes);
        EXPECT_LE(end.heap_bytes, start.heap_bytes + kHeapSlack);
        // The sanitizer's quarantine holds freed memory resident on purpose.
        if (!SanitizedHeap()) {
            ASSERT_NE(settled.resident_bytes, 0u) << "no sample after cycle " << kResidentSettled;
            EXPECT_LE(end.resident_bytes, settled.resident_bytes + kResidentSlack)
                << "after cycle " << kResidentSettled << ": " << Describe(settled);
        }
    }

    display_test::PrivateXServer server;
    std::filesystem::path folder;
};

TEST_F(SessionCycleTest, OnThePCIeBoardSessionsLeaveNothingBehind) { CyclesLeaveNothingBehind(CapturePath::PCIE, nullptr); }

TEST_F(SessionCycleTest, OnEthernetSessionsLeaveNothingBehind) {
    std::unique_ptr<DaqLink> link;
    try {
        link = std::make_unique<DaqLink>();
    } catch (const NetnsUnavailable& why) {
        GTEST_SKIP() << "no DAQ test link: " << why.what();
    }
    EXPECT_TRUE(RunTestInChild(link->Capture(), [&] { CyclesLeaveNothingBehind(CapturePath::ETHERNET, link.get()); }));
}

}  // namespace
}  // namespace zolvo::test
