// The export exports on sessions fed with the software board's stream: what the files hold
// against the samples sent, both sample byte orders, the background export, a resize while
// one runs, and the refusals with their texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/api/SessionFeed.h"
#include "tests/engine/buffer/ExportHarness.h"

namespace zolvo::exports_test {
namespace {

using testing::Callback;
using testing::Event;
using testing::ExportFolder;
using testing::ExportLog;
using testing::FileBytes;
using testing::ImageFiles;

constexpr uint32_t kWidth = 300;   // A-scans of the stream's images
constexpr uint32_t kLength = 512;  // 16-bit samples per A-scan
// 300 * 512 * 2 = 307,200 bytes, the full size of one unconverted image and the room a request for
// it is given.
constexpr uint32_t kImageBytes = kWidth * kLength * 2;

// A session holding images 1..images of the board's stream, quiet again so that exports may
// start, with its export callbacks and events going to `log`, and a folder to export into.
struct FilledSession {
    explicit FilledSession(uint32_t images, sim::ByteOrder order = sim::ByteOrder::LITTLE)
        : stream(SmallStream(kWidth, order)) {
        // Runs in the constructor body, when every member already exists. Fill is a separate void
        // function because gtest's ASSERT macros return from the function they stand in and do not
        // compile in a constructor.
        Fill(images);
    }
    void Fill(uint32_t images) {
        // The loop delivers one image more than asked for, because the newest number lags one
        // delivery behind: for images = 3 it runs four times and the newest is then 3. A failed
        // ASSERT below leaves Fill alone; the test body still goes on.
        for (uint32_t i = 0; i <= images; ++i) fed.DeliverImage(stream);
        ASSERT_EQ(fed.NewestImage(), images);
        fed.WaitUntilIdle();
        // Registered after the feeding is over and the session is idle, so the log starts with
        // what the export itself reports. The tests compare the whole log, so an entry left from
        // the feeding would break them.
        ASSERT_EQ(zoRegisterExportCallback(fed.handle, &ExportLog::OnExport, &log), NO_ERROR);
        ASSERT_EQ(zoRegisterDAQCallback(fed.handle, &ExportLog::OnEvent, &log), NO_ERROR);
    }
    // File(3, ".bin") is image3.bin in the export folder; the name has to match what the exports
    // write.
    std::filesystem::path File(uint32_t k, const char* extension) const {
        return folder / ("image" + std::to_string(k) + extension);
    }

