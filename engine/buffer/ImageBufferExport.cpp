// Image export: images requested one by one through the buffer's own request path into a work
// buffer, then written as raw bytes, pictures, a raw volume or video frames. Runs on the
// caller's thread or on the buffer's background export thread.

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#include "core/DataType.h"
#include "core/TurboJpegCodec.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/ExportFile.h"
#include "engine/buffer/HostCallbacks.h"
#include "engine/buffer/ImageBuffer.h"
#include "engine/buffer/OpenCvImageWriter.h"

namespace zolvo {

// The working state of one export: copies of everything the host passed, so that a
// background export outlives the call that started it.
struct ImageBuffer::ExportJob {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzz targets export images of a few hundred KiB per input.
    static constexpr size_t kWorkBytes = 16 << 20;
#else
    static constexpr size_t kWorkBytes = 81'920'000;
#endif

    int32_t first = 0;
    int32_t last = 0;
    RequestPrefs prefs{};
    ExportParams params{};
    std::filesystem::path folder;
    int32_t format = EXPORT_RAW;
    ExportTools tools;
    AlignedZeroBuffer work;
    PictureScratch pictures;
    std::unique_ptr<ExportVideo> video;
    std::ofstream volume;
    int64_t count = 0;  // images written

    // Completes the video and the volume before the end is announced.
    void Close() {
        video.reset();
        pictures = PictureScratch();
        work = AlignedZeroBuffer();
        volume.close();
    }
};

// The background worker's one-shot report to the call that started it.
struct ImageBuffer::ExportReport {
    std::promise<void> promise;
    bool sent = false;
    void Send() {
        promise.set_value();
        sent = true;
    }
};

namespace {

// The requested image in the work buffer.
struct ExportedImage {
    const BaseImage& image;
    uint8_t* samples;
    uint64_t bytes;
};

// What an image's failure is reported as: its code, and UNKNOWN_ERROR for an OpenCV or other
// exception. Call from a catch block.
ZoErr CurrentFailureCode() noexcept {
    try {
        throw;
    } catch (ZoErr code) {
        return code;
    } catch (const ZoErrorMessage& message) {
        return message.code;
    } catch (...) {
        return UNKNOWN_ERROR;
    }
}

bool EndsExport(ZoErr code) { return code == IMAGE_EXPORT_FAILED || code == DATA_TYPE_NOT_SUPPORTED; }

int32_t ToInt32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Rows are A-scans, columns samples. The sample window comes from the host's first_column and
// column_count; a window outside the image is left for OpenCV to refuse.
PictureGeometry GeometryOf(const BaseImage& image, const RequestPrefs& prefs, const ExportParams& params) {
    const int64_t length = image.ascan_length;
    const int64_t first = prefs.first_column;
    int64_t columns = length - first;
    if (prefs.column_count > 0 && prefs.column_count < columns) columns = prefs.column_count;
    PictureGeometry g;
    g.ascans = image.width;
    g.length = image.ascan_length;
    g.rect = CropRect{ToInt32(first < length ? first : 0), 0, ToInt32(columns), image.width};
    g.output_width = params.output_width != 0 ? params.output_width : image.width;
    g.output_height = params.output_height != 0 ? params.output_height : g.rect.columns;
    return g;
}

std::filesystem::path WithExtension(const std::filesystem::path& base, const char* extension) {
    std::filesystem::path file = base;
    file += extension;
    return file;
}

void WriteRaw(const std::filesystem::path& base, const ExportedImage& exported) {
    WriteExportFile(WithExtension(base, ".bin"), exported.samples, exported.bytes);
}

// How an export's pictures are made and where else they go.
struct PictureJob {
    const ExportParams& params;
    const ExportTools& tools;
    ExportVideo* video;
    PictureScratch& scratch;
};

// JPEG and BMP: 8-bit pictures through the OpenCV writer, else the session's codec, which
// writes the image as it is.
struct PictureFormat {
    const char* extension;
    const char* wrong_type;
    const char* missing;
    void (TurboJpegCodec::*save)(const std::filesystem::path&, const uint8_t*, int, int);
};
constexpr PictureFormat kJpeg{".jpg", "JPEG export supports 8-bit data only.",
                              "JPEG export resources missing; install TurboJPEG or OpenCV.", &TurboJpegCodec::SaveJpeg};
constexpr PictureFormat kBmp{".bmp", "BMP export supports 8-bit data only.",
                             "BMP export resources missing; install TurboJPEG or OpenCV.", &TurboJpegCodec::SaveBmp};

void WritePicture(const PictureFormat& format, const std::filesystem::path& base, const ExportedImage& exported,
                  const PictureGeometry& geometry, const PictureJob& job) {
    const ExportTools& tools = job.tools;
    if (exported.image.GetDataType() != DATA_U8) throw ZoErrorMessage(DATA_TYPE_NOT_SUPPORTED, format.wrong_type);
    if (tools.writer) {
        tools.writer->WriteImage(format.extension, base, exported.samples, geometry, job.video, job.params,
                                 job.scratch);
    } else if (tools.codec) {
        ((*tools.codec).*format.save)(base, exported.samples, exported.image.width, exported.image.ascan_length);
    } else {
        throw ZoErrorMessage(IMAGE_EXPORT_FAILED, format.missing);
    }
}

void WritePng(const std::filesystem::path& base, const ExportedImage& exported, const PictureGeometry& geometry,
              const PictureJob& job) {
    const ExportTools& tools = job.tools;
    if (!tools.writer) throw ZoErrorMessage(IMAGE_EXPORT_FAILED, "PNG export resources missing; install OpenCV.");
    const uint32_t type = exported.image.GetDataType();
    if (type == DATA_U8) {
        tools.writer->WriteImage(".png", base, exported.samples, geometry, job.video, job.params, job.scratch);
        return;
    }
    if (type != DATA_U16_BE && type != DATA_U16_LE)
        throw ZoErrorMessage(DATA_TYPE_NOT_SUPPORTED, "PNG export supports 8-bit or unsigned 16-bit data only.");
    auto* samples = reinterpret_cast<uint16_t*>(exported.samples);
    // The work buffer is the export's own, so the samples are put in host order in place.
    if (type == DATA_U16_BE) {
        const uint64_t count = exported.bytes / sizeof(uint16_t);
        for (uint64_t k = 0; k < count; ++k) samples[k] = __builtin_bswap16(samples[k]);
    }
    tools.writer->WritePng16(base, samples, geometry, job.scratch);
}

void AppendToVolume(std::ofstream& volume, const ExportedImage& exported, const PictureGeometry& geometry,
                    const PictureJob& job) {
    if (job.tools.writer && exported.image.GetDataType() == DATA_U8)
        job.tools.writer->AppendPicture(volume, exported.samples, geometry, job.scratch);
    else
        volume.write(reinterpret_cast<const char*>(exported.samples), static_cast<std::streamsize>(exported.bytes));
    // Each image reaches the file whole or is reported: a volume is only read back in one piece.
    volume.flush();
    if (!volume) throw FILE_WRITE_ERROR;
}

}  // namespace

int64_t ImageBuffer::ExportImages(int32_t first, int32_t last, const RequestPrefs& prefs, const ExportParams& params,
                                  const std::filesystem::path& folder, int32_t format, bool background,
                                  const ExportTools& tools) {
    if (IsLiveCapture()) throw NOT_ALLOWED_DURING_CAPTURE;
    if (image_table.Newest() == 0) throw NO_IMAGES_IN_BUFFER;
    std::filesystem::create_directories(folder);
    auto job = std::make_unique<ExportJob>();
    job->first = first;
    job->last = last;
    job->prefs = prefs;
    job->params = params;
    job->folder = folder;
    job->format = format;
    job->tools = tools;
    if (!background) return RunExport(*job, nullptr, std::stop_token());

    const std::lock_guard lock(export_mutex);
    StopExportThreadLocked();
    ExportReport report;
    std::future<void> reported = report.promise.get_future();
    export_thread = std::jthread([this, job = std::move(job), report = std::move(report)](std::stop_token stop) mutable {
        RunBackgroundExport(*job, report, stop);
    });
    reported.get();  // the worker's failure before its first image is thrown here
    return int64_t{last} - int64_t{first} + 1;
}

void ImageBuffer::StopExportThread() noexcept {
    const std::lock_guard lock(export_mutex);
    StopExportThreadLocked();
}

void ImageBuffer::StopExportThreadLocked() noexcept {
    if (!export_thread.joinable()) return;
    export_thread.request_stop();
    export_thread.join();
}

void ImageBuffer::RunBackgroundExport(ExportJob& job, ExportReport& report, const std::stop_token& stop) noexcept {
    try {
        RunExport(job, &report, stop);
    } catch (...) {
        if (!report.sent) {
            report.promise.set_exception(std::current_exception());
            return;
        }
        try {
            PostExportEvent(EXPORT_FAILED);
        } catch (...) {
            // No memory for the event: the thread ends all the same.
        }
    }
}

int64_t ImageBuffer::RunExport(ExportJob& job, ExportReport* report, const std::stop_token& stop) {
    // Numbers compared unsigned, in 64 bits so that the count never wraps past the last image;
    // a negative last (far above any image number as unsigned) means the newest instead.
    const uint64_t newest = image_table.Newest();
    uint64_t from = static_cast<uint32_t>(job.first);
    uint64_t to = static_cast<uint32_t>(job.last);
    if (job.first == 0 || job.last == 0) {
        from = 1;
        to = newest;
    } else if (job.last < 0) {
        to = newest;
    }
    uint64_t i = from;
    // An empty range touches no file, not even the video or the volume.
    if (from <= to) PrepareExport(job);
    if (report) {
        if (i <= to) ExportImage(job, i++);
        report->Send();
    }
    PostExportEvent(EXPORT_STARTED);
    for (; i <= to && !stop.stop_requested(); ++i) {
        try {
            ExportImage(job, i);
        } catch (...) {
            const ZoErr code = CurrentFailureCode();
            PostExportCallback(static_cast<uint32_t>(code));
            if (EndsExport(code)) throw;
        }
    }
    // A host that opens the files on hearing of the end finds them complete.
    job.Close();
    PostExportEvent(i <= to ? EXPORT_STOPPED : EXPORT_FINISHED);
    return job.count;
}

void ImageBuffer::PrepareExport(ExportJob& job) const {
    try {
        job.work = AlignedZeroBuffer(ExportJob::kWorkBytes, kAreaAlignment);
    } catch (const std::bad_alloc& e) {
        throw ZoErrorMessage(MEMORY_ALLOCATION_FAILED, e.what());
    }
    const ExportParams& p = job.params;
    const bool picture_format = job.format != EXPORT_RAW && job.format != EXPORT_RAW_VOLUME;
    if (job.tools.writer && picture_format && p.video_fps > 0 && p.output_width != 0 && p.output_height != 0) {
        // Whether the file could be opened is not checked: the video is optional.
        job.video = std::make_unique<ExportVideo>(job.folder / "video.avi", p.video_fps, p.output_width,
                                                  p.output_height, p.colormap != EXPORT_COLORMAP_GRAY);
    }
    if (job.format == EXPORT_RAW_VOLUME) {
        job.volume.open(job.folder / "images3D.raw", std::ios::binary | std::ios::trunc);
        if (!job.volume.is_open()) throw FILE_CREATE_FAILED;
    }
}

void ImageBuffer::ExportImage(ExportJob& job, uint64_t number) {
    RequestPrefs prefs = job.prefs;
    prefs.request_mode = REQUEST_BUFFER_ONLY;
    // The sample window crops the picture, not the request.
    prefs.first_column = 0;
    prefs.column_count = 0;
    std::unique_ptr<BaseImage> image;
    {
        const std::shared_lock<std::shared_mutex> lock = ReadLock();
        image = RequestImage(static_cast<uint32_t>(number), job.work.data(), job.work.size(), prefs);
    }
    const ExportedImage exported{*image, job.work.data(),
                                 SampleBytes(image->GetBytesPerSample(), image->ascan_length, image->width)};
    const PictureGeometry geometry = GeometryOf(*image, job.prefs, job.params);
    const std::filesystem::path base = job.folder / ("image" + std::to_string(number));
    const PictureJob pictures{job.params, job.tools, job.video.get(), job.pictures};
    switch (job.format) {
        case EXPORT_RAW: WriteRaw(base, exported); break;
        case EXPORT_JPEG: WritePicture(kJpeg, base, exported, geometry, pictures); break;
        case EXPORT_BMP: WritePicture(kBmp, base, exported, geometry, pictures); break;
        case EXPORT_PNG: WritePng(base, exported, geometry, pictures); break;
        case EXPORT_RAW_VOLUME: AppendToVolume(job.volume, exported, geometry, pictures); break;
        default: break;  // no files, but the image counts as exported
    }
    ++job.count;
    PostExportCallback(static_cast<uint32_t>(number));
}

void ImageBuffer::PostExportEvent(uint32_t event) {
    if (daq_callback.IsSet()) PushTask(std::make_unique<ExecuteImagingCallbackTask>(event));
}

void ImageBuffer::PostExportCallback(uint32_t number_or_code) {
    if (export_callback.IsSet()) PushTask(std::make_unique<ExecuteExportingCallbackTask>(number_or_code));
}

}  // namespace zolvo
