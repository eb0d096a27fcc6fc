// How an image export runs: ranges and the order of its callbacks and events, synchronous and
// in the background, cancels, the video, and folders that cannot be used. An export is held at
// a chosen image by a hook in the test buffer's request, which waits on the export thread's
// stop request; nothing waits on time.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/DataType.h"
#include "tests/engine/buffer/ExportHarness.h"
#include "tests/engine/buffer/TestImageBuffer.h"

namespace zolvo::testing {
namespace {

constexpr int32_t kWidth = 32;
constexpr int32_t kLength = 48;
constexpr uint32_t kImages = 6;

uint8_t Pixel(uint32_t image, int32_t ascan, int32_t sample) {
    // The largest value, image 6 at A-scan 31 and sample 47, is 120 + 62 + 47 = 229, so nothing
    // wraps. Images lie 20 levels apart, which tells one from another.
    return static_cast<uint8_t>(image * 20 + ascan * 2 + sample);
}

// A buffer of kImages 8-bit images whose callbacks go to `log`.
struct ExportBench {
    ExportBench() {
        for (uint32_t k = 1; k <= kImages; ++k)
            buffer.AddImage<uint8_t>(k, kWidth, kLength, [k](int32_t i, int32_t j) { return Pixel(k, i, j); });
        log.Register(buffer);
    }
    // Exports into the bench's own folder with its own tools. The default format is raw, whose
    // files can be compared byte for byte with RawOf.
    int64_t Export(int32_t first, int32_t last, bool background, int32_t format = EXPORT_RAW,
                   const ExportParams& params = DefaultExportParams()) {
        return buffer.ExportImages(first, last, ExportPrefs(), params, folder.path, format, background, tools);
    }
    // Holds the export in its request of image `number` (once) until a stop is requested.
    void HoldAt(uint32_t number) {
        // Has to be set before the export starts. The lambda keeps `this`, so the bench must stay
        // where it is while an export runs.
        buffer.before_request = [this, number](uint32_t n) {
            // The number is tested first: exchanging the flag on another image would use up the
            // one hold. The exchange then lets later requests of the held image pass.
            if (n != number || held.exchange(true)) return;
            // The request goes on only once the stop is set, so the export is certain to see it at
            // its next check, after the held image has been written.
            EXPECT_TRUE(WaitFor([this] { return buffer.export_thread.get_stop_token().stop_requested(); }));
        };
    }
    // Tests wait for this before they stop the export; only then is it certain that the stop falls
    // into the held image and not before it.
    bool Held() const { return held.load(); }
    // A-scan after A-scan, as raw export writes them: 32 * 48 = 1536 bytes.
    std::vector<uint8_t> RawOf(uint32_t k) const {
        std::vector<uint8_t> bytes;
        for (int32_t i = 0; i < kWidth; ++i)
            for (int32_t j = 0; j < kLength; ++j) bytes.push_back(Pixel(k, i, j));
        return bytes;
    }

