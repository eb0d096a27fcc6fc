// zoSaveFile and zoLoadFile as a host uses them: a capture saved and loaded into a fresh
// session gives the same images sample by sample and the same image records; older files give
// no capture times; the refusals come with their codes and details; and the events of a load
// reach the host in order, also while the host is slow.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/engine/api/SessionFeed.h"
#include "tests/engine/api/TestCaptureInterface.h"

namespace zolvo::exports_test {
namespace {

namespace fs = std::filesystem;

// A-scans per image. At one packet per A-scan, an image is 200 packets and a capture of kImages
// images about 6,000.
constexpr uint32_t kWidth = 200;
// An image counts as finished only when the next one begins, so the last of the 30 may stay open.
// Tests therefore ask for at least kImages - 1 = 29 images, which still span 28 intervals.
constexpr int kImages = 30;  // more than the 25 intervals the image rate is measured over

// Gives each test an empty folder of its own. The process id in the name keeps test processes
// running at the same time apart, and within one process the folder is removed after each test and
// made again for the next.
class FileExportsTest : public ::testing::Test {
protected:
    FileExportsTest() : folder(fs::temp_directory_path() / ("zolvo-file-exports-" + std::to_string(::getpid()))) {
        fs::create_directories(folder);
    }
    // Runs after a failed ASSERT too, since that only returns from the test body. The sessions are
    // locals of the body and are gone by then, so no file is still in use.
    ~FileExportsTest() override { fs::remove_all(folder); }

    std::string Path(const std::string& name) const { return (folder / name).string(); }

    // kImages images of kWidth A-scans, each captured at a time of its own.
    static void CaptureImages(FedSession& fed, sim::DaqStream& stream) {
        for (int k = 0; k < kImages; ++k) {
            // The times must differ and must not be 0: image k = 29 gets 1700000029 s and 29000
            // us, so successive images lie 1.001 s apart. ExpectSameImages relies on non-zero
            // seconds to tell a stored time from none.
            const CaptureTime time{1700000000u + static_cast<uint32_t>(k), 1000u * static_cast<uint32_t>(k)};
            fed.DeliverImage(stream, &time);
        }
        // Saving is refused with NOT_ALLOWED_DURING_CAPTURE while data are arriving, so the
        // session has to come to rest before the caller goes on to zoSaveFile.
        fed.WaitUntilIdle();
    }

    fs::path folder;
};

// Every image of `loaded` against the same image of `captured`: its record (the last packet's
// status with the save-file bit added) and its samples.
void ExpectSameImages(SessionHandle captured, SessionHandle loaded) {
    // Only the newest image number is kept for both sessions. The other variables are filled
    // twice, so `dropped` below is the count of the loaded session.
    uint32_t newest = 0, newest_loaded = 0;
    uint32_t imaging = 0, packet = 0, frame = 0, dropped = 0, since = 0;
    ASSERT_EQ(zoGetStatus(captured, &imaging, &packet, &frame, &newest, &dropped, &since), NO_ERROR);
    ASSERT_EQ(zoGetStatus(loaded, &imaging, &packet, &frame, &newest_loaded, &dropped, &since), NO_ERROR);
    // Keeps the loop below from passing on an empty or nearly empty session.
    ASSERT_GE(newest, static_cast<uint32_t>(kImages - 1));
    ASSERT_EQ(newest_loaded, newest);
    EXPECT_EQ(dropped, 0u);
    // Image numbers start at 1, and the newest image is itself complete, so it is included.
    for (uint32_t n = 1; n <= newest; ++n) {
        SCOPED_TRACE("image " + std::to_string(n));
        ImageInfo before{}, after{};
        ASSERT_EQ(zoGetImageInfo(captured, n, &before), NO_ERROR);
        ASSERT_EQ(zoGetImageInfo(loaded, n, &after), NO_ERROR);
        // Without this, a capture that never recorded its times would still match a load that
        // gives none.
        EXPECT_NE(before.timestamp_sec, 0u);
        // Packets that come from a file saved with times carry 0x10 in their status. The bit is
        // added to this local copy so that the rest of the record can be compared as one block.
        before.last_packet_header.status_flags |= 0x10;
        // Compares raw bytes, so a field added to ImageInfo is covered without a change here.
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(ImageInfo)), 0);
        // The two buffers start with different contents, 0 and 0xCD. Bytes that a request leaves
        // unwritten then show up as a difference instead of matching by chance.
        std::vector<uint8_t> a(before.data_bytes), b(before.data_bytes, 0xCD);
        ImageInfo ignored{};
        // Samples are requested after both records were read, because an image that has been
        // handed out can answer a later zoGetImageInfo with DATA_STALE.
        ASSERT_EQ(zoRequestImage(captured, n, HostRequest(), before.data_bytes, a.data(), &ignored), NO_ERROR);
        ASSERT_EQ(zoRequestImage(loaded, n, HostRequest(), before.data_bytes, b.data(), &ignored), NO_ERROR);
        ASSERT_EQ(a, b);
    }
    int32_t rate_before = 0, rate_after = 0;
    // The rate is worked out from the capture times, so equal rates show that the times survived
    // the file in a form the session can calculate with.
    EXPECT_EQ(zoGetImageRate(captured, &rate_before), NO_ERROR);
    EXPECT_EQ(zoGetImageRate(loaded, &rate_after), NO_ERROR);
    EXPECT_EQ(rate_after, rate_before);
}

