#include "engine/buffer/OpenCvImageWriter.h"

#include <cfloat>
#include <cmath>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/Colormaps.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/ExportFile.h"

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
cv::Mat TurnAndSize(const cv::Mat& region, const PictureGeometry& g) {
    cv::Mat turned;
    cv::transpose(region, turned);
    if (g.output_width == g.rect.rows && g.output_height == g.rect.columns) return turned;
    cv::Mat sized;
    cv::resize(turned, sized, cv::Size(g.output_width, g.output_height), 0, 0, cv::INTER_LANCZOS4);
    return sized;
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

void OpenCvImageWriter::Write(const std::filesystem::path& file, const cv::Mat& picture) const {
    // Encoded in memory and written here, so that a file that cannot be created or written is
    // told apart from an encoder failure, and a partial file never stays behind.
    std::vector<uchar> encoded;
    const std::string extension = file.extension().string();
    if (!cv::imencode(extension, picture, encoded, imwrite_params))
        throw ZoErrorMessage(UNKNOWN_ERROR, "OpenCV could not encode the " + extension + " picture.");
    WriteExportFile(file, encoded.data(), encoded.size());
}

void OpenCvImageWriter::WriteImage(const char* extension, const std::filesystem::path& base, const uint8_t* samples,
                                   const PictureGeometry& geometry, ExportVideo* video,
                                   const ExportParams& params) const {
    const cv::Mat region = Region(CV_8UC1, samples, geometry);
    cv::Mat picture;
    switch (params.colormap) {
        case EXPORT_COLORMAP_SEPIA: cv::applyColorMap(region, picture, sepia_lut); break;
        case EXPORT_COLORMAP_GRAY_INVERTED: cv::applyColorMap(region, picture, inverted_lut); break;
        case EXPORT_COLORMAP_OPENCV: cv::applyColorMap(region, picture, params.opencv_colormap); break;
        default: picture = region; break;
    }
    if (AdjustsLevels(params)) {
        cv::Mat adjusted;
        picture.convertTo(adjusted, CV_8U, params.contrast, params.brightness * 256.0);
        picture = adjusted;
    }
    const cv::Mat written = TurnAndSize(picture, geometry);
    std::filesystem::path file = base;
    file += extension;
    Write(file, written);
    if (video) video->Append(written);
}

void OpenCvImageWriter::WritePng16(const std::filesystem::path& base, const uint16_t* samples,
                                   const PictureGeometry& geometry) const {
    std::filesystem::path file = base;
    file += ".png";
    Write(file, TurnAndSize(Region(CV_16UC1, samples, geometry), geometry));
}

void OpenCvImageWriter::AppendPicture(std::ostream& out, const uint8_t* samples,
                                      const PictureGeometry& geometry) const {
    cv::Mat picture = TurnAndSize(Region(CV_8UC1, samples, geometry), geometry);
    if (!picture.isContinuous()) picture = picture.clone();
    out.write(reinterpret_cast<const char*>(picture.data), static_cast<std::streamsize>(picture.total()));
}

}  // namespace zolvo