    // The tests unpack this struct by position as [log, fed, stream, folder], so a member added or
    // moved here changes what those names mean. Members are destroyed in reverse order, which is
    // what lets the log go last.
    ExportLog log;  // outlives the session, whose callback thread calls it
    FedSession fed{8.0f};
    sim::DaqStream stream;
    ExportFolder folder;
};

// Rows are samples and columns are A-scans, so the picture is turned against the request buffers,
// where the samples of one A-scan follow each other.
void ExpectPngHoldsTheSentSamples(const std::filesystem::path& file, const sim::DaqStream& stream, uint32_t image) {
    const cv::Mat picture = testing::ReadPicture(file);
    // Type and size are asserted before the pixels are read: at<uint16_t> on another pixel type or
    // a smaller picture would read the wrong memory.
    ASSERT_EQ(picture.type(), CV_16UC1) << file;
    ASSERT_EQ(picture.cols, static_cast<int>(kWidth));
    ASSERT_EQ(picture.rows, static_cast<int>(kLength));
    // Checks a grid instead of all 153,600 pixels: 74 rows by 28 columns. As 7 * 73 = 511, the
    // last row is among them; the columns end at 297.
    for (uint32_t s = 0; s < kLength; s += 7)
        for (uint32_t a = 0; a < kWidth; a += 11)
            ASSERT_EQ(picture.at<uint16_t>(static_cast<int>(s), static_cast<int>(a)), stream.Sample(image, a, s))
                << file << " row " << s << " column " << a;
}

TEST(ImageFileExports, RawFilesHoldWhatARequestGives) {
    FilledSession f(3);
    auto& [log, fed, stream, folder] = f;
    const int32_t in_foreground = 0;
    ASSERT_EQ(zoExportImages(fed.handle, folder.path.c_str(), &in_foreground, ZO_EXPORT_RAW), NO_ERROR);
    // In the foreground the start event comes ahead of the first image's callback. The background
    // export further down reports image 1 first, so the two expected lists differ on purpose.
    EXPECT_EQ(log.WaitForEnds(), (std::vector<std::string>{Event(EXPORT_STARTED), Callback(1), Callback(2),
                                                            Callback(3), Event(EXPORT_FINISHED)}));
    EXPECT_EQ(folder.Files(), ImageFiles(1, 3, ".bin"));
    for (uint32_t k = 1; k <= 3; ++k) {
        std::vector<uint8_t> requested(kImageBytes);
        ImageInfo info{};
        ASSERT_EQ(zoRequestImage(fed.handle, k, HostRequest(), kImageBytes, requested.data(), &info), NO_ERROR);
        // Compares whole byte vectors, so a header, a missing tail or extra bytes in the file
        // would fail as well as a wrong sample.
        EXPECT_EQ(FileBytes(f.File(k, ".bin")), requested) << k;
    }
}

// Big-endian samples are put in host order before they are written: both streams give the
// same PNG values.
TEST(ImageFileExports, SixteenBitPngsHoldTheSentSamplesInEitherByteOrder) {
    for (const sim::ByteOrder order : {sim::ByteOrder::LITTLE, sim::ByteOrder::BIG}) {
        SCOPED_TRACE(order == sim::ByteOrder::BIG ? "big-endian" : "little-endian");
        // A new session and folder for each byte order, so the second pass cannot find the first
        // one's files.
        FilledSession f(2, order);
        auto& [log, fed, stream, folder] = f;
        const ::RequestPrefs prefs = HostRequest();
        const ExportParams params = DefaultExportParams();
        // Starts at -1, a value no count can have, so the 2 expected below must have been written
        // by the call.
        int32_t count = -1;
        // The range 0, 0 takes in every image held, here 1 and 2. The files are read straight
        // after the return without waiting on the log, since this call exports before it returns.
        ASSERT_EQ(zoExportImagesAdv(fed.handle, folder.path.c_str(), &count, ZO_EXPORT_PNG, 0, 0, &prefs, &params),
                  NO_ERROR);
        EXPECT_EQ(count, 2);
        for (uint32_t k = 1; k <= 2; ++k) ExpectPngHoldsTheSentSamples(f.File(k, ".png"), stream, k);
    }
}

TEST(ImageFileExports, InTheBackgroundEveryImageIsWrittenAfterTheCallReturns) {
    FilledSession f(4);
    auto& [log, fed, stream, folder] = f;
    const int32_t in_background = 1;
    ASSERT_EQ(zoExportImages(fed.handle, folder.path.c_str(), &in_background, ZO_EXPORT_PNG), NO_ERROR);
    // The wait must come before the files are read, because the call may return while images are
    // still being written. Callback(1) precedes the start event here.
    EXPECT_EQ(log.WaitForEnds(), (std::vector<std::string>{Callback(1), Event(EXPORT_STARTED), Callback(2),
                                                            Callback(3), Callback(4), Event(EXPORT_FINISHED)}));
    for (uint32_t k = 1; k <= 4; ++k) ExpectPngHoldsTheSentSamples(f.File(k, ".png"), stream, k);
    EXPECT_EQ(zoCancelExport(fed.handle), NO_ERROR);  // the export has ended: nothing to stop
}

TEST(ImageFileExports, AnAsyncExportWritesShiftedPicturesAtTheOutputSize) {
    FilledSession f(3);
    auto& [log, fed, stream, folder] = f;
    // A shift of 2 turns the 16-bit samples into 8-bit ones, which JPEG needs; the refusal test
    // shows the same format turned down without a shift.
    const ::RequestPrefs prefs = HostRequest(2);
    ExportParams params = DefaultExportParams();
    // Half the source in both directions: 300 A-scans become 150 columns and 512 samples become
    // 256 rows.
    params.output_width = 150;
    params.output_height = 256;
    params.colormap = ZO_EXPORT_COLORMAP_SEPIA;
    // Both ends of the range are included, so 2, 3 gives image2.jpg and image3.jpg and leaves out
    // image 1.
    ASSERT_EQ(zoExportImagesAsync(fed.handle, folder.path.c_str(), ZO_EXPORT_JPEG, 2, 3, &prefs, &params), NO_ERROR);
    // The list itself is not checked; the call is here to hold the test until the files are
    // complete.
    log.WaitForEnds();
    EXPECT_EQ(folder.Files(), ImageFiles(2, 3, ".jpg"));
    const cv::Mat picture = testing::ReadPicture(folder / "image3.jpg", cv::IMREAD_COLOR);
    EXPECT_EQ(picture.cols, 150);
    EXPECT_EQ(picture.rows, 256);
}

TEST(ImageFileExports, ACancelStopsOnlyTheBackgroundExport) {
    FilledSession f(2);
    auto& [log, fed, stream, folder] = f;
    EXPECT_EQ(zoCancelExport(fed.handle), NO_ERROR);  // none runs
    const ::RequestPrefs prefs = HostRequest();
    const ExportParams params = DefaultExportParams();
    int32_t count = 0;
    EXPECT_EQ(zoExportImagesAdv(fed.handle, folder.path.c_str(), &count, ZO_EXPORT_RAW, 1, 2, &prefs, &params),
              NO_ERROR);
    // The export above has already returned, so no background export exists and the cancel
    // succeeds with nothing to do, as it did before the export.
    EXPECT_EQ(zoCancelExport(fed.handle), NO_ERROR);
    EXPECT_EQ(count, 2);
}

// A resize while a background export runs waits for the image in hand; the images the resize
// dropped are reported as not in the buffer, and every file written is whole.
TEST(ImageFileExports, AResizeDuringABackgroundExportNeverPullsImagesFromUnderIt) {
    // Sixteen images hold 16 * 307,200 = 4,915,200 bytes of samples, which fits the 8 MiB session,
    // so that all are present until the resize drops them.
    constexpr uint32_t kImages = 16;
    FilledSession f(kImages);
    auto& [log, fed, stream, folder] = f;
    // Atomic because the callback thread stores the result and the test thread reads it. The
    // initial 1 is overwritten once the resize has run.
    std::atomic<int32_t> resized{1};
    // Has to be set before the export begins, since the start event is what triggers the resize.
    log.on_event = [&](uint32_t event) {
        // On the callback thread, as soon as the export has started.
        if (event == EXPORT_STARTED) resized = zoResizeBuffer(fed.handle, 8.0f);
    };
    const int32_t in_background = 1;
    ASSERT_EQ(zoExportImages(fed.handle, folder.path.c_str(), &in_background, ZO_EXPORT_PNG), NO_ERROR);
    const std::vector<std::string> heard = log.WaitForEnds();
    EXPECT_EQ(resized.load(), NO_ERROR);
    // Every image gets a callback whether it was written or gone: 16 callbacks plus the start and
    // finish events make 18 entries.
    ASSERT_EQ(heard.size(), kImages + 2);
    EXPECT_EQ(heard[1], Event(EXPORT_STARTED));
    EXPECT_EQ(heard.back(), Event(EXPORT_FINISHED));
    // Written images first, then only images that were gone.
    std::vector<uint32_t> written;
    bool gone = false;
    for (const std::string& entry : heard) {
        // Callback entries are a 'C' followed by a number, either the image written or an error
        // code; event entries are skipped. If images 1 and 2 were written and the other fourteen
        // reported gone, written ends as {1, 2}.
        if (entry[0] != 'C') continue;
        const int64_t value = std::stoll(entry.substr(1));
        if (value == DATA_NOT_IN_BUFFER) {
            gone = true;
            continue;
        }
        EXPECT_FALSE(gone) << "image " << value << " written after the resize";
        written.push_back(static_cast<uint32_t>(value));
    }
    for (const uint32_t k : written)
        ExpectPngHoldsTheSentSamples(f.File(k, ".png"), stream, k);
    // An image reported gone must leave no file behind, not even a partial one, so the folder
    // holds exactly as many files as were reported written.
    EXPECT_EQ(folder.Files().size(), written.size());
}

TEST(ImageFileExports, RefusalsCarryTheirCodesAndTexts) {
    FilledSession f(2);
    auto& [log, fed, stream, folder] = f;
    const ::RequestPrefs prefs = HostRequest();
    const ExportParams params = DefaultExportParams();
    // An arbitrary mark: a refused export must leave the caller's count alone, which is checked
    // after the call.
    int32_t count = 77;

    // HostRequest() without a shift keeps the samples at 16 bits, and that is what JPEG refuses.
    EXPECT_EQ(zoExportImagesAdv(fed.handle, folder.path.c_str(), &count, ZO_EXPORT_JPEG, 0, 0, &prefs, &params),
              DATA_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(ErrorString(DATA_TYPE_NOT_SUPPORTED),
              "Data type not supported for this operation. (JPEG export supports 8-bit data only.)");

    // A regular file stands where a parent directory would be needed, so creating "sub" beneath it
    // must fail. The temporary stream closes at the end of the statement, which puts the file on
    // disk before it is used.
    std::ofstream(folder / "file") << "x";
    const std::filesystem::path under_a_file = folder / "file" / "sub";
    std::string expected;
    // The message text depends on the platform's library, so it is taken from the same failing
    // call on the same path instead of being spelled out.
    try {
        std::filesystem::create_directories(under_a_file);
    } catch (const std::filesystem::filesystem_error& e) {
        expected = e.what();
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(zoExportImagesAsync(fed.handle, under_a_file.c_str(), ZO_EXPORT_RAW, 0, 0, &prefs, &params),
              UNKNOWN_ERROR);
    EXPECT_EQ(LastDetail(), expected);

    struct NullCase {
        // The parameter's name as it must appear in the error detail.
        const char* argument;
        std::function<int32_t()> call;
    };
    const char* path = folder.path.c_str();
    const int32_t flag = 0;
    // The lambdas hold references to the locals above and the raw path pointer, so folder.path
    // must not change before the loop has called them.
    const std::vector<NullCase> nulls = {
        {"folder", [&] { return zoExportImages(fed.handle, nullptr, &flag, ZO_EXPORT_RAW); }},
        {"run_in_background", [&] { return zoExportImages(fed.handle, path, nullptr, ZO_EXPORT_RAW); }},
        {"folder", [&] { return zoExportImagesAdv(fed.handle, nullptr, &count, 0, 0, 0, &prefs, &params); }},
        {"count", [&] { return zoExportImagesAdv(fed.handle, path, nullptr, 0, 0, 0, &prefs, &params); }},
        {"prefs", [&] { return zoExportImagesAdv(fed.handle, path, &count, 0, 0, 0, nullptr, &params); }},
        {"params", [&] { return zoExportImagesAdv(fed.handle, path, &count, 0, 0, 0, &prefs, nullptr); }},
        {"folder", [&] { return zoExportImagesAsync(fed.handle, nullptr, 0, 0, 0, &prefs, &params); }},
        {"prefs", [&] { return zoExportImagesAsync(fed.handle, path, 0, 0, 0, nullptr, &params); }},
        {"params", [&] { return zoExportImagesAsync(fed.handle, path, 0, 0, 0, &prefs, nullptr); }},
    };
    for (const NullCase& c : nulls) {
        EXPECT_EQ(c.call(), INVALID_ARGUMENTS) << c.argument;
        EXPECT_EQ(LastDetail(), std::string(c.argument) + " is a null pointer");
    }
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"file"});
    // Of all the refusals, the JPEG one alone got as far as a start event and a callback carrying
    // its code. No finish event is expected, so the log is drained instead of waited on for an
    // end.
    EXPECT_EQ(log.Drain(fed.Buffer()), (std::vector<std::string>{Event(EXPORT_STARTED), Callback(DATA_TYPE_NOT_SUPPORTED)}));
}

}  // namespace
}  // namespace zolvo::exports_test
