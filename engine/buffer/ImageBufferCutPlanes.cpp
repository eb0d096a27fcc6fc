// Cut planes of ImageBuffer: the en-face plane (one line per image at one depth), the plane
// of one image, and the A-scan plane (one line per image at one A-scan position). Plane
// lines are written back to back into the destination; every window is clamped into the
// images it reads and the whole plane is checked against the destination's size before
// anything is written.

#include <algorithm>
#include <string>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/ImageBuffer.h"

namespace zolvo {
namespace {

// `first` clamped into [0, total - 1]; total is at least 1.
int64_t ClampFirst(int32_t first, int64_t total) { return first < 0 ? 0 : std::min<int64_t>(first, total - 1); }

// What a plane takes from `first` on: the rest, or `count` when it is positive and smaller.
int64_t Extent(int64_t total, int64_t first, int32_t count) {
    const int64_t rest = total - first;
    return count > 0 && count < rest ? count : rest;
}

// Where a plane lies: `position` is the depth or A-scan it is taken at; each of `lines`
// lines holds `samples` values from `first_sample` on, the first line from image
// `first_image` (0-based).
struct PlaneWindow {
    int64_t position;
    int64_t first_sample;
    int64_t samples;
    int64_t first_image;
    int64_t lines;
};

// `positions` positions to take the plane at, `along` values a line can hold, `images`
// images it can span.
PlaneWindow WindowOf(int32_t index, int64_t positions, int64_t along, int64_t images, const RequestPrefs& prefs) {
    PlaneWindow window{};
    window.position = ClampFirst(index, positions);
    window.first_sample = ClampFirst(prefs.first_column, along);
    window.first_image = ClampFirst(prefs.first_row, images);
    window.samples = Extent(along, window.first_sample, prefs.column_count);
    window.lines = Extent(images, window.first_image, prefs.row_count);
    return window;
}

// Gives the plane its geometry, checks it against the destination and writes every line
// with write_line(line index, line memory).
template <class WriteLine>
void FillPlane(BaseImage& plane, const PlaneWindow& window, uint64_t bytes, void* destination, uint64_t line_bytes,
               WriteLine&& write_line) {
    plane.ascan_length = static_cast<int32_t>(window.samples);
    plane.width = static_cast<int32_t>(window.lines);
    if (line_bytes > bytes || static_cast<uint64_t>(window.lines) > bytes / std::max<uint64_t>(line_bytes, 1))
        throw ZOception::insufficient_allocation();
    auto* out = static_cast<uint8_t*>(destination);
    for (int64_t i = 0; i < window.lines; ++i) write_line(i, out + static_cast<uint64_t>(i) * line_bytes);
}

// A line's image must have the plane's sample type, or its values would not fit the line or
// would read as others. Its byte order may differ (a board can change it between images):
// true when the line is to be turned to the plane's.
bool CheckSampleType(const BaseImage& image, uint32_t plane_type) {
    const uint32_t type = image.GetDataType();
    if (HostOrderType(type) != HostOrderType(plane_type))
        throw ZoErrorMessage(DATA_FORMAT_CHANGED,
                             "image " + std::to_string(image.number) + " differs from the plane in sample type");
    return LittleEndianFlagOf(type) != LittleEndianFlagOf(plane_type);
}

// A plane needs an image with samples to take its geometry from.
void CheckGeometry(const BaseImage& image) {
    if (image.width < 1 || image.ascan_length < 1) throw DATA_INCOMPLETE;
}

}  // namespace

std::unique_ptr<BaseImage> ImageBuffer::RequestCutPlane(int32_t index, int32_t plane, RequestPrefs& prefs,
                                                        uint64_t bytes, void* destination) {
    const RequestMode mode = ModeOf(prefs);
    StagingArea staging;  // held until the result has been shown
    if (mode == REQUEST_DISPLAY_ONLY) {
        staging = DisplayStagingArea();
        destination = staging.data;
        bytes = staging.bytes;
    }
    if (destination == nullptr) throw INVALID_ARGUMENTS;
    std::unique_ptr<BaseImage> result;
    switch (plane) {
        case CUT_PLANE_DEPTH: result = CutPlaneAtDepth(index, prefs, bytes, destination); break;
        case CUT_PLANE_IMAGE: result = CutPlaneAtImage(index, prefs, bytes, destination); break;
        case CUT_PLANE_ASCAN: result = CutPlaneAtAscan(index, prefs, bytes, destination); break;
        default: throw ZOception::invalid_arguments();
    }
    if (mode != REQUEST_BUFFER_ONLY) ShowInWindow(*result, prefs.window_number);
    return result;
}

std::unique_ptr<BaseImage> ImageBuffer::CutPlaneAtImage(int32_t index, RequestPrefs& prefs, uint64_t bytes,
                                                        void* destination) {
    // Signed: with no image yet the number is 0, which GetImage refuses as the newest.
    const int64_t newest = image_table.Newest();
    const int64_t i = index < 0 ? 0 : std::min<int64_t>(index, newest - 1);
    const std::shared_ptr<BaseImage> image = GetImage(static_cast<uint32_t>(i + 1));
    const std::unique_ptr<BaseImage> cropped = image->Crop(prefs);
    return cropped->Convert(destination, bytes, prefs, lut_list, 1);
}

std::unique_ptr<BaseImage> ImageBuffer::CutPlaneAtDepth(int32_t index, RequestPrefs& prefs, uint64_t bytes,
                                                        void* destination) {
    const uint32_t newest = image_table.Newest();
    const std::shared_ptr<BaseImage> latest = image_table.FindImage(newest);
    std::unique_ptr<BaseImage> plane = latest->CloneWithData(destination);
    CheckGeometry(*plane);
    // The main DAQ buffer keeps no whole-image slots (its images are views of frames), so
    // no image is available to the plane there.
    const int64_t available = std::min<int64_t>(image_slots.load(), newest);
    if (available == 0)
        throw ZOception::capability_not_supported("En-face planes need a buffer with whole-image slots.");

    const uint32_t b = plane->GetBytesPerSample();
    const uint32_t type = plane->GetDataType();
    const PlaneWindow window = WindowOf(index, plane->ascan_length, plane->width, available, prefs);
    const bool live = IsLiveCapture();
    FillPlane(*plane, window, bytes, destination, SampleBytes(b, window.samples, 1), [&](int64_t i, uint8_t* line) {
        // While images arrive, the slots are read as they lie; else each image by number.
        const std::shared_ptr<BaseImage> source =
            live ? ImageInSlot(*latest, window.first_image + i)
                 : image_table.FindImage(static_cast<uint32_t>(window.first_image + 1 + i));
        const bool swap = CheckSampleType(*source, type);
        source->ExtractCutPlane(line, static_cast<uint32_t>(window.position), static_cast<uint32_t>(window.samples),
                                static_cast<uint32_t>(window.first_sample));
        if (swap) SwapSamplesInPlace(line, static_cast<size_t>(window.samples), b);
    });
    return ConvertPlane(std::move(plane), prefs, bytes, destination);
}

std::unique_ptr<BaseImage> ImageBuffer::CutPlaneAtAscan(int32_t index, RequestPrefs& prefs, uint64_t bytes,
                                                        void* destination) {
    const std::shared_ptr<BaseImage> first = image_table.FindImage(1);
    std::unique_ptr<BaseImage> plane = first->CloneWithData(destination);
    CheckGeometry(*plane);
    const int64_t newest = image_table.Newest();
    // A sequence reset leaves image 1 in its slot but numbers nothing yet.
    if (newest == 0) throw ZoErrorMessage(DATA_NOT_IN_BUFFER, "No images captured during this session.");

    const uint32_t b = plane->GetBytesPerSample();
    const uint32_t type = plane->GetDataType();
    const PlaneWindow window = WindowOf(index, plane->width, plane->ascan_length, newest, prefs);
    FillPlane(*plane, window, bytes, destination, SampleBytes(b, window.samples, 1), [&](int64_t i, uint8_t* line) {
        const std::shared_ptr<BaseImage> source =
            image_table.FindImage(static_cast<uint32_t>(window.first_image + 1 + i));
        const bool swap = CheckSampleType(*source, type);
        source->CopyAScan(line, static_cast<uint32_t>(window.position), static_cast<uint32_t>(window.samples),
                          static_cast<uint32_t>(window.first_sample));
        if (swap) SwapSamplesInPlace(line, static_cast<size_t>(window.samples), b);
    });
    return ConvertPlane(std::move(plane), prefs, bytes, destination);
}

std::unique_ptr<BaseImage> ImageBuffer::ConvertPlane(std::unique_ptr<BaseImage> plane, RequestPrefs& prefs,
                                                     uint64_t bytes, void* destination) const {
    if (prefs.to8bit_shift == 0) return plane;
    // The plane's lines are whole: the conversion takes every value of them.
    prefs.first_column = 0;
    prefs.column_count = plane->ascan_length;
    return plane->Convert(destination, bytes, prefs, lut_list, 1);
}

std::shared_ptr<BaseImage> ImageBuffer::ImageInSlot(const BaseImage& like, int64_t slot) const {
    const uint64_t spacing = WholeImageSlotBytes();
    if (spacing == 0 || SampleBytes(like.GetBytesPerSample(), like.ascan_length, like.width) > spacing)
        throw ZoErrorMessage(DATA_INDEXES_INVALID, "image " + std::to_string(like.number) +
                                                       " does not fit a whole-image slot");
    const uint64_t slots_in_area = packet_area.size() / spacing;
    if (slot < 0 || static_cast<uint64_t>(slot) >= slots_in_area)
        throw ZoErrorMessage(DATA_INDEXES_INVALID,
                             "whole-image slot " + std::to_string(slot) + " lies outside the packet area");
    return like.CloneWithData(packet_area.data() + static_cast<uint64_t>(slot) * spacing);
}

}  // namespace zolvo
