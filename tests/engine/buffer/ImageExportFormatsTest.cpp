// What image export writes, read back with readers that are not the library's: every format
// for every sample type it takes, with and without the OpenCV writer, the raw volume's byte
// layout, the picture's geometry and colour, and the failures that skip an image or end the
// export.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/Colormaps.h"
#include "core/DataType.h"
#include "tests/engine/buffer/ExportHarness.h"
#include "tests/engine/buffer/TestImageBuffer.h"

namespace zolvo::testing {
namespace {

constexpr int32_t kWidth = 24;   // A-scans
constexpr int32_t kLength = 40;  // samples per A-scan
constexpr uint32_t kImages = 3;

// Gentle ramps, so that JPEG's loss stays small, and different along the two axes, so that a
// picture turned the wrong way or shifted shows.
uint8_t Pixel8(uint32_t image, int32_t ascan, int32_t sample) {
    // The largest value, image 3 at A-scan 23 and sample 39, is 39 + 115 + 78 = 232, so nothing
    // wraps at 255 and the ramps have no sharp edge. Larger dimensions or more images could break
    // that.
    return static_cast<uint8_t>(image * 13 + ascan * 5 + sample * 2);
}
uint16_t Pixel16(uint32_t image, int32_t ascan, int32_t sample) {
    // Peaks at 3000 + 1150 + 39 = 4189, which also fits a signed 16-bit sample. The step of 50 per
    // A-scan is longer than the 40 samples, so no value occurs twice within an image and a
    // misplaced pixel shows.
    return static_cast<uint16_t>(image * 1000 + ascan * 50 + sample);
}

// Images 1..kImages of `type` (DATA_U8, DATA_U16_LE, DATA_U16_BE or DATA_I16_LE).
void AddImages(TestImageBuffer& buffer, uint32_t type) {
    // Images are numbered from 1, as the files are. The last argument of the unsigned 16-bit call
    // tells the byte order, 1 for little-endian and 0 for big-endian; signed images hold the same
    // numbers as unsigned ones.
    for (uint32_t k = 1; k <= kImages; ++k) {
        if (type == DATA_U8)
            buffer.AddImage<uint8_t>(k, kWidth, kLength, [k](int32_t i, int32_t j) { return Pixel8(k, i, j); });
        else if (type == DATA_I16_LE)
            buffer.AddImage<int16_t>(k, kWidth, kLength, [k](int32_t i, int32_t j) { return Pixel16(k, i, j); });
        else
            buffer.AddImage<uint16_t>(
                k, kWidth, kLength, [k](int32_t i, int32_t j) { return Pixel16(k, i, j); }, 0, 0,
                type == DATA_U16_LE ? 1 : 0);
    }
}

// The bytes a raw file of image k holds: A-scan after A-scan, in the stored byte order.
std::vector<uint8_t> RawBytes(uint32_t k, uint32_t type) {
    // Built from the pixel formula and not from the buffer, so a mistake in how the buffer stores
    // or hands out an image shows too. The result has 24 * 40 = 960 bytes for 8-bit data and 1920
    // for 16-bit data.
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < kWidth; ++i)
        for (int32_t j = 0; j < kLength; ++j) {
            if (type == DATA_U8) {
                bytes.push_back(Pixel8(k, i, j));
                continue;
            }
            // The first pixel of image 1 is 1000, or 0x03E8: big-endian data hold 03 E8,
            // little-endian data E8 03. The casts keep the low byte of whatever they are given.
            const uint16_t v = Pixel16(k, i, j);
            const bool big = type == DATA_U16_BE;
            bytes.push_back(static_cast<uint8_t>(big ? v >> 8 : v));
            bytes.push_back(static_cast<uint8_t>(big ? v : v >> 8));
        }
    return bytes;
}

// Pictures stand turned against the stored data: a row is a sample, a column an A-scan.
// `first_sample` is the sample expected in row 0. A failed ASSERT leaves only this function, so
// the caller goes on with the next image.
void ExpectGrayPicture(const cv::Mat& picture, uint32_t k, int32_t first_sample = 0, int32_t samples = kLength) {
    // Checked before any pixel is read, because `at` takes the element type on trust and would
    // read wrong bytes from a picture of another depth or channel count.
    ASSERT_EQ(picture.type(), CV_8UC1);
    ASSERT_EQ(picture.cols, kWidth);
    ASSERT_EQ(picture.rows, samples);
    for (int32_t s = 0; s < samples; ++s)
        for (int32_t a = 0; a < kWidth; ++a)
            ASSERT_EQ(picture.at<uint8_t>(s, a), Pixel8(k, a, s + first_sample)) << "row " << s << " column " << a;
}

// JPEG is lossy, so pixels are compared within `tolerance`. Even with 4, the larger one in use, it
// stays below the step of 5 between A-scans and of 13 between images, so a picture shifted by a
// column or taken from another image does not pass.
void ExpectJpeg(const std::filesystem::path& file, uint32_t k, int tolerance) {
    const GrayPicture picture = DecodeJpegFile(file);
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kLength);
    for (int32_t s = 0; s < kLength; ++s)
        for (int32_t a = 0; a < kWidth; ++a)
            ASSERT_NEAR(picture.At(s, a), Pixel8(k, a, s), tolerance) << "row " << s << " column " << a;
}

