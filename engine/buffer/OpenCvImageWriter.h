#pragma once
// The export's picture writer over OpenCV: it turns 8-bit (or unsigned 16-bit) images into
// pictures (crop, colour map, contrast and brightness, A-scans turned into columns, resize)
// and writes them as JPEG, BMP or PNG files, a raw volume or the frames of a video. It holds
// only constant tables once built, so exports on several threads may share it; each video
// belongs to one export.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "core/ZoErr.h"
#include "engine/buffer/ExportRecords.h"

namespace zolvo {

// NO_ERROR when OpenCV reports the version this library was built with, else
// OPENCV_LIBRARY_NOT_FOUND.
ZoErr CheckOpenCvVersion() noexcept;
ZoErr CheckOpenCvVersion(int major, int minor, int revision) noexcept;

// The region of an image that becomes the picture, rows being A-scans and columns samples.
// It is used as computed: a region outside the image makes OpenCV throw.
struct CropRect {
    int32_t x = 0;  // first sample
    int32_t y = 0;  // first A-scan
    int32_t columns = 0;
    int32_t rows = 0;
};

// An image's layout (`ascans` A-scans of `length` samples, A-scan after A-scan), its region,
// and the size of the written picture.
struct PictureGeometry {
    int32_t ascans = 0;
    int32_t length = 0;
    CropRect rect;
    int32_t output_width = 0;
    int32_t output_height = 0;
};

// The pictures one export turns its images into, kept from image to image so that the
// writer allocates only when the picture size changes.
struct PictureScratch {
    cv::Mat coloured;
    cv::Mat adjusted;
    cv::Mat turned;
    cv::Mat sized;
    std::vector<uchar> encoded;
};

// "video.avi" of one export. Colour videos take gray pictures as gray colour frames.
class ExportVideo {
public:
    ExportVideo(const std::filesystem::path& file, int32_t fps, int32_t width, int32_t height, bool colour);
    // Completes the file.
    ~ExportVideo();
    void Append(const cv::Mat& picture);

private:
    cv::VideoWriter writer;
    const bool colour;
    cv::Mat converted;
};

class OpenCvImageWriter {
public:
    OpenCvImageWriter();

    // An 8-bit picture with the colour map, contrast and brightness of `params`, written to
    // base + extension (as WriteExportFile) and appended to `video` when given.
    void WriteImage(const char* extension, const std::filesystem::path& base, const uint8_t* samples,
                    const PictureGeometry& geometry, ExportVideo* video, const ExportParams& params,
                    PictureScratch& scratch) const;
    // Unsigned 16-bit samples in host order as a 16-bit gray PNG, without colour or contrast.
    void WritePng16(const std::filesystem::path& base, const uint16_t* samples, const PictureGeometry& geometry,
                    PictureScratch& scratch) const;
    // The 8-bit picture's bytes, output_height rows of output_width, without colour or contrast.
    void AppendPicture(std::ostream& out, const uint8_t* samples, const PictureGeometry& geometry,
                       PictureScratch& scratch) const;

    const std::vector<int> imwrite_params;
    const cv::Mat sepia_lut;     // 256 x 1, BGR
    const cv::Mat inverted_lut;  // 256 x 1, three equal bytes

private:
    // The region through the colour map of `params`, or the region itself for gray.
    cv::Mat Coloured(const cv::Mat& region, const ExportParams& params, PictureScratch& scratch) const;
    void Write(const std::filesystem::path& file, const cv::Mat& picture, PictureScratch& scratch) const;
};

}  // namespace zolvo