// The parameter says whether the loading session has a capture interface attached. A load must
// give the same result with an idle interface as with none.
class RoundTrip : public FileExportsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RoundTrip, ASavedCaptureLoadsIntoAFreshSessionAsItWasCaptured) {
    const bool with_interface = GetParam();
    sim::DaqStream stream(SmallStream(kWidth));
    // A session of 1 MiB has 1,024 packet slots, so 16 MiB gives 16,384. The whole capture of
    // about 6,000 packets fits, and nothing is overwritten before it is saved.
    FedSession captured(16.0f);
    CaptureImages(captured, stream);
    // Starts at a value no save can report, so the check below fails if the export does not write
    // the count.
    int32_t count = -1;
    ASSERT_EQ(zoSaveFile(captured.handle, Path("capture.zps").c_str(), 1, &count), NO_ERROR);
    const uint32_t packets = captured.NewestPacket();
    // Packet numbers start at 1 and no packet was dropped, so the newest number is also how many
    // packets there are to save.
    EXPECT_EQ(count, static_cast<int32_t>(packets));
    // 37 bytes come first, the length of a 36-character signature and its terminating zero, then
    // 1,058 bytes for each packet. 6,000 packets would give 37 + 6,348,000 = 6,348,037 bytes.
    EXPECT_EQ(fs::file_size(folder / "capture.zps"), 37u + 1058u * packets);

    FedSession loaded(16.0f);
    if (with_interface) AttachIdleInterface<IdlePCIeDevice>(loaded.Session());
    count = -1;
    ASSERT_EQ(zoLoadFile(loaded.handle, Path("capture.zps").c_str(), &count), NO_ERROR);
    EXPECT_EQ(count, static_cast<int32_t>(packets));
    ExpectSameImages(captured.handle, loaded.handle);
}