// The type check shows that the full depth reached the file; a picture reduced to 8 bits would
// fail here before any value is compared.
void ExpectPng16(const std::filesystem::path& file, uint32_t k) {
    const cv::Mat picture = ReadPicture(file);
    ASSERT_EQ(picture.type(), CV_16UC1);
    ASSERT_EQ(picture.cols, kWidth);
    ASSERT_EQ(picture.rows, kLength);
    for (int32_t s = 0; s < kLength; ++s)
        for (int32_t a = 0; a < kWidth; ++a) ASSERT_EQ(picture.at<uint16_t>(s, a), Pixel16(k, a, s));
}

// A request's columns are the samples along an A-scan, which become the rows of a picture. A count
// of 0 runs to the A-scan's end: (30, 0) on 40 samples leaves 10 rows.
RequestPrefs SampleWindow(int32_t first_column, int32_t column_count) {
    RequestPrefs prefs = ExportPrefs();
    prefs.first_column = first_column;
    prefs.column_count = column_count;
    return prefs;
}

ExportParams Sepia() {
    ExportParams params = DefaultExportParams();
    params.colormap = EXPORT_COLORMAP_SEPIA;
    return params;
}

// One export of all images with everything it depends on: the format, the writers at hand, the
// sample type, the request and the picture settings.
struct FileCase {
    const char* name;
    int32_t format;
    Writers writers;
    uint32_t type;
    RequestPrefs prefs;
    ExportParams params;
    // The complete contents expected in the folder; a file too many fails the test as a missing
    // one does.
    std::vector<std::string> files;
    // Checks what was written for image k, or for the whole export when k is 0.
    std::function<void(const ExportFolder&, uint32_t k)> check;
};

void CheckRaw(const ExportFolder& folder, uint32_t k, uint32_t type) {
    // The test calls each check with k = 0 as well, for the whole export. Single raw files have
    // nothing to check then.
    if (k) {
        EXPECT_EQ(FileBytes(folder / ("image" + std::to_string(k) + ".bin")), RawBytes(k, type));
    }
}

// The volume is one file for all images, so it is read only in the call with k = 0. The images
// follow one another with no header and no padding: 3 * 1920 = 5760 bytes for 16-bit data, 2880
// for whole 8-bit images.
void CheckRawVolume(const ExportFolder& folder, uint32_t k, uint32_t type) {
    if (k) return;
    std::vector<uint8_t> expected;
    for (uint32_t n = 1; n <= kImages; ++n) {
        const std::vector<uint8_t> image = RawBytes(n, type);
        expected.insert(expected.end(), image.begin(), image.end());
    }
    EXPECT_EQ(FileBytes(folder / "images3D.raw"), expected);
}

std::string Named(uint32_t k, const char* extension) { return "image" + std::to_string(k) + extension; }

