#include "engine/buffer/OpenCvImageWriter.h"

#include <cfloat>
#include <cmath>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/Colormaps.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/ExportFile.h"
#include "engine/buffer/PictureTranspose.h"

namespace zolvo {
namespace {

// Colour maps are stored red, green, blue; OpenCV tables are blue, green, red.
cv::Mat BgrTable(const Colormap& rgb) {
    cv::Mat table(256, 1, CV_8UC3);
    for (int i = 0; i < 256; ++i) {
        const size_t k = static_cast<size_t>(i) * 3;
        table.at<cv::Vec3b>(i, 0) = cv::Vec3b(rgb[k + 2], rgb[k + 1], rgb[k]);
    }
    return table;
}

cv::Mat Region(int type, const void* samples, const PictureGeometry& g) {
    // OpenCV only reads through this header; the samples stay the caller's.
    const cv::Mat image(g.ascans, g.length, type, const_cast<void*>(samples));
    return image(cv::Rect(g.rect.x, g.rect.y, g.rect.columns, g.rect.rows));
}

// A-scans become columns and depth runs downwards; then the output size.
const cv::Mat& TurnAndSize(const cv::Mat& region, const PictureGeometry& g, PictureScratch& scratch) {
    if (region.type() == CV_8UC1) {
        scratch.turned.create(region.cols, region.rows, CV_8UC1);
        TransposeBytes(region.data, static_cast<size_t>(region.rows), static_cast<size_t>(region.cols), region.step,
                       scratch.turned.data);
    } else {
        cv::transpose(region, scratch.turned);
    }
    if (g.output_width == g.rect.rows && g.output_height == g.rect.columns) return scratch.turned;
    cv::resize(scratch.turned, scratch.sized, cv::Size(g.output_width, g.output_height), 0, 0, cv::INTER_LANCZOS4);
    return scratch.sized;
}

bool AdjustsLevels(const ExportParams& params) {
    return std::abs(params.contrast - 1.0) > DBL_EPSILON || std::abs(params.brightness) > DBL_EPSILON;
}

}  // namespace

ZoErr CheckOpenCvVersion(int major, int minor, int revision) noexcept {
    const bool built_with = major == CV_VERSION_MAJOR && minor == CV_VERSION_MINOR && revision == CV_VERSION_REVISION;
    return built_with ? NO_ERROR : OPENCV_LIBRARY_NOT_FOUND;
}

ZoErr CheckOpenCvVersion() noexcept {
    try {
        return CheckOpenCvVersion(cv::getVersionMajor(), cv::getVersionMinor(), cv::getVersionRevision());
    } catch (...) {
        return OPENCV_LIBRARY_NOT_FOUND;
    }
}

ExportVideo::ExportVideo(const std::filesystem::path& file, int32_t fps, int32_t width, int32_t height, bool colour)
    : writer(file.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, cv::Size(width, height),
             colour),
      colour(colour) {}

ExportVideo::~ExportVideo() {
    try {
        writer.release();
    } catch (...) {
        // The video is optional; nothing is left to report to.
    }
}

void ExportVideo::Append(const cv::Mat& picture) {
    // A colour stream refuses one-channel frames, which would leave an empty video.
    if (colour && picture.channels() == 1) {
        cv::cvtColor(picture, converted, cv::COLOR_GRAY2BGR);
        writer.write(converted);
    } else {
        writer.write(picture);
    }
}

OpenCvImageWriter::OpenCvImageWriter()
    : imwrite_params{cv::IMWRITE_PNG_COMPRESSION, 0, cv::IMWRITE_JPEG_QUALITY, 100},
      sepia_lut(BgrTable(SepiaColormap())),
      inverted_lut(BgrTable(GrayInvertedColormap())) {}

void OpenCvImageWriter::Write(const std::filesystem::path& file, const cv::Mat& picture,
                              PictureScratch& scratch) const {
    // Encoded in memory and written here, so that a file that cannot be created is told apart
    // from one that cannot be written, and a partial file never stays behind. The encoding
    // buffer keeps its size from picture to picture.
    const std::string extension = file.extension().string();
    if (!cv::imencode(extension, picture, scratch.encoded, imwrite_params))
        throw ZoErrorMessage(UNKNOWN_ERROR, "OpenCV could not encode the " + extension + " picture.");
    WriteExportFile(file, scratch.encoded.data(), scratch.encoded.size());
}

cv::Mat OpenCvImageWriter::Coloured(const cv::Mat& region, const ExportParams& params, PictureScratch& scratch) const {
    // OpenCV's colour maps divide by the picture's size (a signal, not an exception): an empty
    // region (a sample window from the A-scan's end on) stays gray, and is refused further on
    // as any empty picture is.
    if (region.empty()) return region;
    switch (params.colormap) {
        case EXPORT_COLORMAP_SEPIA: cv::applyColorMap(region, scratch.coloured, sepia_lut); break;
        case EXPORT_COLORMAP_GRAY_INVERTED: cv::applyColorMap(region, scratch.coloured, inverted_lut); break;
        case EXPORT_COLORMAP_OPENCV: cv::applyColorMap(region, scratch.coloured, params.opencv_colormap); break;
        default: return region;
    }
    return scratch.coloured;
}

void OpenCvImageWriter::WriteImage(const char* extension, const std::filesystem::path& base, const uint8_t* samples,
                                   const PictureGeometry& geometry, ExportVideo* video, const ExportParams& params,
                                   PictureScratch& scratch) const {
    cv::Mat picture = Coloured(Region(CV_8UC1, samples, geometry), params, scratch);
    if (AdjustsLevels(params)) {
        picture.convertTo(scratch.adjusted, CV_8U, params.contrast, params.brightness * 256.0);
        picture = scratch.adjusted;
    }
    const cv::Mat& written = TurnAndSize(picture, geometry, scratch);
    std::filesystem::path file = base;
    file += extension;
    Write(file, written, scratch);
    if (video) video->Append(written);
}

void OpenCvImageWriter::WritePng16(const std::filesystem::path& base, const uint16_t* samples,
                                   const PictureGeometry& geometry, PictureScratch& scratch) const {
    std::filesystem::path file = base;
    file += ".png";
    Write(file, TurnAndSize(Region(CV_16UC1, samples, geometry), geometry, scratch), scratch);
}

void OpenCvImageWriter::AppendPicture(std::ostream& out, const uint8_t* samples, const PictureGeometry& geometry,
                                      PictureScratch& scratch) const {
    const cv::Mat& picture = TurnAndSize(Region(CV_8UC1, samples, geometry), geometry, scratch);
    // Both of TurnAndSize's results are whole matrices, so their bytes are one run.
    out.write(reinterpret_cast<const char*>(picture.data), static_cast<std::streamsize>(picture.total()));
}

}  // namespace zolvo