// The generated suffix becomes part of the test name, where GoogleTest accepts only letters and
// digits, so it is spelled out instead of printing the bool.
INSTANTIATE_TEST_SUITE_P(Sessions, RoundTrip, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithCaptureInterface" : "WithoutInterface"; });

TEST_F(FileExportsTest, AnyNonZeroFullBufferFlagSavesTheWholeBuffer) {
    sim::DaqStream stream(SmallStream(kWidth));
    FedSession fed(4.0f);
    fed.DeliverPackets(stream, 700);
    fed.WaitUntilIdle();
    // The values catch narrower readings of the flag: 2 and 0x80 have the lowest bit clear, and
    // 0x80 and 0xFF are negative when taken as signed 8-bit numbers. Each save replaces the file
    // of the one before.
    for (uint8_t flag : {1, 2, 0x80, 0xFF}) {
        int32_t count = -1;
        EXPECT_EQ(zoSaveFile(fed.handle, Path("flag.zps").c_str(), flag, &count), NO_ERROR) << int(flag);
        EXPECT_EQ(count, 700);
    }
    // Flag 0 asks for the burst only. With none recorded the call still saves what is there and
    // counts all 700 packets, so DATA_INCOMPLETE acts as a warning here and not as a refusal.
    int32_t count = -1;  // no burst record in the buffer
    EXPECT_EQ(zoSaveFile(fed.handle, Path("flag.zps").c_str(), 0, &count), DATA_INCOMPLETE);
    EXPECT_EQ(LastDetail(), "Warning: only partial burst record data saved.");
    EXPECT_EQ(count, 700);
}

TEST_F(FileExportsTest, OlderFilesHaveNoCaptureTimes) {
    sim::DaqStreamConfig config = SmallStream(256);
    // Packets in a file have no network framing in front of them, so the stream must produce them
    // bare.
    config.network_framing = false;
    sim::DaqStream stream(config);
    // The signature of the format without times. The string assignment stops before the
    // terminating zero, which belongs to the file and is therefore pushed separately.
    std::string file = "ZolvoImagingLib_DirectPacketSaveFile";
    file.push_back('\0');
    std::vector<uint8_t> packet(sim::wire::kMaxFrameBytes);
    // 28 images of 256 packets, 7,168 in all. The packets follow one another with nothing between
    // them, which leaves no place for a capture time.
    for (int i = 0; i < 28 * 256; ++i) {
        const size_t length = stream.Next(packet);
        // The buffer is large enough for the longest packet and is reused, so only the `length`
        // bytes just written may go into the file.
        file.append(reinterpret_cast<const char*>(packet.data()), length);
    }
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the load opens it.
    std::ofstream(folder / "older.zps", std::ios::binary) << file;

    FedSession fed(16.0f);
    int32_t count = -1;
    ASSERT_EQ(zoLoadFile(fed.handle, Path("older.zps").c_str(), &count), NO_ERROR);
    EXPECT_EQ(count, 28 * 256);
    // 26 images make the 25 intervals a rate needs. The refusal at the end of the test is then due
    // to the missing times and not to too few images.
    ASSERT_GE(fed.NewestImage(), 26u);
    for (uint32_t n = 1; n <= fed.NewestImage(); ++n) {
        ImageInfo info{};
        ASSERT_EQ(zoGetImageInfo(fed.handle, n, &info), NO_ERROR);
        EXPECT_EQ(info.timestamp_sec, 0u);
        EXPECT_EQ(info.timestamp_usec, 0u);
        // The 0x10 bit goes with stored times, so loading from this format must leave it clear.
        EXPECT_EQ(info.last_packet_header.status_flags & 0x10, 0);
    }
    int32_t hertz = -1;
    EXPECT_EQ(zoGetImageRate(fed.handle, &hertz), DATA_RATE_UNAVAILABLE);
    EXPECT_EQ(LastDetail(), "Timestamp info unavailable.");
}

TEST_F(FileExportsTest, SaveMakesTheFoldersItNeeds) {
    sim::DaqStream stream(SmallStream(kWidth));
    FedSession fed(1.0f);
    fed.DeliverPackets(stream, 10);
    fed.WaitUntilIdle();
    int32_t count = -1;
    // Neither "a" nor "a/b" exists yet, so the save has to create two levels before it can open
    // the file.
    const fs::path nested = folder / "a" / "b" / "c.zps";
    ASSERT_EQ(zoSaveFile(fed.handle, nested.string().c_str(), 1, &count), NO_ERROR);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(fs::file_size(nested), 37u + 1058u * 10);
}

// One call that must fail, with what the host sees afterwards. `call` gets the test's session,
// folder and count, and may ignore any of them to pass a null pointer instead.
struct Refusal {
    const char* name;
    std::function<int32_t(SessionHandle, const std::string& folder, int32_t* count)> call;
    int32_t code;
    std::string detail;
    // Separates two stages: arguments refused at the door leave the host's count alone, while a
    // call that got as far as the file has already set it to 0.
    int32_t count_after;  // -1: left as it was
};

TEST_F(FileExportsTest, RefusalsComeWithTheirCodeAndDetail) {
    std::ofstream(folder / "plain-file") << "x";
    const std::string kNoFile = "";
    const Refusal cases[] = {
        {"save without a session", [](SessionHandle, const std::string& f, int32_t* c) {
             return zoSaveFile(nullptr, (f + "/x.zps").c_str(), 1, c);
         }, SESSION_HANDLE_INVALID, "", -1},
        {"load without a session", [](SessionHandle, const std::string& f, int32_t* c) {
             return zoLoadFile(nullptr, (f + "/x.zps").c_str(), c);
         }, SESSION_HANDLE_INVALID, "", -1},
        {"save to a null path", [](SessionHandle h, const std::string&, int32_t* c) { return zoSaveFile(h, nullptr, 1, c); },
         INVALID_ARGUMENTS, "path is a null pointer", -1},
        {"load from a null path", [](SessionHandle h, const std::string&, int32_t* c) { return zoLoadFile(h, nullptr, c); },
         INVALID_ARGUMENTS, "path is a null pointer", -1},
        {"save without a count", [](SessionHandle h, const std::string& f, int32_t*) {
             return zoSaveFile(h, (f + "/x.zps").c_str(), 1, nullptr);
         }, INVALID_ARGUMENTS, "count is a null pointer", -1},
        {"load without a count", [](SessionHandle h, const std::string& f, int32_t*) {
             return zoLoadFile(h, (f + "/x.zps").c_str(), nullptr);
         }, INVALID_ARGUMENTS, "count is a null pointer", -1},
        {"load a missing file", [](SessionHandle h, const std::string& f, int32_t* c) {
             return zoLoadFile(h, (f + "/missing.zps").c_str(), c);
         }, FILE_OPEN_FAILED, "", 0},
        {"load a folder", [](SessionHandle h, const std::string& f, int32_t* c) { return zoLoadFile(h, f.c_str(), c); },
         INCORRECT_FILE_TYPE, "", 0},
        {"save onto a folder", [](SessionHandle h, const std::string& f, int32_t* c) { return zoSaveFile(h, f.c_str(), 1, c); },
         FILE_CREATE_FAILED, "", 0},
    };
    // The cases share one session, so each also shows that the refusals before it left the session
    // able to answer.
    FedSession fed(1.0f);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t count = -1;
        EXPECT_EQ(c.call(fed.handle, folder.string(), &count), c.code);
        // An empty detail is checked as strictly as a text. The missing file comes right after
        // "count is a null pointer", so a detail left over from the earlier call would fail here.
        EXPECT_EQ(LastDetail(), c.detail);
        EXPECT_EQ(count, c.count_after);
    }
}

