// Auxiliary digitizer sessions through the exports: start, interface selection, status and
// images, aqSetImageWidth, stop. The device-control exports are not there yet; imaging is
// switched through the session's device as they will do.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/LastError.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ImageBuffer.h"
#include "engine/capture/PCIeDevice.h"
#include "tests/auxdaq/AqSimFixture.h"
#include "tests/support/ProcessThreads.h"

namespace zolvo::aqtest {
namespace {

// Drives the exported session functions against the simulated digitizer and checks both their
// return codes and the driver calls they cause. The fixture starts a session around each of its
// tests. A test then selects the PCIe interface, sets the simulator's pace, switches imaging on
// through the device behind the handle, and polls, because images arrive on another thread. The
// pace has to be set before imaging starts. Expected samples follow one formula, (image * 31 +
// A-scan * 7 + sample) & 0x7FFF, so a wrong image, line or offset shows up as a wrong number.
const std::string kNoInterface =
    "No capture interfaces are setup. Session supports only loading of previously saved data.";

std::string Message(SessionHandle handle) {
    char text[255];
    EXPECT_EQ(zoGetMessage(handle, text), NO_ERROR);
    std::string message = text;
    // Without TurboJPEG the session says so after its text.
    const std::string note = " JPEG decompression disabled.";
    // The strict comparison leaves a message alone that is no longer than the note. Stripping the
    // note lets the tests compare one text whether or not the build has TurboJPEG.
    if (message.size() > note.size() && message.compare(message.size() - note.size(), note.size(), note) == 0)
        message.resize(message.size() - note.size());
    return message;
}

int32_t Selected(SessionHandle handle) {
    int32_t selected = -1;
    EXPECT_EQ(zoGetSelectedInterface(handle, &selected), NO_ERROR);
    return selected;
}

class AqSessionTest : public AqSimTest {
protected:
    // The base class goes first: it resets the simulator and writes the data files, which have to
    // be in place before a session can open the digitizer.
    void SetUp() override {
        AqSimTest::SetUp();
        ASSERT_EQ(aqStartSession(&handle, 4.0f), NO_ERROR);
    }
    void TearDown() override {
        // Runs even when SetUp failed, so a handle that was never set must be skipped.
        if (handle) {
            EXPECT_EQ(zoStopSession(handle), NO_ERROR);
        }
    }
    // Reaches behind the exports to the session object. The reference must not be used after
    // zoStopSession on this handle.
    ZoLogger& Session() { return *static_cast<ZoLogger*>(SessionRegistry::Instance().Find(handle).get()); }
    PCIeDevice& Device() { return Session().GetPCIeDevice(); }
    uint32_t Newest() {
        uint32_t imaging, a, b, newest, c, d;
        EXPECT_EQ(zoGetStatus(handle, &imaging, &a, &b, &newest, &c, &d), NO_ERROR);
        return newest;
    }

    SessionHandle handle = nullptr;
};

TEST_F(AqSessionTest, SelectingTheDigitizer) {
    EXPECT_EQ(Message(handle), kNoInterface);
    EXPECT_EQ(Selected(handle), ZO_INTERFACE_NONE);
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
    EXPECT_EQ(Message(handle), "Session is setup for capture from auxiliary DAQ on PCIe interface (PXI3::0::0::INSTR).");
    EXPECT_EQ(Selected(handle), ZO_INTERFACE_PCIE);

    // Selecting it again closes the first before the second opens (the instrument takes one).
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
    // Two opens and one close show that the old driver session was released first. The simulator
    // answers a second open with a busy error while one is still held.
    EXPECT_EQ(AqSim_SessionsOpened(), 2);
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_close"), 1);

    // Ethernet is refused in an auxiliary session, and the digitizer is gone.
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_ETHERNET), NO_ERROR);
    EXPECT_EQ(Message(handle), "Ethernet interface cannot be used with this Capture Session.  Call zoStartSession() first.");
    EXPECT_EQ(Selected(handle), ZO_INTERFACE_NONE);
    EXPECT_EQ(AqSim_SessionOpen(), 0);
}

