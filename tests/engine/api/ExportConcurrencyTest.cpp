// Host threads calling the exports at once: averaged requests sharing the buffer's one
// scratch area, and resizes while a stream is pushed and other threads request images. Runs
// are bounded by counts; the sanitizer builds check the memory each thread touches.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "tests/engine/api/SessionFeed.h"

namespace zolvo::exports_test {
namespace {

constexpr uint32_t kWidth = 300;
constexpr uint32_t kLength = 512;
constexpr uint32_t kImageBytes = kWidth * kLength * 2;

TEST(ConcurrentRequests, AveragesOnTwoHostThreadsNeverMixTheirSums) {
    FedSession fed(8.0f);
    sim::DaqStream stream(SmallStream(kWidth));
    for (int i = 0; i < 5; ++i) fed.DeliverImage(stream);  // images 1 to 4
    struct Job {
        uint32_t image;
        uint32_t average;
        std::vector<uint8_t> expected = std::vector<uint8_t>(kImageBytes);
    };
    std::array<Job, 2> jobs{Job{4, 3}, Job{3, 2}};
    for (Job& job : jobs) {
        ImageInfo info{};
        ASSERT_EQ(
            zoRequestImage(fed.handle, job.image, HostRequest(0, job.average), kImageBytes, job.expected.data(), &info),
            NO_ERROR);
        int64_t sum = 0;
        for (uint32_t k = 0; k < job.average; ++k) sum += stream.Sample(job.image - k, 17, 5);
        ASSERT_EQ(U16At(job.expected, 17 * kLength + 5), sum / job.average);
    }

    constexpr int kRounds = 40;
    std::latch start(2);
    std::array<std::atomic<int>, 2> mismatches{};
    std::vector<std::thread> hosts;
    for (size_t j = 0; j < jobs.size(); ++j) {
        hosts.emplace_back([&, j] {
            std::vector<uint8_t> out(kImageBytes);
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                ImageInfo info{};
                const int32_t code = zoRequestImage(fed.handle, jobs[j].image, HostRequest(0, jobs[j].average),
                                                    kImageBytes, out.data(), &info);
                if (code != NO_ERROR || out != jobs[j].expected) ++mismatches[j];
            }
        });
    }
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(mismatches[0].load(), 0);
    EXPECT_EQ(mismatches[1].load(), 0);
}

// The producer pushes image after image, waiting for the buffer to go idle between them, so
// that some resizes find it quiet and succeed while the next image is already on its way.
TEST(ConcurrentRequests, ResizesWhileAStreamIsPushedAndImagesAreRequested) {
    FedSession fed(1.0f);
    constexpr int kBursts = 12;
    std::atomic<bool> pushing{true};
    std::thread producer([&] {
        sim::DaqStream stream(SmallStream(kWidth));
        std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram{};
        for (int burst = 0; burst < kBursts; ++burst) {
            for (uint32_t i = 0; i < kWidth + 20; ++i) {
                fed.Push(datagram.data(), stream.Next(datagram), true);
            }
            WaitFor([&] { return fed.Settled(); });
            WaitFor([&] { return !fed.Buffer().IsLiveCapture(); });
        }
        pushing.store(false);
    });
    std::atomic<int32_t> unexpected{NO_ERROR};  // the last code no call should have returned
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            std::vector<uint8_t> out(kImageBytes);
            while (pushing.load()) {
                ImageInfo info{};
                ImageSpan first{}, second{};
                for (int32_t code : {zoRequestImage(fed.handle, 0, HostRequest(4, 2), kImageBytes, out.data(), &info),
                                     zoGetImageInfo(fed.handle, 0, &info),
                                     zoRequestImagePointer(fed.handle, 0, &info, &first, &second)})
                    // An image whose first packets went missing round a resize has no data, and
                    // one whose boundary went missing is wider than the host's buffer.
                    if (code != NO_ERROR && code != DATA_NOT_IN_BUFFER && code != DATA_STALE && code != DATA_INCOMPLETE &&
                        code != INSUFFICIENT_ALLOCATION)
                        unexpected.store(code);
            }
        });
    }
    int resized = 0;
    for (int round = 0; pushing.load(); ++round) {
        const int32_t code = zoResizeBuffer(fed.handle, round % 2 ? 1.0f : 2.0f);
        if (code == NO_ERROR)
            ++resized;
        else if (code != NOT_ALLOWED_DURING_CAPTURE && code != BUFFER_BUSY)
            unexpected.store(code);
    }
    producer.join();
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(unexpected.load(), NO_ERROR);
    EXPECT_GT(resized, 0);
    // The buffer still assembles what comes after.
    fed.WaitUntilIdle();
    ASSERT_EQ(zoResizeBuffer(fed.handle, 1.0f), NO_ERROR);
    sim::DaqStream after(SmallStream(kWidth));
    fed.DeliverImage(after);
    fed.DeliverImage(after);
    ImageInfo info{};
    std::vector<uint8_t> out(kImageBytes);
    ASSERT_EQ(zoRequestImage(fed.handle, 1, HostRequest(), kImageBytes, out.data(), &info), NO_ERROR);
    EXPECT_EQ(U16At(out, 7 * kLength + 3), after.Sample(1, 7, 3));
}

}  // namespace
}  // namespace zolvo::exports_test
