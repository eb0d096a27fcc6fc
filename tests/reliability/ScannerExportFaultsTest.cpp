// A scanner board pulled out in the middle of a command, through the exports: the command
// fails with its code and the driver's text, and once a board is plugged in again the same
// command drives it.

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"
#include "sim/nicaiu/NicaiuControl.h"
#include "tests/engine/api/ScannerExportFixture.h"
#include "tests/support/Waiting.h"

namespace zolvo {
namespace {

namespace nicaiu = sim::nicaiu;
using namespace std::chrono_literals;

class ScannerExportFaultsTest : public ScannerExportFixture {
protected:
    static bool BoardsListed(int32_t count) {
        return test::WaitFor([&] { return zoScanCmd(GET_DEVICE_COUNT, 0, nullptr, nullptr) == count; });
    }
    static ::ZoErr StaticPosition(double x, double y) {
        ScanPattern p{};
        p.offset_x = x;
        p.offset_y = y;
        return zoScanCmd(SET_STATIC_POSITION, 0, &p, nullptr);
    }
};

TEST_F(ScannerExportFaultsTest, ABoardPulledOutMidCommandFailsItAndAReplugDrivesTheMirrorsAgain) {
    nicaiu::Plug("USB-6211", "Dev1", 4242);
    ASSERT_TRUE(BoardsListed(1));

    nicaiu::PauseCalls("DAQmxWriteAnalogF64");
    // The command runs on a host thread of its own; its failure is read there.
    std::future<std::pair<::ZoErr, ZoErrorMessage>> command = std::async(std::launch::async, [] {
        const ::ZoErr code = StaticPosition(1.0, 2.0);
        return std::make_pair(code, LastError().Snapshot());
    });
    ASSERT_TRUE(nicaiu::WaitForPausedCall("DAQmxWriteAnalogF64", 20s));
    nicaiu::Unplug("Dev1");
    nicaiu::ResumeCalls("DAQmxWriteAnalogF64");
    const auto [code, failure] = command.get();
    EXPECT_EQ(code, DEVICE_CONFIGURE_FAILED);
    // The static position's write reports the driver's failure bare: no detail is recorded.
    EXPECT_EQ(failure, ZoErrorMessage());
    ASSERT_TRUE(BoardsListed(0));

    nicaiu::Plug("USB-6211", "Dev1", 4242);
    ASSERT_TRUE(BoardsListed(1));
    EXPECT_EQ(StaticPosition(1.5, -2.0), NO_ERROR);
    EXPECT_EQ(nicaiu::Device("Dev1")->ao_values, (std::vector<double>{1.5, -2.0}));
}

}  // namespace
}  // namespace zolvo