std::vector<FileCase> FileCases() {
    const RequestPrefs all = ExportPrefs();
    const ExportParams plain = DefaultExportParams();
    // Several cases ask for a sample window or a colour map just to show that they have no effect:
    // single raw files, and BMP and JPEG written by the codec, hold the whole gray image. A raw
    // volume heeds the window only for 8-bit images with OpenCV at hand; 16-bit images, or 8-bit
    // ones without OpenCV, go in as they are stored.
    return {
        {"raw 16-bit little-endian", EXPORT_RAW, Writers::OpenCv, DATA_U16_LE, all, plain, ImageFiles(1, 3, ".bin"),
         [](const ExportFolder& f, uint32_t k) { CheckRaw(f, k, DATA_U16_LE); }},
        {"raw 16-bit big-endian keeps the stored bytes", EXPORT_RAW, Writers::OpenCv, DATA_U16_BE, all, plain,
         ImageFiles(1, 3, ".bin"), [](const ExportFolder& f, uint32_t k) { CheckRaw(f, k, DATA_U16_BE); }},
        {"raw ignores the sample window, even one beyond the image", EXPORT_RAW, Writers::OpenCv, DATA_U8,
         SampleWindow(kLength, 0), Sepia(), ImageFiles(1, 3, ".bin"),
         [](const ExportFolder& f, uint32_t k) { CheckRaw(f, k, DATA_U8); }},
        {"PNG 8-bit", EXPORT_PNG, Writers::OpenCv, DATA_U8, all, plain, ImageFiles(1, 3, ".png"),
         [](const ExportFolder& f, uint32_t k) {
             if (k) ExpectGrayPicture(ReadPicture(f / Named(k, ".png")), k);
         }},
        {"PNG 16-bit little-endian", EXPORT_PNG, Writers::OpenCv, DATA_U16_LE, all, plain, ImageFiles(1, 3, ".png"),
         [](const ExportFolder& f, uint32_t k) {
             if (k) ExpectPng16(f / Named(k, ".png"), k);
         }},
        {"BMP through OpenCV", EXPORT_BMP, Writers::OpenCv, DATA_U8, all, plain, ImageFiles(1, 3, ".bmp"),
         [](const ExportFolder& f, uint32_t k) {
             // The grayscale flag has the reader deliver a single channel, which ExpectGrayPicture
             // demands.
             if (k) ExpectGrayPicture(ReadPicture(f / Named(k, ".bmp"), cv::IMREAD_GRAYSCALE), k);
         }},
        {"BMP through the codec writes the image as it is", EXPORT_BMP, Writers::CodecOnly, DATA_U8,
         SampleWindow(5, 10), Sepia(), ImageFiles(1, 3, ".bmp"),
         [](const ExportFolder& f, uint32_t k) {
             // The default arguments expect all 40 rows from sample 0 on, although the request
             // asked for samples 5 to 14 in sepia.
             if (k) ExpectGrayPicture(ReadPicture(f / Named(k, ".bmp"), cv::IMREAD_GRAYSCALE), k);
         }},
        {"JPEG through OpenCV, quality 100", EXPORT_JPEG, Writers::OpenCv, DATA_U8, all, plain,
         ImageFiles(1, 3, ".jpg"),
         [](const ExportFolder& f, uint32_t k) {
             if (k) ExpectJpeg(f / Named(k, ".jpg"), k, 2);
         }},
        {"JPEG through the codec writes the image as it is", EXPORT_JPEG, Writers::CodecOnly, DATA_U8,
         SampleWindow(5, 10), Sepia(), ImageFiles(1, 3, ".jpg"),
         [](const ExportFolder& f, uint32_t k) {
             // The codec's loss is allowed to be twice that of OpenCV at quality 100.
             if (k) ExpectJpeg(f / Named(k, ".jpg"), k, 4);
         }},
        {"raw volume of 16-bit images", EXPORT_RAW_VOLUME, Writers::OpenCv, DATA_U16_BE, SampleWindow(5, 10), plain,
         {"images3D.raw"}, [](const ExportFolder& f, uint32_t k) { CheckRawVolume(f, k, DATA_U16_BE); }},
        {"raw volume of 8-bit images without OpenCV", EXPORT_RAW_VOLUME, Writers::CodecOnly, DATA_U8,
         SampleWindow(5, 10), plain, {"images3D.raw"},
         [](const ExportFolder& f, uint32_t k) { CheckRawVolume(f, k, DATA_U8); }},
        {"raw volume of 8-bit pictures: cropped and turned", EXPORT_RAW_VOLUME, Writers::OpenCv, DATA_U8,
         SampleWindow(5, 10), Sepia(), {"images3D.raw"},
         [](const ExportFolder& f, uint32_t k) {
             if (k) return;
             // Each picture: 10 rows of kWidth bytes, without the colour map.
             std::vector<uint8_t> expected;
             // Sample after sample and across the A-scans within each, the reverse of the stored
             // order. Three pictures of 10 * 24 bytes make 720 in all, against 2880 for whole
             // images.
             for (uint32_t n = 1; n <= kImages; ++n)
                 for (int32_t s = 0; s < 10; ++s)
                     for (int32_t a = 0; a < kWidth; ++a) expected.push_back(Pixel8(n, a, s + 5));
             EXPECT_EQ(FileBytes(f / "images3D.raw"), expected);
         }},
        {"another format writes nothing", 7, Writers::OpenCv, DATA_U8, all, plain, {}, nullptr},
    };
}

class ExportedFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(ExportedFiles, ReadBackAsTheyWereAsked) {
    const FileCase& c = GetParam();
    // Locals are destroyed in reverse order, so the log outlives the buffer that reports to it.
    ExportLog log;
    TestImageBuffer buffer;
    AddImages(buffer, c.type);
    log.Register(buffer);
    ExportFolder folder;
    const int64_t written =
        buffer.ExportImages(0, 0, c.prefs, c.params, folder.path, c.format, false, ToolsFor(c.writers));
    // Counts the images that went through without a failure, not the files: a volume gives 3 for
    // its single file, and the unknown format 7 gives 3 although the folder stays empty.
    EXPECT_EQ(written, kImages);
    EXPECT_EQ(folder.Files(), c.files);
    // `check` is empty for the format that writes nothing, and calling an empty std::function
    // throws.
    if (c.check)
        for (uint32_t k = 0; k <= kImages; ++k) c.check(folder, k);
    // Each image is reported by its number, in order and between the two events, whatever the
    // format made of it.
    EXPECT_EQ(log.WaitForEnds(), (std::vector<std::string>{Event(EXPORT_STARTED), Callback(1), Callback(2),
                                                            Callback(3), Event(EXPORT_FINISHED)}));
}

// GoogleTest takes only letters, digits and underscores in these names, so the rest of the
// readable name is replaced. Two names that differ only in punctuation would become the same, and
// duplicates are refused.
INSTANTIATE_TEST_SUITE_P(Formats, ExportedFiles, ::testing::ValuesIn(FileCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // The cast matters: std::isalnum is undefined for a negative value,
                             // which a plain char outside ASCII can have.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---- Failures that end the export: a wrong sample type, a format without its writer ----

struct EndingCase {
    const char* name;
    int32_t format;
    Writers writers;
    uint32_t type;
    ZoErr code;
    const char* detail;
};

// Two kinds of refusal. The sample type is wrong for the format: JPEG and BMP take 8-bit data
// only, PNG also unsigned but not signed 16-bit data. Or no writer is there: JPEG and BMP need
// either the codec or OpenCV, while PNG needs OpenCV and fails with the codec alone.
const EndingCase kEndings[] = {
    {"JPEG of 16-bit data", EXPORT_JPEG, Writers::OpenCv, DATA_U16_LE, DATA_TYPE_NOT_SUPPORTED,
     "JPEG export supports 8-bit data only."},
    {"JPEG of 16-bit data through the codec", EXPORT_JPEG, Writers::CodecOnly, DATA_U16_BE, DATA_TYPE_NOT_SUPPORTED,
     "JPEG export supports 8-bit data only."},
    {"BMP of 16-bit data", EXPORT_BMP, Writers::OpenCv, DATA_U16_LE, DATA_TYPE_NOT_SUPPORTED,
     "BMP export supports 8-bit data only."},
    {"PNG of signed 16-bit data", EXPORT_PNG, Writers::OpenCv, DATA_I16_LE, DATA_TYPE_NOT_SUPPORTED,
     "PNG export supports 8-bit or unsigned 16-bit data only."},
    {"PNG without OpenCV", EXPORT_PNG, Writers::CodecOnly, DATA_U8, IMAGE_EXPORT_FAILED,
     "PNG export resources missing; install OpenCV."},
    {"JPEG without a writer", EXPORT_JPEG, Writers::None, DATA_U8, IMAGE_EXPORT_FAILED,
     "JPEG export resources missing; install TurboJPEG or OpenCV."},
    {"BMP without a writer", EXPORT_BMP, Writers::None, DATA_U8, IMAGE_EXPORT_FAILED,
     "BMP export resources missing; install TurboJPEG or OpenCV."},
};

// Synchronous: the first image's callback carries the failure, which is then the call's
// result (no ending event). Background: the failure is the start's, and nothing is posted.
TEST(ExportEndings, TheFirstImageEndsTheExport) {
    for (const EndingCase& c : kEndings) {
        // Each round has its own log, buffer and folder, so nothing heard or written in one can
        // pass for the result of another.
        for (const bool background : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (background ? " in the background" : ""));
            ExportLog log;
            TestImageBuffer buffer;
            AddImages(buffer, c.type);
            log.Register(buffer);
            ExportFolder folder;
            const Thrown thrown = ThrownBy([&] {
                buffer.ExportImages(0, 0, ExportPrefs(), DefaultExportParams(), folder.path, c.format, background,
                                    ToolsFor(c.writers));
            });
            EXPECT_EQ(thrown.code, c.code);
            EXPECT_EQ(thrown.detail, c.detail);
            // The refusal comes before the first file is created, so not even an empty one is
            // left.
            EXPECT_TRUE(folder.Files().empty());
            const std::vector<std::string> heard =
                background ? std::vector<std::string>{} : std::vector<std::string>{Event(EXPORT_STARTED), Callback(c.code)};
            // No ending event comes in these cases, so the log is drained and not asked to wait
            // for an end.
            EXPECT_EQ(log.Drain(buffer), heard);
        }
    }
}

// ---- Failures that skip an image ----

struct SkipCase {
    const char* name;
    int32_t format;
    RequestPrefs prefs;
    ExportParams params;
};

// Unlike the refusals above, an exception from OpenCV costs only the image it happened in: each
// one is reported as UNKNOWN_ERROR, the export goes on to its normal end, and the call returns 0
// without throwing.
TEST(ExportSkips, PicturesOpenCvRefusesAreReportedOneByOne) {
    ExportParams unknown_map = DefaultExportParams();
    unknown_map.colormap = EXPORT_COLORMAP_OPENCV;
    // OpenCV has no colour map with this number, so the failure comes from the library and not
    // from a check of the request.
    unknown_map.opencv_colormap = 99;
    ExportParams inverted = DefaultExportParams();
    inverted.colormap = EXPORT_COLORMAP_GRAY_INVERTED;
    ExportParams jet = DefaultExportParams();
    jet.colormap = EXPORT_COLORMAP_OPENCV;
    // This is cv::COLORMAP_JET, a valid map, so here the empty picture alone causes the failure.
    jet.opencv_colormap = 2;
    // An A-scan has samples 0 to 39, so a window that starts at 40 is empty and one at 47 or -1
    // lies outside. Raw export ignores the same window and succeeds with it, as FileCases shows.
    const SkipCase cases[] = {
        {"first sample at the A-scan's end", EXPORT_PNG, SampleWindow(kLength, 0), DefaultExportParams()},
        // An empty picture through a colour map (OpenCV's maps divide by the picture's size).
        {"first sample at the A-scan's end, sepia", EXPORT_BMP, SampleWindow(kLength, 0), Sepia()},
        {"first sample at the A-scan's end, inverted gray", EXPORT_JPEG, SampleWindow(kLength, 0), inverted},
        {"first sample at the A-scan's end, OpenCV's map 2", EXPORT_PNG, SampleWindow(kLength, 0), jet},
        {"first sample beyond the end, JPEG", EXPORT_JPEG, SampleWindow(kLength + 7, 3), DefaultExportParams()},
        {"negative first sample", EXPORT_BMP, SampleWindow(-1, 0), DefaultExportParams()},
        {"unknown OpenCV colour map", EXPORT_PNG, ExportPrefs(), unknown_map},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExportLog log;
        TestImageBuffer buffer;
        AddImages(buffer, DATA_U8);
        log.Register(buffer);
        ExportFolder folder;
        // The count is 0 because no image was written; the call itself still ends normally.
        EXPECT_EQ(buffer.ExportImages(0, 0, c.prefs, c.params, folder.path, c.format, false, ToolsFor(Writers::OpenCv)),
                  0);
        EXPECT_TRUE(folder.Files().empty());
        const std::string failed = Callback(UNKNOWN_ERROR);
        EXPECT_EQ(log.WaitForEnds(),
                  (std::vector<std::string>{Event(EXPORT_STARTED), failed, failed, failed, Event(EXPORT_FINISHED)}));
    }
}

// ---- Geometry and colour of written pictures (PNG, read back exactly) ----

struct PictureCase {
    // `width` and `height` describe the written picture, so they already include the turn, the
    // sample window and any resize.
    const char* name;
    RequestPrefs prefs;
    ExportParams params;
    int width;
    int height;
    // The expected pixel at (row, column) in blue, green, red (gray: all three the same), or
    // none when only the size is known.
    std::function<cv::Vec3b(int row, int column)> pixel;
    // Tells whether the file must have three channels. A gray picture is expected to have one, and
    // its pixels are widened by Gray for the comparison.
    bool colour = false;
};

cv::Vec3b Gray(uint8_t v) { return {v, v, v}; }
// The maps hold red, green, blue triples, while OpenCV's pixels run blue, green, red, so the
// triple is read backwards: value 10 takes entries 32, 31 and 30.
cv::Vec3b Mapped(const Colormap& map, uint8_t v) { return {map[v * 3u + 2], map[v * 3u + 1], map[v * 3u]}; }
// Picture coordinates turned back into those of image 1: the row is the sample and the column the
// A-scan, so the arguments change places.
uint8_t At(int row, int column) { return Pixel8(1, column, row); }

// The defaults leave pixels as they are: a gain of 1 and an offset of 0.
ExportParams With(int32_t colormap, double contrast = 1.0, double brightness = 0.0) {
    ExportParams params = DefaultExportParams();
    params.colormap = colormap;
    params.contrast = contrast;
    params.brightness = brightness;
    return params;
}

std::vector<PictureCase> PictureCases() {
    const RequestPrefs all = ExportPrefs();
    ExportParams jet = With(EXPORT_COLORMAP_OPENCV);
    jet.opencv_colormap = cv::COLORMAP_JET;
    ExportParams resized = DefaultExportParams();
    // Asks for 48 by 20 pixels. With the window of 10 samples both directions are stretched, so
    // neither size can come out right by accident.
    resized.output_width = 2 * kWidth;
    resized.output_height = kLength / 2;
    ExportParams narrower = DefaultExportParams();
    // Only the width is set; the height must then stay at the 10 rows of the window.
    narrower.output_width = 7;
    // Contrast multiplies, then brightness adds its share of 256: 0.25 adds 64 and -0.1 takes off
    // 25.6. Image 1 runs from 13 to 206, so both ends of the range are reached: 2 * 206 = 412
    // becomes 255, and 0.5 * 13 - 25.6 = -19.1 becomes 0. In between, saturate_cast rounds: 0.5 *
    // 206 - 25.6 = 77.4 gives 77.
    return {
        {"as it is", all, DefaultExportParams(), kWidth, kLength, [](int r, int c) { return Gray(At(r, c)); }},
        {"sample window", SampleWindow(5, 10), DefaultExportParams(), kWidth, 10,
         [](int r, int c) { return Gray(At(r + 5, c)); }},
        {"window to the end", SampleWindow(30, 0), DefaultExportParams(), kWidth, 10,
         [](int r, int c) { return Gray(At(r + 30, c)); }},
        {"window count beyond the end", SampleWindow(30, 50), DefaultExportParams(), kWidth, 10,
         [](int r, int c) { return Gray(At(r + 30, c)); }},
        {"sepia", all, With(EXPORT_COLORMAP_SEPIA), kWidth, kLength,
         [](int r, int c) { return Mapped(SepiaColormap(), At(r, c)); }, true},
        {"inverted gray", all, With(EXPORT_COLORMAP_GRAY_INVERTED), kWidth, kLength,
         [](int r, int c) { return Mapped(GrayInvertedColormap(), At(r, c)); }, true},
        {"OpenCV's jet map", all, jet, kWidth, kLength,
         [](int r, int c) {
             // OpenCV maps a one-pixel picture, so the expected colour is the library's own for
             // that value and no table has to be copied here.
             cv::Mat one(1, 1, CV_8UC1, cv::Scalar(At(r, c))), mapped;
             cv::applyColorMap(one, mapped, cv::COLORMAP_JET);
             return mapped.at<cv::Vec3b>(0, 0);
         },
         true},
        {"colour map 9 is gray", all, With(9), kWidth, kLength, [](int r, int c) { return Gray(At(r, c)); }},
        {"contrast 2 saturates", all, With(EXPORT_COLORMAP_GRAY, 2.0), kWidth, kLength,
         [](int r, int c) { return Gray(cv::saturate_cast<uint8_t>(2 * At(r, c))); }},
        {"brightness in units of full scale", all, With(EXPORT_COLORMAP_GRAY, 1.0, 0.25), kWidth, kLength,
         [](int r, int c) { return Gray(cv::saturate_cast<uint8_t>(At(r, c) + 64)); }},
        {"gain and a negative offset", all, With(EXPORT_COLORMAP_GRAY, 0.5, -0.1), kWidth, kLength,
         [](int r, int c) { return Gray(cv::saturate_cast<uint8_t>(0.5 * At(r, c) - 25.6)); }},
        {"the gain applies to the colour map's output", all, With(EXPORT_COLORMAP_SEPIA, 2.0), kWidth, kLength,
         [](int r, int c) {
             // The map is looked up with the unchanged value and its three outputs are doubled
             // afterwards. Doubling the value first would pick another entry of the map and give
             // another colour.
             const cv::Vec3b m = Mapped(SepiaColormap(), At(r, c));
             return cv::Vec3b(cv::saturate_cast<uint8_t>(2 * m[0]), cv::saturate_cast<uint8_t>(2 * m[1]),
                              cv::saturate_cast<uint8_t>(2 * m[2]));
         },
         true},
        {"resized to the output size", SampleWindow(5, 10), resized, 2 * kWidth, kLength / 2, nullptr},
        {"output width only: height from the window", SampleWindow(5, 10), narrower, 7, 10, nullptr},
    };
}

TEST(ExportPictures, GeometryAndColourAsAsked) {
    for (const PictureCase& c : PictureCases()) {
        SCOPED_TRACE(c.name);
        TestImageBuffer buffer;
        AddImages(buffer, DATA_U8);
        ExportFolder folder;
        // Only image 1 is exported, the one At describes. PNG is lossless, so the pixels can be
        // compared exactly.
        ASSERT_EQ(buffer.ExportImages(1, 1, c.prefs, c.params, folder.path, EXPORT_PNG, false, ToolsFor(Writers::OpenCv)),
                  1);
        const cv::Mat picture = ReadPicture(folder / "image1.png");
        ASSERT_EQ(picture.cols, c.width);
        ASSERT_EQ(picture.rows, c.height);
        // Settled before the pixels are read, since reading one channel as three would run past
        // the row's data.
        ASSERT_EQ(picture.channels(), c.colour ? 3 : 1);
        // Resized pixels depend on the interpolation, so those cases stop at the size.
        if (!c.pixel) continue;
        for (int r = 0; r < c.height; ++r)
            for (int col = 0; col < c.width; ++col) {
                const cv::Vec3b expected = c.pixel(r, col);
                const cv::Vec3b got = c.colour ? picture.at<cv::Vec3b>(r, col) : Gray(picture.at<uint8_t>(r, col));
                ASSERT_EQ(got, expected) << "row " << r << " column " << col;
            }
    }
}

// Requests go through the buffer's request path: a shift makes 8-bit pictures of 16-bit data.
TEST(ExportPictures, AShiftedRequestMakesEightBitPicturesOfSixteenBitImages) {
    TestImageBuffer buffer;
    AddImages(buffer, DATA_U16_LE);
    ExportFolder folder;
    // The 4 is the shift of the request. Image 2 runs from 2000 to 3189, which shifted right by 4
    // bits gives 125 to 199, all within a byte.
    ASSERT_EQ(buffer.ExportImages(2, 2, ExportPrefs(4), DefaultExportParams(), folder.path, EXPORT_PNG, false,
                                  ToolsFor(Writers::OpenCv)),
              1);
    const cv::Mat picture = ReadPicture(folder / "image2.png");
    // Without the shift the same images make 16-bit pictures, as the PNG case in FileCases shows,
    // so the depth alone tells that the shift was applied.
    ASSERT_EQ(picture.type(), CV_8UC1);
    for (int s = 0; s < kLength; ++s)
        for (int a = 0; a < kWidth; ++a) ASSERT_EQ(picture.at<uint8_t>(s, a), std::min(255, Pixel16(2, a, s) >> 4));
}

}  // namespace
}  // namespace zolvo::testing
