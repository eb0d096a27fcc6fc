// A session capturing a real UDP stream over a veth pair between two network namespaces.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ZolvoImagingLib.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/support/NetnsTest.h"

namespace zolvo {
namespace {

using test::DaqLinkTest;
using test::RunTestInChild;
using test::UdpSender;

// Reads the newest image number from the buffer's status; the other four values are only there
// because GetStatus fills them together. The looked-up session is used directly, so the handle
// must name a session that stays registered during the call.
uint32_t NewestImage(SessionHandle handle) {
    auto& buffer = static_cast<ZoLogger*>(SessionRegistry::Instance().Find(handle).get())->GetZoImageBuffer();
    uint32_t packet = 0, frame = 0, image = 0, dropped = 0, since = 0;
    buffer.GetStatus(&packet, &frame, &image, &dropped, &since);
    return image;
}

// Waits, bounded, until the buffer has published `count` images.
bool WaitForImages(SessionHandle handle, uint32_t count) {
    // A steady clock keeps the 30-second limit independent of changes to the system time.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (NewestImage(handle) < count) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(DaqLinkTest, ASessionAssemblesTheImagesTheDaqSent) {
    // The session has to run in the capture namespace, where the adapter it selects has its
    // address. A failing ASSERT_ leaves only this lambda, and the child's outcome comes back to
    // the parent as the value tested here.
    EXPECT_TRUE(RunTestInChild(link->Capture(), [&] {
        SessionHandle handle = nullptr;
        ASSERT_EQ(zoStartSession(&handle, 64.0f), NO_ERROR);
        ASSERT_EQ(zoSelectInterface(handle, ZO_INTERFACE_ETHERNET), NO_ERROR);
        char text[255];
        ASSERT_EQ(zoGetMessage(handle, text), NO_ERROR);
        EXPECT_STREQ(text, "Session is setup for capture from Zolvo DAQ on Ethernet network interface (192.168.10.1).");
        int32_t selected = -1;
        EXPECT_EQ(zoGetSelectedInterface(handle, &selected), NO_ERROR);
        EXPECT_EQ(selected, ZO_INTERFACE_ETHERNET);

        sim::DaqStreamConfig config;
        config.network_framing = false;  // the kernel frames the datagrams
        config.sample_order = sim::ByteOrder::LITTLE;
        config.image_width = 512;
        sim::DaqStream board(config);
        const UdpSender daq(*link);
        size_t sent = 0;
        constexpr uint32_t kImages = 6;
        // Seven images go out for the six waited on, so the stream runs on past the end of image 6
        // before it is expected in the buffer.
        for (uint32_t i = 0; i < kImages + 1; ++i) {
            for (const auto& packet : board.NextImage()) {
                ASSERT_TRUE(daq.Send(packet.data(), packet.size()));
                ++sent;
            }
        }
        // Datagrams pass through the kernel and the session's capture on their own time, so a
        // finished send loop does not mean that the images are assembled yet.
        ASSERT_TRUE(WaitForImages(handle, kImages)) << "newest image " << NewestImage(handle);

        auto& buffer = static_cast<ZoLogger*>(SessionRegistry::Instance().Find(handle).get())->GetZoImageBuffer();
        std::vector<uint16_t> ascan(1024);
        for (uint32_t number = 1; number <= kImages; ++number) {
            SCOPED_TRACE(number);
            auto image = buffer.GetImage(number);
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->width, 512);
            ASSERT_EQ(image->ascan_length, 1024);
            // The first two A-scans, the last one and the pair either side of the middle of the
            // 512-wide image.
            for (uint32_t a : {0u, 1u, 255u, 256u, 511u}) {
                image->CopyAScan(ascan.data(), a, 1024, 0);
                // Steps of 97 reach samples 0, 97 and so on to 970: 11 per A-scan, at even and odd
                // positions, or 330 comparisons over six images and five A-scans.
                for (uint32_t s = 0; s < 1024; s += 97) {
                    ASSERT_EQ(ascan[s], board.Sample(number, a, s)) << "A-scan " << a << " sample " << s;
                }
            }
        }

        PcapStats stats{};
        EXPECT_EQ(zoGetPcapStats(handle, &stats), NO_ERROR);
        // The count sent includes the seventh image, so the statistics are held against the whole
        // stream, not just the images read back.
        EXPECT_EQ(stats.received, sent);
        EXPECT_EQ(stats.dropped, 0u);

        // The DMA counters belong to the PCIe interface only.
        DmaStats dma{7, 7, 7};
        EXPECT_EQ(zoGetDMAstats(handle, &dma), CAPABILITY_NOT_SUPPORTED);
        char error[511];
        // Asked for straight after the refused call, as the part in parentheses is detail about
        // the last failure.
        zoGetErrorString(CAPABILITY_NOT_SUPPORTED, error);
        EXPECT_STREQ(error, "The requested function is not supported by this system. (PCIe DAQ is not an Zolvo device.)");
        // Still the 7 set before the call: a refused request leaves the host's structure as it
        // was.
        EXPECT_EQ(dma.total_buffers, 7u);
        EXPECT_EQ(zoStopSession(handle), NO_ERROR);
    }));
}

}  // namespace
}  // namespace zolvo
