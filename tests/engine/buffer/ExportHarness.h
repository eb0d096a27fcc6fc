#pragma once
// Test support for image export: a folder of the test's own, a host that logs export callbacks
// and export events in the order the callback thread delivers them, the writers an export can
// be given, and readers that are not the library's: OpenCV's imread and VideoCapture, and
// TurboJPEG linked directly.

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include "core/TurboJpegCodec.h"
#include "engine/buffer/ExportRecords.h"
#include "engine/buffer/HostCallbacks.h"
#include "engine/buffer/ImageBuffer.h"
#include "engine/buffer/OpenCvImageWriter.h"
#include "tests/engine/buffer/ZoBufferHarness.h"

namespace zolvo::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ExportFolder {
public:
    ExportFolder() {
        static std::atomic<int> serial{0};
        path = std::filesystem::temp_directory_path() /
               ("zolvo-export-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ExportFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;

    // Names of the entries, sorted.
    std::vector<std::string> Files() const { return FilesIn(path); }
    static std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        if (!std::filesystem::exists(folder)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }

    std::filesystem::path path;
};

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "image1.png", "image2.png", ... for numbers `first` to `last`.
inline std::vector<std::string> ImageFiles(uint32_t first, uint32_t last, const std::string& extension) {
    std::vector<std::string> names;
    for (uint32_t n = first; n <= last; ++n) names.push_back("image" + std::to_string(n) + extension);
    std::sort(names.begin(), names.end());
    return names;
}

// Log entries: an export callback "C<number or code>", a DAQ event "E<event>".
inline std::string LogEntry(char kind, int64_t value) {
    std::string entry(1, kind);
    entry += std::to_string(value);
    return entry;
}
inline std::string Callback(int64_t value) { return LogEntry('C', value); }
inline std::string Event(uint32_t event) { return LogEntry('E', event); }

// What the callback thread delivered, in order.
class ExportLog {
public:
    void Register(ImageBuffer& buffer) {
        buffer.export_callback.Set(&ExportLog::OnExport, this);
        buffer.daq_callback.Set(&ExportLog::OnEvent, this);
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(mutex);
        return entries;
    }
    // Until `ends` export events that end an export (finished, stopped, failed) have come.
    std::vector<std::string> WaitForEnds(size_t ends = 1) const {
        EXPECT_TRUE(WaitFor([&] { return Ends() >= ends; })) << "export did not end";
        return Entries();
    }
    // Everything delivered so far, once the callbacks posted before this call have run: a
    // marker goes behind them and is waited for.
    std::vector<std::string> Drain(ImageBuffer& buffer) {
        const int target = ++markers_posted;
        buffer.PushTask(std::make_unique<ExecuteExportingCallbackTask>(kMarker));
        EXPECT_TRUE(WaitFor([&] { return markers_seen.load() >= target; }));
        return Entries();
    }
    // Called on the callback thread with each event, before it is logged.
    std::function<void(uint32_t)> on_event;

    // The callbacks, for a registration through the exports with this log as user data.
    static void OnExport(uint32_t value, void* user) {
        auto* log = static_cast<ExportLog*>(user);
        if (value == kMarker)
            ++log->markers_seen;
        else
            log->Add(Callback(static_cast<int32_t>(value)));
    }
    static void OnEvent(uint32_t event, void* user) {
        auto* log = static_cast<ExportLog*>(user);
        if (log->on_event) log->on_event(event);
        log->Add(Event(event));
    }

private:
    static constexpr uint32_t kMarker = 0x7EDCBA98;
    size_t Ends() const {
        std::lock_guard lock(mutex);
        const std::string ends[] = {Event(EXPORT_FINISHED), Event(EXPORT_STOPPED), Event(EXPORT_FAILED)};
        return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const std::string& e) {
            return std::find(std::begin(ends), std::end(ends), e) != std::end(ends);
        }));
    }
    void Add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    mutable std::mutex mutex;
    std::vector<std::string> entries;
    int markers_posted = 0;
    std::atomic<int> markers_seen{0};
};


enum class Writers { OpenCv, CodecOnly, None };

inline ExportTools ToolsFor(Writers writers) {
    ExportTools tools;
    if (writers == Writers::OpenCv) tools.writer = std::make_shared<const OpenCvImageWriter>();
    if (writers != Writers::None) tools.codec = std::make_shared<TurboJpegCodec>();
    return tools;
}

inline RequestPrefs ExportPrefs(int16_t shift = 0) {
    RequestPrefs prefs = DefaultExportPrefs();
    prefs.to8bit_shift = shift;
    return prefs;
}

// A gray or colour picture as OpenCV reads it.
inline cv::Mat ReadPicture(const std::filesystem::path& file, int flags = cv::IMREAD_UNCHANGED) {
    return cv::imread(file.string(), flags);
}

// A JPEG file decoded to gray by TurboJPEG.
struct GrayPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows;
    uint8_t At(int row, int column) const { return rows[static_cast<size_t>(row) * width + column]; }
};
inline GrayPicture DecodeJpegFile(const std::filesystem::path& file) {
    const std::vector<uint8_t> jpeg = FileBytes(file);
    GrayPicture picture;
    tjhandle decoder = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    if (jpeg.empty() || tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &picture.width, &picture.height,
                                            &subsampling, &colourspace) != 0) {
        tjDestroy(decoder);
        ADD_FAILURE() << file << " is no JPEG";
        return {};
    }
    picture.rows.resize(static_cast<size_t>(picture.width) * picture.height);
    if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), picture.rows.data(), picture.width, 0, picture.height,
                      TJPF_GRAY, 0) != 0)
        ADD_FAILURE() << file << ": " << tjGetErrorStr2(decoder);
    tjDestroy(decoder);
    return picture;
}

struct VideoFacts {
    bool opened = false;
    int frames = 0;  // frames read one by one
    int width = 0;
    int height = 0;
};
inline VideoFacts ReadVideo(const std::filesystem::path& file) {
    cv::VideoCapture capture(file.string(), cv::CAP_FFMPEG);
    VideoFacts facts;
    facts.opened = capture.isOpened();
    cv::Mat frame;
    while (capture.read(frame)) {
        ++facts.frames;
        facts.width = frame.cols;
        facts.height = frame.rows;
    }
    return facts;
}

inline bool CanWriteVideo() { return cv::videoio_registry::hasBackend(cv::CAP_FFMPEG); }

}  // namespace zolvo::testing