TEST_F(AqSessionTest, AFailedSelectionLeavesNoInterface) {
    // With an empty resource list the VISA search finds no instrument, so the selection fails
    // before any driver session exists. Afterwards the session must look as if nothing had ever
    // been selected.
    AqSimVisa_SetResources("");
    EXPECT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), PCIE_DEVICE_OPEN_FAILED);
    EXPECT_EQ(LastError().Snapshot(),
              ZoErrorMessage(PCIE_DEVICE_OPEN_FAILED, "Auxiliary DAQ session initialization failed.", 0));
    EXPECT_EQ(Selected(handle), ZO_INTERFACE_NONE);
    EXPECT_EQ(Message(handle), kNoInterface);
    EXPECT_EQ(aqSetImageWidth(handle, 0, 10, 1024, 256), PCIE_NOT_SETUP);
}

TEST_F(AqSessionTest, ImagesThroughTheExports) {
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
    ASSERT_EQ(zoEnfaceRange(handle, 0, 0), NO_ERROR);  // samples as fetched
    AqSim_SetFreeRunning(0);
    Device().ImagingControl(4);
    // Both conditions are needed: the driver can go idle before the last image is in the buffer,
    // and the newest number alone doesn't prove that acquisition has ended.
    ASSERT_TRUE(Eventually([&] { return AqSim_IsAcquiring() == 0 && Newest() == 4; }));

    uint32_t v[6];
    ASSERT_EQ(zoGetStatus(handle, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), NO_ERROR);
    // An image takes 64 * 256 samples of 2 bytes, 32 KiB, so the 4 MiB buffer has 128 slots. The
    // third of the compared values is the newest image, 4.
    EXPECT_EQ((std::vector<uint32_t>(v + 1, v + 6)), (std::vector<uint32_t>{128, 0, 4, 0, 0}));

    ImageInfo info{};
    // Image number 0 asks for the newest image, which is why the info comes back with number 4.
    ASSERT_EQ(zoGetImageInfo(handle, 0, &info), NO_ERROR);
    EXPECT_EQ(info.image_number, 4u);
    EXPECT_EQ(info.width, uint32_t{kAscans});
    EXPECT_EQ(info.height, uint32_t{kAscanLength});
    EXPECT_EQ(info.data_type, uint32_t{DATA_U16_LE});

    std::vector<uint16_t> image(kAscans * kAscanLength);
    RequestPrefs prefs{};
    ASSERT_EQ(zoRequestImage(handle, 2, prefs, static_cast<uint32_t>(image.size() * 2), image.data(), &info), NO_ERROR);
    // A-scans lie one after another, so sample 9 of A-scan 3 is at index 3 * 256 + 9 = 777. For
    // image 2 its value is 62 + 21 + 9 = 92. The size passed above is in bytes, hence the factor
    // 2.
    EXPECT_EQ(image[3 * kAscanLength + 9], static_cast<uint16_t>((2 * 31 + 3 * 7 + 9) & 0x7FFF));

    // One line per image at A-scan 3.
    std::vector<uint16_t> plane(4 * kAscanLength);
    uint32_t type = 0, width = 0, height = 0;
    ASSERT_EQ(zoRequestCutPlane(handle, 3, CUT_PLANE_ASCAN, prefs, static_cast<uint32_t>(plane.size() * 2), plane.data(),
                                &type, &width, &height),
              NO_ERROR);
    EXPECT_EQ(plane[2 * kAscanLength + 9], static_cast<uint16_t>((3 * 31 + 3 * 7 + 9) & 0x7FFF));

    ImageSpan first{}, second{};
    EXPECT_EQ(zoRequestImagePointer(handle, 1, &info, &first, &second), CAPABILITY_NOT_SUPPORTED);
    // Starts at -1 so that the 0.0 waited for must have been written by the call.
    double rate = -1;
    ASSERT_TRUE(Eventually([&] { return zoGetDataRate(handle, &rate) == NO_ERROR && rate == 0.0; }))
        << "no live data once the burst is over";
}