TEST_F(FileExportsTest, AFolderThatCannotBeMadeIsAFileSystemError) {
    std::ofstream(folder / "plain-file") << "x";
    FedSession fed(1.0f);
    int32_t count = -1;
    // A plain file stands where a folder would have to be, so creating "sub" under it fails
    // whatever permissions the test runs with.
    const std::string path = (folder / "plain-file" / "sub" / "x.zps").string();
    EXPECT_EQ(zoSaveFile(fed.handle, path.c_str(), 1, &count), UNKNOWN_ERROR);
    // rfind with position 0 tests for a prefix. Only the start of the text is fixed, and the path
    // is looked for separately, because the rest of the message is worded by the standard library.
    EXPECT_EQ(LastDetail().rfind("filesystem error: cannot create directories: Not a directory", 0), 0u) << LastDetail();
    EXPECT_NE(LastDetail().find((folder / "plain-file" / "sub").string()), std::string::npos);
    EXPECT_EQ(count, 0);
}

TEST_F(FileExportsTest, WhileDataArriveBothAreRefusedAndTouchNothing) {
    sim::DaqStream stream(SmallStream(kWidth));
    FedSession fed(1.0f);
    fed.DeliverPackets(stream, 10);
    // Held still with data just taken, the buffer stays live.
    const ZoImageBuffer::PacketThreadPause pause(fed.Buffer());
    // Makes sure that the pause took hold while the buffer was live. Otherwise both calls below
    // could be accepted and the test would check nothing.
    ASSERT_TRUE(fed.Buffer().IsLiveCapture());
    int32_t count = -1;
    EXPECT_EQ(zoSaveFile(fed.handle, Path("live.zps").c_str(), 1, &count), NOT_ALLOWED_DURING_CAPTURE);
    EXPECT_EQ(count, -1);
    EXPECT_FALSE(fs::exists(folder / "live.zps"));
    // A file with a signature now exists at the path, so the load cannot be refused for a missing
    // file. Its count must stay -1 as well.
    std::ofstream(folder / "live.zps", std::ios::binary) << "ZolvoImagingLib_DirectPacketSave_wTS";
    EXPECT_EQ(zoLoadFile(fed.handle, Path("live.zps").c_str(), &count), NOT_ALLOWED_DURING_CAPTURE);
    EXPECT_EQ(count, -1);
}

