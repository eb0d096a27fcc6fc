/*
 * Converts between the host's values and the buffer's at the image and frame exports, and keeps
 * the key that marks data as already handed out. Requests pass their preferences and image number
 * through here on the way in. On the way out, the delivered image is flattened into an info
 * record, which also yields its key. That key is then either compared with the buffer's
 * last_requested or stored there.
 */
#include "engine/api/ImageRecords.h"

#include <limits>
#include <string>

#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

constexpr int16_t kLowestShift = -2;  // table 2
constexpr int16_t kHighestShift = 15;

}  // namespace

RequestPrefs RequestFromHost(const RequestPrefs& host) {
    RequestPrefs own = host;
    // Both limits are allowed: -2 and 15 pass, -3 and 16 throw.
    if (own.to8bit_shift < kLowestShift || own.to8bit_shift > kHighestShift)
        throw ZOception::invalid_arguments("request preference to8bit_shift is invalid");
    return own;
}

void HeaderToHost(const PacketHeader& header, PacketHeader* out) { *out = header; }

uint32_t ByteCountField(uint64_t bytes) {
    if (bytes > std::numeric_limits<uint32_t>::max())
        throw ZoErrorMessage(DATA_INDEXES_INVALID, std::to_string(bytes) + " bytes do not fit a 32-bit size");
    return static_cast<uint32_t>(bytes);
}

int64_t FillImageInfo(::ImageInfo& info, const BaseImage& image) {
    const bool forced = image.forced_trigger_frame != 0;
    // The first factor is 64-bit, so the whole product is: 2 bytes x 2048 x 1100000 gives
    // 4505600000, which ByteCountField refuses, where 32 bits would wrap.
    const uint64_t bytes = uint64_t{image.GetBytesPerSample()} * static_cast<uint32_t>(image.ascan_length) *
                           static_cast<uint32_t>(image.width);
    info.image_number = forced ? 0 : image.number;
    info.height = static_cast<uint32_t>(image.ascan_length);
    info.width = static_cast<uint32_t>(image.width);
    info.data_bytes = ByteCountField(bytes);
    info.data_type = image.GetDataType();
    info.pipeline_mode = static_cast<uint32_t>(image.pipeline_mode);
    info.channel = static_cast<uint32_t>(image.channel);
    info.timestamp_sec = static_cast<uint32_t>(image.seconds);
    info.timestamp_usec = static_cast<uint32_t>(image.microseconds);
    info.burst_record = image.burst_record ? 1 : 0;
    info.force_triggered = forced ? 1 : 0;
    info.trigger_too_fast = image.trigger_too_fast ? 1 : 0;
    const PacketHeader& last = image.last_packet_header;
    HeaderToHost(last, &info.last_packet_header);
    // Low byte plus one, wrapping at 8 bits: 0x1203 gives 4, 0xFF gives 0.
    info.trailer_value = static_cast<uint8_t>((last.trailer & 0xFF) + 1);
    info.format_bit9 = static_cast<uint8_t>((last.data_format >> 9) & 1);
    info.status_high_bits = static_cast<uint8_t>(last.status_flags >> 12);
    return forced ? int64_t{image.forced_trigger_frame} : int64_t{image.number};
}

// Clamps instead of truncating: 4294967301 becomes 4294967295, not image 5.
uint32_t ImageNumberOf(int64_t number) {
    if (number < 0) return 0;
    if (number > int64_t{std::numeric_limits<uint32_t>::max()}) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(number);
}

// Only the latest key is remembered, so an image handed out before it is not stale.
void StaleTest(const ImageBuffer& buffer, int64_t key) {
    if (key == buffer.last_requested.load()) throw ZOception::data_stale();
}

void RecordHandedOut(ImageBuffer& buffer, int64_t key) { buffer.last_requested.store(key); }

}  // namespace zolvo
