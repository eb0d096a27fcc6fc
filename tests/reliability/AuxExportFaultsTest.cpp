// The auxiliary digitizer's failures as a host meets them, through the exports: a digitizer
// that stops delivering images while it acquires. The host is told by the imaging status and
// the data rate, the images already taken are still served, and once images come again they
// are taken as before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"
#include "tests/auxdaq/AqSimFixture.h"

namespace zolvo::aqtest {
namespace {

class AuxExportFaultsTest : public AqSimTest {
protected:
    void SetUp() override {
        AqSimTest::SetUp();
        ASSERT_EQ(aqStartSession(&handle, 4.0f), NO_ERROR);
        ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
    }
    void TearDown() override { EXPECT_EQ(zoStopSession(handle), NO_ERROR); }

    uint32_t Imaging() {
        uint32_t imaging = 0, a, b, c, d, e;
        EXPECT_EQ(zoGetStatus(handle, &imaging, &a, &b, &c, &d, &e), NO_ERROR);
        return imaging;
    }
    uint32_t Newest() {
        uint32_t imaging, a, b, newest, c, d;
        EXPECT_EQ(zoGetStatus(handle, &imaging, &a, &b, &newest, &c, &d), NO_ERROR);
        return newest;
    }
    ZoErr Request(int64_t number) {
        RequestPrefs prefs{};
        ImageInfo info{};
        return static_cast<ZoErr>(zoRequestImage(handle, number, prefs, static_cast<uint32_t>(image.size() * 2),
                                                 image.data(), &info));
    }

    SessionHandle handle = nullptr;
    std::vector<uint16_t> image = std::vector<uint16_t>(size_t{kAscans} * kAscanLength);
};

TEST_F(AuxExportFaultsTest, ADigitizerThatStopsDeliveringIsReportedAndTakenAgainWhenItResumes) {
    AqSim_SetFreeRunning(500);
    ASSERT_EQ(zoImagingCntrlPCIe(handle, ZO_IMAGING_LIVE), NO_ERROR) << LastError().Snapshot().detail;
    ASSERT_TRUE(Eventually([&] { return Newest() >= 3 && (Imaging() & ZO_STATUS_LIVE_DATA) != 0; }));

    // Every fetch from now on finds no image, as when the trigger or the laser has gone.
    AqSim_InjectStatus("AqSsoct_FetchImageInt16", AQSIM_ERROR_NO_DATA, 1 << 30);
    ASSERT_TRUE(Eventually([&] { return (Imaging() & ZO_STATUS_LIVE_DATA) == 0; }));
    const uint32_t newest = Newest();
    EXPECT_TRUE(WaitForCall("AqSsoct_FetchImageInt16", AqSimLog_CountOf("AqSsoct_FetchImageInt16") + 20));
    EXPECT_EQ(Newest(), newest) << "nothing was filed from fetches that found no image";
    EXPECT_EQ(Request(newest), NO_ERROR);
    EXPECT_EQ(Request(newest + 1), DATA_NOT_IN_BUFFER);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(DATA_NOT_IN_BUFFER, "Requested image has not been acquired."));

    AqSim_InjectStatus("AqSsoct_FetchImageInt16", 0, 0);
    ASSERT_TRUE(Eventually([&] { return Newest() >= newest + 3 && (Imaging() & ZO_STATUS_LIVE_DATA) != 0; }));
    EXPECT_EQ(Request(0), NO_ERROR);
    EXPECT_EQ(zoImagingCntrlPCIe(handle, ZO_IMAGING_OFF), NO_ERROR);
}

}  // namespace
}  // namespace zolvo::aqtest