// A host whose first new-image callback takes until the load has returned: the state events of
// the load overtake the new-image callbacks waiting behind it and keep their own order, the
// images follow in order, and callbacks_pending counts down to 0.
TEST_F(FileExportsTest, EventsOfALoadReachASlowHostInOrder) {
    sim::DaqStream stream(SmallStream(kWidth));
    {
        // The block ends this session once the file is written, so only the file links the capture
        // to the session that loads it.
        FedSession captured(16.0f);
        CaptureImages(captured, stream);
        int32_t count = 0;
        ASSERT_EQ(zoSaveFile(captured.handle, Path("events.zps").c_str(), 1, &count), NO_ERROR);
    }
    // Records the callbacks in the order they arrive. The mutex guards all fields, and `changed`
    // works in both directions: callbacks announce new entries, and the test announces the
    // release.
    struct SlowHost {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> log;
        std::vector<uint32_t> pending;
        bool release = false;

        // Never waits for the release, so state events can be logged while an image callback is
        // being held up.
        static void OnEvent(uint32_t event, void* user) {
            auto* host = static_cast<SlowHost*>(user);
            std::lock_guard lock(host->mutex);
            host->log.push_back("event " + std::to_string(event));
            host->changed.notify_all();
        }
        static void OnImage(NewImageInfo info, void* user) {
            auto* host = static_cast<SlowHost*>(user);
            // The wait below needs a lock it can give up. While it sleeps the mutex is free, and
            // OnEvent can add its entries.
            std::unique_lock lock(host->mutex);
            host->log.push_back("image " + std::to_string(info.image_number));
            host->pending.push_back(info.callbacks_pending);
            host->changed.notify_all();
            // `release` is never taken back, so the callback for image 1 waits and later ones pass
            // straight through.
            host->changed.wait(lock, [host] { return host->release; });
        }
    } host;
    // Declared after `host` and therefore destroyed first, so no callback can reach a host that is
    // already gone.
    FedSession fed(16.0f);
    ASSERT_EQ(zoRegisterDAQCallback(fed.handle, &SlowHost::OnEvent, &host), NO_ERROR);
    ASSERT_EQ(zoRegisterNewImageCallback(fed.handle, &SlowHost::OnImage, &host), NO_ERROR);
    int32_t count = 0;
    // Must return although the first image callback is still held up. A load that waited for the
    // host would hang here, because the release comes later.
    ASSERT_EQ(zoLoadFile(fed.handle, Path("events.zps").c_str(), &count), NO_ERROR);
    const uint32_t images = fed.NewestImage();
    ASSERT_GE(images, static_cast<uint32_t>(kImages - 1));
    // Behind everything the load posted.
    ASSERT_EQ(zoReportImagingState(fed.handle), NO_ERROR);
    {
        std::unique_lock lock(host.mutex);
        // Set under the mutex, so a callback cannot check the flag, miss the change and then sleep
        // through the notification.
        host.release = true;
        host.changed.notify_all();
        // An "event 0" at the end is not enough, since the load posts that event too. The length
        // rules out stopping there: with 29 images the log must hold more than 30 entries, which
        // is more than the images and the final report.
        ASSERT_TRUE(host.changed.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return !host.log.empty() && host.log.back() == "event 0" &&
                                                       host.log.size() > images + 1; }));
    }
    std::vector<std::string> events, images_seen;
    size_t last_state_event = 0, second_image = 0;
    // Leaves out the last entry, which is the report. Counted as a state event it would lie behind
    // image 2 and break the order check below.
    for (size_t i = 0; i + 1 < host.log.size(); ++i) {
        const bool image = host.log[i].rfind("image ", 0) == 0;
        (image ? images_seen : events).push_back(host.log[i]);
        if (!image) last_state_event = i;
        if (host.log[i] == "image 2") second_image = i;
    }
    events.push_back(host.log.back());
    // The report posted behind the images comes last.
    ASSERT_EQ(events.back(), "event 0");
    events.pop_back();
    // The state events of a load come as repeated rounds of these four, so event i must equal
    // round[i % 4], and the total must be a multiple of 4.
    const std::vector<std::string> round{"event 1", "event 7", "event 6", "event 0"};
    ASSERT_EQ(events.size() % 4, 0u);
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], round[i % 4]) << i;
    // Every state event came before the second image: they overtook the waiting callbacks.
    EXPECT_LT(last_state_event, second_image);
    ASSERT_EQ(images_seen.size(), images);
    for (uint32_t n = 1; n <= images; ++n) EXPECT_EQ(images_seen[n - 1], "image " + std::to_string(n));
    // Image 2 onwards were queued while image 1's callback ran; the report waits behind them all.
    for (uint32_t k = 1; k < images; ++k) EXPECT_EQ(host.pending[k], images - k) << "image " << k + 1;
}

}  // namespace
}  // namespace zolvo::exports_test