    // Declared before the buffer: its threads use them until it is gone.
    std::atomic<bool> held{false};
    ExportLog log;
    ExportFolder folder;
    ExportTools tools = ToolsFor(Writers::OpenCv);
    TestImageBuffer buffer;
};

// The commas of a bare braced list would split a macro's argument; within this call's parentheses
// they do not, so expected logs can be written inside EXPECT_EQ.
std::vector<std::string> Log(std::initializer_list<std::string> entries) { return entries; }
const std::string kStarted = Event(EXPORT_STARTED);
const std::string kFinished = Event(EXPORT_FINISHED);
const std::string kStopped = Event(EXPORT_STOPPED);
// A failed image is heard as its error code in the place where its number would stand.
const std::string kMissing = Callback(DATA_NOT_IN_BUFFER);

// ---- Ranges and the order of what the host hears ----

struct RangeCase {
    // `log` is everything the host hears, in order. It can name more images than were written,
    // since failed ones are reported too.
    const char* name;
    bool background;
    int32_t first;
    int32_t last;
    std::vector<std::string> log;
    uint32_t written_first;
    // An unsigned pair of 1 and 0 stands for no image, and the loop over the files then does not
    // run.
    uint32_t written_last;  // below written_first: nothing written
};

const std::vector<RangeCase>& RangeCases() {
    // A 0 at either end selects all images, whatever the other end says: (3, 0) starts at 1. A
    // last of -1 stands for the newest image, here 6, and a last below the first is an empty
    // range, not an error. In the background the first image is reported before EXPORT_STARTED, in
    // a synchronous export after it.
    static const std::vector<RangeCase> cases = {
        {"every image", false, 0, 0, Log({kStarted, "C1", "C2", "C3", "C4", "C5", "C6", kFinished}), 1, 6},
        {"first 0 means every image", false, 0, 4, Log({kStarted, "C1", "C2", "C3", "C4", "C5", "C6", kFinished}), 1,
         6},
        {"last 0 means every image", false, 3, 0, Log({kStarted, "C1", "C2", "C3", "C4", "C5", "C6", kFinished}), 1, 6},
        {"two to four", false, 2, 4, Log({kStarted, "C2", "C3", "C4", kFinished}), 2, 4},
        {"one image", false, 6, 6, Log({kStarted, "C6", kFinished}), 6, 6},
        {"empty range", false, 5, 3, Log({kStarted, kFinished}), 1, 0},
        {"last -1 ends at the newest", false, 4, -1, Log({kStarted, "C4", "C5", "C6", kFinished}), 4, 6},
        {"images not acquired are reported and skipped", false, 5, 8,
         Log({kStarted, "C5", "C6", kMissing, kMissing, kFinished}), 5, 6},
        {"background: the first image comes before the start", true, 0, 0,
         Log({"C1", kStarted, "C2", "C3", "C4", "C5", "C6", kFinished}), 1, 6},
        {"background two to four", true, 2, 4, Log({"C2", kStarted, "C3", "C4", kFinished}), 2, 4},
        {"background empty range writes nothing", true, 5, 3, Log({kStarted, kFinished}), 1, 0},
        {"background last -1", true, 4, -1, Log({"C4", kStarted, "C5", "C6", kFinished}), 4, 6},
    };
    return cases;
}

TEST(ExportRuns, RangesWriteTheirImagesAndReportThemInOrder) {
    for (const RangeCase& c : RangeCases()) {
        SCOPED_TRACE(c.name);
        ExportBench bench;
        const int64_t result = bench.Export(c.first, c.last, c.background);
        // Waiting comes first, as a background export may still be writing when its call has
        // returned.
        EXPECT_EQ(bench.log.WaitForEnds(), c.log);
        const uint32_t count = c.written_last >= c.written_first ? c.written_last - c.written_first + 1 : 0;
        // The count of written images is the result of a synchronous export; for a background one
        // it is not checked, since images may still follow the return.
        if (!c.background) {
            EXPECT_EQ(result, count);
        }
        // The end has already been heard, so this cuts nothing short; it makes sure the thread is
        // gone before the folder is read.
        bench.buffer.StopExportThread();
        EXPECT_EQ(bench.folder.Files(), ImageFiles(c.written_first, c.written_last, ".bin"));
        for (uint32_t k = c.written_first; k <= c.written_last; ++k)
            EXPECT_EQ(FileBytes(bench.folder / ("image" + std::to_string(k) + ".bin")), bench.RawOf(k)) << k;
    }
}

TEST(ExportRuns, AnEmptyRangeTouchesNoFileNotEvenTheVolumeOrTheVideo) {
    for (const bool background : {false, true}) {
        ExportBench bench;
        const std::vector<uint8_t> earlier{1, 2, 3};
        // The octal escapes are the same three bytes as in `earlier`. The stream is a temporary
        // and closes at the end of the statement, so they are in the file before the export
        // starts.
        std::ofstream(bench.folder / "images3D.raw", std::ios::binary).write("\1\2\3", 3);
        // Rate and both sizes are set, and the second export asks for PNG with OpenCV at hand, so
        // a video would be written if there were an image.
        ExportParams video = DefaultExportParams();
        video.output_width = 32;
        video.output_height = 32;
        video.video_fps = 10;
        bench.Export(5, 3, background, EXPORT_RAW_VOLUME, video);
        bench.Export(5, 3, background, EXPORT_PNG, video);
        EXPECT_EQ(bench.log.WaitForEnds(2), Log({kStarted, kFinished, kStarted, kFinished}));
        EXPECT_EQ(bench.folder.Files(), std::vector<std::string>{"images3D.raw"});
        // Opening the volume for writing would already have emptied it, so the old bytes show that
        // it was not opened.
        EXPECT_EQ(FileBytes(bench.folder / "images3D.raw"), earlier);
    }
}

// Images 7 and 8 lie beyond the six in the buffer. A background start passes the first image's
// failure to its caller, where a synchronous export would report it and go on.
TEST(ExportRuns, ABackgroundExportWhoseFirstImageFailsFailsItsStartAndPostsNothing) {
    ExportBench bench;
    const Thrown thrown = ThrownBy([&] { bench.Export(7, 8, true); });
    EXPECT_EQ(thrown.code, DATA_NOT_IN_BUFFER);
    EXPECT_EQ(thrown.detail, "Requested image has not been acquired.");
    EXPECT_TRUE(bench.log.Drain(bench.buffer).empty());
    EXPECT_TRUE(bench.folder.Files().empty());
    // The same range exported synchronously skips both images.
    EXPECT_EQ(bench.Export(7, 8, false), 0);
    EXPECT_EQ(bench.log.WaitForEnds(), Log({kStarted, kMissing, kMissing, kFinished}));
}

// ---- Cancels ----

TEST(ExportCancels, ACancelFinishesTheImageInHandAndStopsBeforeTheNext) {
    ExportBench bench;
    // Image 3 has images on both sides, so the test sees what was done before the stop and what is
    // left out after it.
    bench.HoldAt(3);
    bench.Export(0, 0, true);
    // Without this wait the stop could come before image 3 is requested, and the log would depend
    // on timing.
    ASSERT_TRUE(WaitFor([&] { return bench.Held(); }));
    bench.buffer.StopExportThread();  // returns once the thread has ended
    EXPECT_EQ(bench.log.WaitForEnds(), Log({"C1", kStarted, "C2", "C3", kStopped}));
    // Image 3 was only being requested when the stop came, yet its file is there and, as the next
    // check shows, complete.
    EXPECT_EQ(bench.folder.Files(), ImageFiles(1, 3, ".bin"));
    for (uint32_t k = 1; k <= 3; ++k) EXPECT_EQ(FileBytes(bench.folder / ("image" + std::to_string(k) + ".bin")), bench.RawOf(k));
}

// A stop is looked at before a next image, and there is none here: all six are written and the
// export ends as finished, not as stopped.
TEST(ExportCancels, ACancelDuringTheLastImageLetsTheExportFinish) {
    ExportBench bench;
    bench.HoldAt(kImages);
    bench.Export(0, 0, true);
    ASSERT_TRUE(WaitFor([&] { return bench.Held(); }));
    bench.buffer.StopExportThread();
    EXPECT_EQ(bench.log.WaitForEnds(), Log({"C1", kStarted, "C2", "C3", "C4", "C5", "C6", kFinished}));
}

TEST(ExportCancels, ANewBackgroundExportStopsTheRunningOneFirst) {
    ExportBench bench;
    bench.HoldAt(3);
    bench.Export(0, 0, true);
    ASSERT_TRUE(WaitFor([&] { return bench.Held(); }));
    // A folder of its own shows which export wrote which file.
    ExportFolder second;
    bench.buffer.ExportImages(5, 6, ExportPrefs(), DefaultExportParams(), second.path, EXPORT_RAW, true, bench.tools);
    // Starting the second export is what requests the stop and releases the hold. The first one's
    // last callback and its EXPORT_STOPPED come before anything of the second, so the two never
    // mix in the log.
    EXPECT_EQ(bench.log.WaitForEnds(2), Log({"C1", kStarted, "C2", "C3", kStopped, "C5", kStarted, "C6", kFinished}));
    EXPECT_EQ(bench.folder.Files(), ImageFiles(1, 3, ".bin"));
    EXPECT_EQ(second.Files(), ImageFiles(5, 6, ".bin"));
}

// The first stop must leave no trace that ends the following export early, and the second finds
// nothing to stop; neither posts an event.
TEST(ExportCancels, ACancelWithoutABackgroundExportDoesNothing) {
    ExportBench bench;
    bench.buffer.StopExportThread();
    EXPECT_EQ(bench.Export(1, 2, false), 2);  // synchronous exports are not stopped by it either
    bench.buffer.StopExportThread();
    EXPECT_EQ(bench.log.WaitForEnds(), Log({kStarted, "C1", "C2", kFinished}));
}

TEST(ExportCancels, DestroyingTheBufferEndsItsExportAfterTheImageInHand) {
    // Held by pointer, so that the test chooses the moment of destruction.
    auto bench = std::make_unique<ExportBench>();
    // The bench's own folder goes with the bench, so the files to inspect are written elsewhere.
    ExportFolder kept;
    bench->HoldAt(3);
    bench->buffer.ExportImages(0, 0, ExportPrefs(), DefaultExportParams(), kept.path, EXPORT_RAW, true, bench->tools);
    ASSERT_TRUE(WaitFor([&] { return bench->Held(); }));
    // Worked out before the reset, since RawOf is a member of the bench.
    const std::vector<uint8_t> third = bench->RawOf(3);
    // Members go in reverse order, the buffer first. Its end requests the stop that releases the
    // hold, while the flag, the log and the tools still exist.
    bench.reset();
    EXPECT_EQ(kept.Files(), ImageFiles(1, 3, ".bin"));
    EXPECT_EQ(FileBytes(kept / "image3.bin"), third);
}

// ---- Video ----

struct VideoCase {
    const char* name;
    int32_t colormap;
    bool background;
};

TEST(ExportVideos, EveryPictureBecomesAFrameWhateverTheColourMap) {
    if (!CanWriteVideo()) GTEST_SKIP() << "OpenCV has no FFmpeg back end here";
    // Gray maps give pictures of one channel and the others pictures of three, and each has to
    // arrive as a frame. Number 9 is no known map and yields gray pictures.
    const VideoCase cases[] = {
        {"sepia", EXPORT_COLORMAP_SEPIA, false},       {"gray", EXPORT_COLORMAP_GRAY, false},
        {"inverted", EXPORT_COLORMAP_GRAY_INVERTED, false}, {"OpenCV map", EXPORT_COLORMAP_OPENCV, false},
        {"map 9: gray pictures in a colour video", 9, false}, {"sepia in the background", EXPORT_COLORMAP_SEPIA, true},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExportBench bench;
        ExportParams params = DefaultExportParams();
        params.colormap = c.colormap;
        // The pictures are 32 by 48 before the resize; a video of 64 by 48 therefore shows that
        // the frames have the output size.
        params.output_width = 64;
        params.output_height = 48;
        params.video_fps = 10;
        // A host that opens the video as soon as it hears the export has finished.
        VideoFacts on_finish;
        // The video is read within the event itself, so it must have been completed and closed
        // before EXPORT_FINISHED is posted. The handler is set before the export starts, as a
        // short export could end before a later line ran.
        bench.log.on_event = [&](uint32_t event) {
            if (event == EXPORT_FINISHED) on_finish = ReadVideo(bench.folder / "video.avi");
        };
        bench.Export(0, 0, c.background, EXPORT_PNG, params);
        bench.log.WaitForEnds();
        EXPECT_TRUE(on_finish.opened);
        // One frame for each of the six images, none dropped for its channel count.
        EXPECT_EQ(on_finish.frames, static_cast<int>(kImages));
        EXPECT_EQ(on_finish.width, 64);
        EXPECT_EQ(on_finish.height, 48);
    }
}

TEST(ExportVideos, NoVideoWithoutARateBothSizesAPictureFormatAndOpenCv) {
    // These settings meet every condition for a video. Each case takes away just one, so a video
    // that appears points to the condition that was not heeded.
    ExportParams video = DefaultExportParams();
    video.output_width = 64;
    video.output_height = 48;
    video.video_fps = 10;
    struct Case {
        const char* name;
        int32_t format;
        ExportParams params;
        Writers writers;
    };
    ExportParams no_rate = video, no_width = video, no_height = video;
    no_rate.video_fps = 0;
    no_width.output_width = 0;
    no_height.output_height = 0;
    const Case cases[] = {
        {"rate 0", EXPORT_PNG, no_rate, Writers::OpenCv},
        {"no output width", EXPORT_JPEG, no_width, Writers::OpenCv},
        {"no output height", EXPORT_BMP, no_height, Writers::OpenCv},
        {"raw", EXPORT_RAW, video, Writers::OpenCv},
        {"raw volume", EXPORT_RAW_VOLUME, video, Writers::OpenCv},
        {"JPEG through the codec", EXPORT_JPEG, video, Writers::CodecOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportBench bench;
        bench.tools = ToolsFor(c.writers);
        bench.Export(1, 2, false, c.format, c.params);
        // Only the missing video is checked; what the images themselves become is the matter of
        // the format tests.
        EXPECT_FALSE(std::filesystem::exists(bench.folder / "video.avi"));
    }
}

// ---- Folders ----

TEST(ExportFolders, MissingFoldersAreCreated) {
    ExportBench bench;
    // None of the three levels exists yet, so a single mkdir of the last one would not do.
    const std::filesystem::path nested = bench.folder / "a" / "b" / "c";
    EXPECT_EQ(bench.buffer.ExportImages(1, 2, ExportPrefs(), DefaultExportParams(), nested, EXPORT_RAW, false,
                                        bench.tools),
              2);
    EXPECT_EQ(ExportFolder::FilesIn(nested), ImageFiles(1, 2, ".bin"));
}

TEST(ExportFolders, AFolderThatCannotBeCreatedIsAFileSystemError) {
    ExportBench bench;
    // A regular file stands where a folder is needed, and nothing can be created below it.
    std::ofstream(bench.folder / "file") << "x";
    EXPECT_THROW(bench.buffer.ExportImages(0, 0, ExportPrefs(), DefaultExportParams(), bench.folder / "file" / "sub",
                                           EXPORT_RAW, false, bench.tools),
                 std::filesystem::filesystem_error);
    // The folder is made before anything is posted, so the host hears neither a start nor an end.
    EXPECT_TRUE(bench.log.Drain(bench.buffer).empty());
}

// Files of this thread are created as an unprivileged user, so that a folder's permissions
// hold for a test run as root too. Threads started meanwhile inherit it.
class UnprivilegedFiles {
public:
    // setfsuid returns the previous id, which is kept for the destructor. On Linux it acts on the
    // calling thread only, and leaving id 0 also takes away root's power to override file
    // permissions. A test that is not run as root sets the id it already has, which changes
    // nothing.
    UnprivilegedFiles() : previous(static_cast<uid_t>(setfsuid(geteuid() == 0 ? 65534 : geteuid()))) {}
    ~UnprivilegedFiles() { setfsuid(previous); }

private:
    uid_t previous;
};

struct UnwritableCase {
    const char* name;
    int32_t format;
    Writers writers;
    ZoErr code;  // of each image
};

TEST(ExportFolders, AFolderThatCannotBeWrittenReportsEveryImage) {
    // Writing BMP through the codec reports a code of its own; the other four report that the file
    // could not be created.
    const UnwritableCase cases[] = {
        {"raw", EXPORT_RAW, Writers::OpenCv, FILE_CREATE_FAILED},
        {"PNG", EXPORT_PNG, Writers::OpenCv, FILE_CREATE_FAILED},
        {"JPEG", EXPORT_JPEG, Writers::OpenCv, FILE_CREATE_FAILED},
        {"JPEG through the codec", EXPORT_JPEG, Writers::CodecOnly, FILE_CREATE_FAILED},
        {"BMP through the codec", EXPORT_BMP, Writers::CodecOnly, BMP_EXPORT_FAILED},
    };
    for (const UnwritableCase& c : cases) {
        for (const bool background : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (background ? " in the background" : ""));
            ExportBench bench;
            bench.tools = ToolsFor(c.writers);
            // Comes before the change of user, because only the folder's owner or root may change
            // its mode. 0555 still allows listing, so the folder can be read at the end.
            ASSERT_EQ(chmod(bench.folder.path.c_str(), 0555), 0);
            // Declared after the bench and so destroyed before it: the old user is back when the
            // bench cleans up its folder.
            const UnprivilegedFiles unprivileged;
            // If a file can be created all the same, the mode has no force on this system and the
            // expected failures would not come.
            if (std::ofstream(bench.folder / "probe").is_open()) GTEST_SKIP() << "permissions are not enforced here";
            const Thrown thrown = ThrownBy([&] { bench.Export(1, 3, background, c.format); });
            if (background) {
                // The first image's failure is the start's.
                EXPECT_EQ(thrown.code, c.code);
                EXPECT_TRUE(bench.log.Drain(bench.buffer).empty());
            } else {
                // An unwritable file is a matter of the single image, so the synchronous call
                // returns normally and each of the three images is reported.
                EXPECT_EQ(thrown.code, NO_ERROR);
                const std::string failed = Callback(c.code);
                EXPECT_EQ(bench.log.WaitForEnds(), Log({kStarted, failed, failed, failed, kFinished}));
            }
            EXPECT_TRUE(bench.folder.Files().empty());
        }
    }
}

// The volume is one file for the whole export and is opened before the first image, so its failure
// is thrown by the call in both modes and not reported image by image. No event is posted, not
// even a start.
TEST(ExportFolders, AVolumeThatCannotBeCreatedEndsTheExportBeforeAnyImage) {
    for (const bool background : {false, true}) {
        ExportBench bench;
        ASSERT_EQ(chmod(bench.folder.path.c_str(), 0555), 0);
        const UnprivilegedFiles unprivileged;
        const Thrown thrown = ThrownBy([&] { bench.Export(0, 0, background, EXPORT_RAW_VOLUME); });
        EXPECT_EQ(thrown.code, FILE_CREATE_FAILED);
        EXPECT_TRUE(thrown.bare);
        EXPECT_TRUE(bench.log.Drain(bench.buffer).empty());
    }
}

TEST(ExportFolders, AFileNameTakenByAFolderSkipsThatImageAndLeavesTheFolder) {
    for (const int32_t format : {EXPORT_RAW, EXPORT_PNG}) {
        ExportBench bench;
        const std::string taken = format == EXPORT_RAW ? "image2.bin" : "image2.png";
        // A folder under the file's own name makes opening fail for image 2 alone.
        std::filesystem::create_directory(bench.folder / taken);
        EXPECT_EQ(bench.Export(1, 3, false, format), 2);
        EXPECT_EQ(bench.log.WaitForEnds(), Log({kStarted, "C1", Callback(FILE_CREATE_FAILED), "C3", kFinished}));
        // Clearing away a failed file must stop at what the export created; the folder was there
        // before.
        EXPECT_TRUE(std::filesystem::is_directory(bench.folder / taken));
    }
}

// A file that takes only part of its bytes (the names lead to a full device) is reported and
// does not stay behind; a volume that cannot take an image reports every image.
TEST(ExportFolders, AFileThatCannotBeWrittenWholeIsReportedAndRemoved) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    for (const int32_t format : {EXPORT_RAW, EXPORT_PNG, EXPORT_JPEG}) {
        ExportBench bench;
        const std::string full = format == EXPORT_RAW ? "image2.bin" : format == EXPORT_PNG ? "image2.png" : "image2.jpg";
        // Opening /dev/full succeeds and writing to it fails as on a full disk, so the error is
        // FILE_WRITE_ERROR and not FILE_CREATE_FAILED. Only image 2 is led there, and its
        // neighbours must come out as usual.
        std::filesystem::create_symlink("/dev/full", bench.folder / full);
        EXPECT_EQ(bench.Export(1, 3, false, format), 2);
        EXPECT_EQ(bench.log.WaitForEnds(), Log({kStarted, "C1", Callback(FILE_WRITE_ERROR), "C3", kFinished}));
        // symlink_status looks at the link itself. A plain exists would follow it to the device,
        // which is always there, and could not tell whether the link was removed.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(bench.folder / full)));
        EXPECT_EQ(bench.folder.Files().size(), 2u);
    }
    ExportBench bench;
    // This time opening the volume works and writing each image fails, so the export runs to its
    // end with a report for both images and a count of 0, unlike a volume that cannot be created.
    std::filesystem::create_symlink("/dev/full", bench.folder / "images3D.raw");
    EXPECT_EQ(bench.Export(1, 2, false, EXPORT_RAW_VOLUME), 0);
    const std::string failed = Callback(FILE_WRITE_ERROR);
    EXPECT_EQ(bench.log.WaitForEnds(), Log({kStarted, failed, failed, kFinished}));
}

// ---- Refusals at the start ----

TEST(ExportStarts, RefusedWhileDataArriveAndWithoutImages) {
    for (const bool background : {false, true}) {
        ExportBench bench;
        bench.buffer.SetLiveCapture(true);
        // Does not exist yet, so its absence at the end shows that both refusals come before any
        // folder is created.
        const std::filesystem::path target = bench.folder / "new";
        Thrown thrown = ThrownBy([&] {
            bench.buffer.ExportImages(0, 0, ExportPrefs(), DefaultExportParams(), target, EXPORT_RAW, background,
                                      bench.tools);
        });
        EXPECT_EQ(thrown.code, NOT_ALLOWED_DURING_CAPTURE);
        EXPECT_TRUE(thrown.bare);

        // A second buffer that never received an image. It is not registered with the log, so only
        // the first buffer's events are expected there.
        TestImageBuffer empty;
        thrown = ThrownBy([&] {
            empty.ExportImages(0, 0, ExportPrefs(), DefaultExportParams(), target, EXPORT_RAW, background, bench.tools);
        });
        EXPECT_EQ(thrown.code, NO_IMAGES_IN_BUFFER);
        EXPECT_TRUE(thrown.bare);
        EXPECT_FALSE(std::filesystem::exists(target));
        // The one event comes from switching live capture on; the refused export adds nothing to
        // it.
        EXPECT_EQ(bench.log.Drain(bench.buffer), Log({Event(LIVE_CAPTURE_STARTED)}));
    }
}

// ---- A synchronous and a background export at once ----

// Both go through the one codec of the session; its save scratch is never shared at once.
TEST(ExportConcurrency, ASynchronousAndABackgroundExportShareTheCodecSafely) {
    constexpr uint32_t kMany = 24;
    ExportLog log;
    TestImageBuffer buffer(0, 64);
    log.Register(buffer);
    // The formula gets k % 6, since image 24 would give 480 and wrap. With 5 as the largest number
    // the peak is 100 + 62 + 47 = 209, and the ramps stay smooth enough for a narrow JPEG
    // tolerance.
    for (uint32_t k = 1; k <= kMany; ++k)
        buffer.AddImage<uint8_t>(k, kWidth, kLength, [k](int32_t i, int32_t j) { return Pixel(k % 6, i, j); });
    const ExportTools tools = ToolsFor(Writers::CodecOnly);
    ExportFolder sync_folder, background_folder;
    // Both threads wait here for each other, so the two exports start together and have a chance
    // to overlap from the first image on.
    std::latch start(2);
    std::thread host([&] {
        start.arrive_and_wait();
        buffer.ExportImages(0, 0, ExportPrefs(), DefaultExportParams(), background_folder.path, EXPORT_JPEG, true,
                            tools);
    });
    start.arrive_and_wait();
    EXPECT_EQ(buffer.ExportImages(0, 0, ExportPrefs(), DefaultExportParams(), sync_folder.path, EXPORT_JPEG, false,
                                  tools),
              kMany);
    // Joined before the wait for the two ends, so the background start has returned by then. The
    // order of the log is not compared, because the two exports may interleave in many ways.
    host.join();
    log.WaitForEnds(2);
    for (const ExportFolder* folder : {&sync_folder, &background_folder}) {
        ASSERT_EQ(folder->Files(), ImageFiles(1, kMany, ".jpg"));
        for (uint32_t k = 1; k <= kMany; ++k) {
            const GrayPicture picture = DecodeJpegFile(*folder / ("image" + std::to_string(k) + ".jpg"));
            ASSERT_EQ(picture.width, kWidth);
            ASSERT_EQ(picture.height, kLength);
            // Neighbouring images differ by at least 20 levels at every pixel, far more than the
            // tolerance of 4, so a file that took pixels from the other export's current image
            // would fail unless both were at images with the same k % 6.
            for (int s = 0; s < kLength; ++s)
                for (int a = 0; a < kWidth; ++a) ASSERT_NEAR(picture.At(s, a), Pixel(k % 6, a, s), 4) << k;
        }
    }
}

}  // namespace
}  // namespace zolvo::testing