TEST_F(AqSessionTest, ResizeIsRefusedWhileTheDigitizerAcquires) {
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
    AqSim_SetManual();  // acquiring, but no image ever comes: live capture lapses
    Device().ImagingControl(-1);
    ASSERT_TRUE(Eventually([] { return AqSim_IsAcquiring() == 1; }));
    // Waiting until live capture has lapsed leaves the running acquisition as the only reason for
    // the refusal below. Without this wait the test could pass on the live data rule alone.
    ASSERT_TRUE(Eventually([&] { return !Session().GetImageBuffer().IsLiveCapture(); }));
    EXPECT_EQ(zoResizeBuffer(handle, 8.0f), NOT_ALLOWED_DURING_CAPTURE);
    Device().ImagingControl(0);
    ASSERT_TRUE(Eventually([] { return AqSim_IsAcquiring() == 0; }));
    // Retried, because the driver being idle doesn't yet mean that the session already allows a
    // resize.
    ASSERT_TRUE(Eventually([&] { return zoResizeBuffer(handle, 8.0f) == NO_ERROR; }));
    uint32_t v[6];
    ASSERT_EQ(zoGetStatus(handle, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), NO_ERROR);
    // 8 MiB divided by 32 KiB an image gives 256 slots, twice the 128 of the 4 MiB the session
    // started with.
    EXPECT_EQ(v[1], 256u) << "the image size stays, the slots follow the area";
}

TEST_F(AqSessionTest, SetImageWidth) {
    EXPECT_EQ(aqSetImageWidth(nullptr, 0, 10, 1024, 256), SESSION_HANDLE_INVALID);
    EXPECT_EQ(aqSetImageWidth(handle, 0, 10, 1024, 256), PCIE_NOT_SETUP);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(PCIE_NOT_SETUP, "", 0));
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
    // Selecting the interface may already have configured the driver, so the wait below counts
    // from here instead of from zero.
    const int64_t configures = AqSimLog_CountOf("AqSsoct_ImageConfigure");
    // The width 1001 reaches the driver as 1000 A-scans, and the stored image reports 1000 too.
    // Code that sizes its buffers must use the width from the image info, not the one it asked
    // for.
    ASSERT_EQ(aqSetImageWidth(handle, 0, 1001, 1024, kAscanLength), NO_ERROR);
    ASSERT_TRUE(WaitForCall("AqSsoct_ImageConfigure", configures + 1));
    const std::vector<std::string> calls = CallTexts();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "AqSsoct_ImageConfigure(8, 256, 1000, 0, 1, 10, 0, 2)"),
              calls.end());
    AqSim_SetFreeRunning(0);
    Device().ImagingControl(1);
    ASSERT_TRUE(Eventually([&] { return Newest() == 1; }));
    ImageInfo info{};
    ASSERT_EQ(zoGetImageInfo(handle, 1, &info), NO_ERROR);
    EXPECT_EQ(info.width, 1000u);
}

// The auxiliary save file through zoSaveFile and zoLoadFile: written by one session, read by
// another that has no interface.
TEST_F(AqSessionTest, SaveFileRoundTripThroughTheExports) {
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
    ASSERT_EQ(zoEnfaceRange(handle, 0, 0), NO_ERROR);
    AqSim_SetFreeRunning(0);
    Device().ImagingControl(3);
    ASSERT_TRUE(Eventually([&] { return AqSim_IsAcquiring() == 0 && Newest() == 3; }));
    const std::filesystem::path path = DataFolder() / "images.aq";
    int32_t count = -1;
    // Refused while the images still count as live data; then written.
    ASSERT_TRUE(Eventually([&] { return zoSaveFile(handle, path.c_str(), 0, &count) == NO_ERROR; }));
    EXPECT_EQ(count, 3);

    SessionHandle other = nullptr;
    // A second session can run beside the first because it selects no interface and so never asks
    // for the digitizer, which takes one session at a time.
    ASSERT_EQ(aqStartSession(&other, 4.0f), NO_ERROR);
    EXPECT_EQ(zoLoadFile(other, path.c_str(), &count), NO_ERROR);
    EXPECT_EQ(count, 3);
    ImageInfo info{};
    std::vector<uint16_t> image(kAscans * kAscanLength);
    RequestPrefs prefs{};
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(zoRequestImage(other, n, prefs, static_cast<uint32_t>(image.size() * 2), image.data(), &info),
                  NO_ERROR);
        EXPECT_EQ(info.width, uint32_t{kAscans});
        // Sample 11 of A-scan 7 is n * 31 + 60, so the three images must give 91, 122 and 153.
        // That proves the order of the images in the file as well as their content.
        EXPECT_EQ(image[7 * kAscanLength + 11], static_cast<uint16_t>((n * 31 + 7 * 7 + 11) & 0x7FFF)) << n;
    }
    EXPECT_EQ(zoStopSession(other), NO_ERROR);

    // A file whose header is no image is refused with its reason, once the post-processing of
    // the images above no longer counts as live data.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "ZolvoImagingLib_AcqirisDAQSaveFile-1\n16\n8\n0\n0\n0\n0\n";
    int32_t loaded = NO_ERROR;
    ASSERT_TRUE(Eventually([&] {
        loaded = zoLoadFile(handle, path.c_str(), &count);
        // Stops at the first answer other than the live data refusal, even a failure, and keeps
        // that code for the check below.
        return loaded != NOT_ALLOWED_DURING_CAPTURE;
    }));
    EXPECT_EQ(loaded, FILE_READ_ERROR);
    EXPECT_EQ(LastError().Snapshot(), ZoErrorMessage(FILE_READ_ERROR, "Image parameters not read.", 0));
}

// A slow trigger: no image for longer than live capture lasts, but the digitizer still acquires
// and may write into the buffer at any moment.
TEST_F(AqSessionTest, FilesAreRefusedWhileTheDigitizerWaitsForItsTrigger) {
    ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
    AqSim_SetManual();
    Device().ImagingControl(-1);
    ASSERT_TRUE(Eventually([] { return AqSim_IsAcquiring() == 1; }));
    // As in the resize test, live capture must have lapsed first, so that only the waiting
    // digitizer can cause the refusals.
    ASSERT_TRUE(Eventually([&] { return !Session().GetImageBuffer().IsLiveCapture(); }));
    const std::string path = (DataFolder() / "refused.aq").string();
    int32_t count = -1;
    EXPECT_EQ(zoSaveFile(handle, path.c_str(), 1, &count), NOT_ALLOWED_DURING_CAPTURE);
    // The count started at -1, so a refused save does write it, as 0. The file must not exist
    // either: the refusal comes before anything is created on disk.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(zoLoadFile(handle, path.c_str(), &count), NOT_ALLOWED_DURING_CAPTURE);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Doesn't use the fixture, so it does the reset and writes the data files itself. The thread count
// is taken before the first session, and three rounds make a thread left behind by each stop add
// up.
TEST(AqSessionLifetime, StopWhileImagingClosesTheDigitizerAndLeavesNoThread) {
    AqSim_Reset();
    WriteDefaults(Defaults{});
    WriteWindows(kAscanLength);
    const size_t threads = test::ThreadCount();
    for (int round = 0; round < 3; ++round) {
        SessionHandle handle = nullptr;
        ASSERT_EQ(aqStartSession(&handle, 4.0f), NO_ERROR);
        ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_PCIE), NO_ERROR);
        AqSim_SetFreeRunning(1000);
        static_cast<ZoLogger*>(SessionRegistry::Instance().Find(handle).get())->GetPCIeDevice().ImagingControl(-1);
        ASSERT_TRUE(Eventually([] { return AqSim_ImagesDelivered() >= 3; }));
        // Imaging is still on at this point: stopping the session alone has to end the acquisition
        // and close the driver session, or the next round could not open it.
        ASSERT_EQ(zoStopSession(handle), NO_ERROR);
        EXPECT_EQ(AqSim_SessionOpen(), 0);
    }
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_close"), 3);
    EXPECT_EQ(test::ThreadCountSettledAt(threads), threads);
}

}  // namespace
}  // namespace zolvo::aqtest
