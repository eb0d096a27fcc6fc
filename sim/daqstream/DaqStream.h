#pragma once
// A software acquisition board: builds the DAQ's packet stream byte for byte as the board
// sends it, for intake tests, benchmarks, the Ethernet sender and the simulated PCIe board.
//
// A `DaqStream` owns the board's counters and the stream's position; `Next` writes one
// datagram into the caller's buffer with no allocation, so one generator can feed an intake
// at full line rate. Sample content is a pure function of (image, A-scan of the image,
// sample), answered by `Sample`, so a test compares what it assembled with what was sent.
// Faults (drops, repeats, reordering, corrupt header fields, wrong lengths) are scheduled
// against packet numbers with `InjectFault`. One thread uses a generator at a time.
//
// Stream model: A-scans are numbered from 0 across the whole stream; every frame carries 256
// of them. Image boundaries fall every `image_width` A-scans from `first_boundary`; each
// boundary carries the device's image counter, one more than the previous, and that number
// names the image that begins there (the image it closes is one less). A frame reports at
// most one boundary: a boundary due in a frame that already holds one falls on A-scan 0 of
// the next frame. A-scans before the first boundary belong to image `first_image_number` - 1.
// Every packet of a frame carries the same frame-level header fields (frame and image
// number, boundary, burst, JPEG and sample-order bits); only the frame's last packet has the
// last-packet bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#define ZOLVO_DAQSTREAM_API __attribute__((visibility("default")))

namespace zolvo::sim {

// The wire format as the board defines it.
namespace wire {
inline constexpr size_t kPacketBytes = 1050;
inline constexpr size_t kHeaderBytes = 24;
inline constexpr size_t kPayloadBytes = 1024;
inline constexpr size_t kTrailerOffset = 1048;
inline constexpr size_t kFramingBytes = 42;  // Ethernet II 14, IPv4 20, UDP 8
inline constexpr size_t kMaxDatagramBytes = 1472;  // UDP payload of a 1,500-byte MTU
inline constexpr size_t kMaxFrameBytes = kFramingBytes + kMaxDatagramBytes;
inline constexpr uint16_t kUdpPort = 2377;
inline constexpr int kAscansPerFrame = 256;
inline constexpr std::array<uint16_t, 9> kRecordLengths = {512, 1024, 1536, 2048, 2560, 3072, 4096, 5120, 8192};

// Header word offsets.
inline constexpr size_t kRecordLength = 0;
inline constexpr size_t kDataFormat = 2;
inline constexpr size_t kStatusFlags = 4;
inline constexpr size_t kFrameNumber = 6;
inline constexpr size_t kPacketNumber = 10;
inline constexpr size_t kLastPacketIndex = 14;
inline constexpr size_t kImageNumber = 16;
inline constexpr size_t kBoundaryAscan = 20;

// `data_format` bits.
inline constexpr uint16_t FORMAT_TEST_PATTERN = 0x1234;  // whole word: 1,024 8-bit samples
inline constexpr int FORMAT_CLASS_SHIFT = 1;              // bits 1-2: 0/1 8-bit, 2 16-bit, 3 32-bit
inline constexpr uint16_t FORMAT_SIGNED_32 = 1u << 6;     // with class 3
inline constexpr uint16_t FORMAT_SIGNED_16 = 1u << 14;    // with class 2
inline constexpr uint16_t FORMAT_FULL_LENGTH = 1u << 15;  // A-scan = record length, else half

// `status_flags` bits.
inline constexpr uint16_t STATUS_BURST_RECORD = 1u << 0;
inline constexpr uint16_t STATUS_LAST_PACKET = 1u << 1;
inline constexpr uint16_t STATUS_FILE_LOAD = 1u << 4;
inline constexpr uint16_t STATUS_JPEG = 1u << 5;
inline constexpr uint16_t STATUS_BOUNDARY = 1u << 8;
inline constexpr uint16_t STATUS_LE_SAMPLES = 1u << 9;
}  // namespace wire

enum class ByteOrder { BIG, LITTLE };

enum class SampleType { U8, U16, I16, U32, I32 };

enum class SamplePattern {
    INDEX,  // a mix of image, A-scan and sample: any misplaced sample shows
    BSCAN,  // an OCT-like B-scan: a curved tissue surface, layers fading with depth, speckle
};

// A `data_format` word for a pipeline mode 1..8, as the board sends it in that mode.
ZOLVO_DAQSTREAM_API uint16_t PipelineModeFormat(int mode);
// A `data_format` word of sample type `type` outside the pipeline modes (mode 0).
ZOLVO_DAQSTREAM_API uint16_t SampleFormat(SampleType type, bool full_length);

struct NetworkEndpoints {
    std::array<uint8_t, 6> destination_mac = {0x02, 0x00, 0x00, 0x0a, 0x00, 0x01};  // the host adapter
    std::array<uint8_t, 6> source_mac = {0x02, 0x00, 0x00, 0x0a, 0x00, 0x02};
    std::array<uint8_t, 4> source_ip = {192, 168, 10, 2};
    std::array<uint8_t, 4> destination_ip = {192, 168, 10, 1};
    uint16_t source_port = wire::kUdpPort;
    uint16_t destination_port = wire::kUdpPort;
};

struct DaqStreamConfig {
    uint16_t record_length = 2048;                // one of wire::kRecordLengths
    uint16_t data_format = 0x000C;                // pipeline mode 6: unsigned 16-bit, A-scan = record length / 2
    ByteOrder header_order = ByteOrder::BIG;      // the board's; save files hold little-endian headers
    ByteOrder sample_order = ByteOrder::BIG;      // LITTLE sets the sample-order status bit
    bool network_framing = true;                  // 42 bytes of Ethernet, IPv4 and UDP in front
    NetworkEndpoints network;
    bool jpeg = false;                            // JPEG frames: needs 8-bit samples and 1,024-sample A-scans
    int jpeg_quality = 90;                        // 1..100
    SamplePattern pattern = SamplePattern::INDEX;
    uint32_t image_width = 1024;                  // A-scans from boundary to boundary; 0: no boundaries
    uint64_t first_boundary = 0;                  // stream A-scan of the first boundary
    uint32_t first_image_number = 1;              // image counter carried by the first boundary
    uint32_t first_packet_number = 1;
    uint32_t first_frame_number = 1;
    uint16_t status_bits = 0;                     // OR'ed into every status word (file load, bits 12-15...)
    std::array<uint8_t, 2> trailer = {0, 0};      // bytes 1048-1049
};

enum class FaultKind {
    DROP,                 // not sent; the counters move on
    REPEAT,               // sent, then sent again after `value` further packets (0: right after)
    REORDER,              // held back and sent after `value` (>= 1) further packets
    PACKET_COUNTER_JUMP,  // from this packet on the packet counter is `value` higher (lower if negative)
    FRAME_COUNTER_JUMP,   // from this packet on the frame counter is `value` higher (lower if negative)
    IMAGE_COUNTER_JUMP,   // the next boundary's image counter is `value` higher than due
    RECORD_LENGTH,        // header field := `value` on this packet only (the byte-order marker)
    DATA_FORMAT,
    FRAME_NUMBER,
    PACKET_NUMBER,
    LAST_PACKET_INDEX,
    IMAGE_NUMBER,
    BOUNDARY_ASCAN,
    STATUS_FLIP,          // status word ^= `value`
    OTHER_BYTE_ORDER,     // header words in the other byte order
    LENGTH,               // a datagram of `value` bytes (0..1,472) instead of 1,050: cut short or zero-padded
    NETWORK_GARBAGE,      // the 42 framing bytes are junk
};

// Applies to the packets numbered `packet` .. `packet` + `count` - 1 (the numbers they would
// carry); REPEAT, REORDER and the counter jumps take `count` 1. A held-back packet still
// waiting when the next one is to be held is sent first.
struct Fault {
    FaultKind kind = FaultKind::DROP;
    uint32_t packet = 0;
    uint32_t count = 1;
    int64_t value = 0;
};

struct AscanId {
    uint32_t image;
    uint32_t ascan;  // within the image
    bool operator==(const AscanId&) const = default;
};

// The frame of the packet generated last.
struct FrameInfo {
    uint64_t index = 0;           // frames since the stream began
    uint32_t frame_number = 0;    // as its first packet carries it
    uint32_t first_packet = 0;
    uint32_t packet_count = 0;
    bool boundary = false;
    uint8_t boundary_ascan = 0;
    AscanId first_ascan{0, 0};    // image and A-scan of the frame's A-scan 0
    uint32_t next_image = 0;      // with a boundary: the image that begins there

    // Image and A-scan of the frame's A-scan i.
    AscanId Ascan(int i) const {
        if (boundary && i >= boundary_ascan) return {next_image, static_cast<uint32_t>(i - boundary_ascan)};
        return {first_ascan.image, first_ascan.ascan + static_cast<uint32_t>(i)};
    }
};

class JpegFrameEncoder;
class NetworkFraming;
class PatternGenerator;

class ZOLVO_DAQSTREAM_API DaqStream {
public:
    // Throws ZOception::invalid_arguments for a record length outside the nine, a JPEG stream
    // of other than 8-bit 1,024-sample A-scans, or a JPEG quality outside 1..100.
    explicit DaqStream(const DaqStreamConfig& config);
    ~DaqStream();
    DaqStream(const DaqStream&) = delete;
    DaqStream& operator=(const DaqStream&) = delete;

    // Writes the next datagram at the start of `out` and returns its length. `out` must hold
    // FramingBytes() + max(1,050, the datagram's length); a smaller one is invalid_arguments,
    // and the stream stays where it was.
    size_t Next(std::span<uint8_t> out);
    // The datagrams up to and including the current frame's last packet (a held-back packet
    // due right after it included); with no frame begun, the next whole frame.
    std::vector<std::vector<uint8_t>> NextFrame();
    // The datagrams up to and including the frame that carries the next boundary, which
    // closes the current image. invalid_arguments when no boundary is due.
    std::vector<std::vector<uint8_t>> NextImage();

    // invalid_arguments for a count of 0, a value that does not fit the field or length, or
    // a REPEAT / REORDER / counter jump over more than one packet.
    void InjectFault(const Fault& fault);
    // Boundaries from the next one on are `ascans` apart, counted from the last reported
    // boundary (0: no more boundaries, frame after frame without one).
    void SetImageWidth(uint32_t ascans);
    // From the next frame on: burst record bit set, the first burst frame numbered 0.
    void SetBurstRecord(bool on);

    // The sample sent at sample `sample` of A-scan `ascan` of image `image`, as the sample
    // type reads it (for a JPEG stream, the value before compression).
    int64_t Sample(uint32_t image, uint32_t ascan, uint32_t sample) const;

    SampleType Type() const { return type; }
    int BytesPerSample() const;
    uint32_t AscanLength() const { return ascan_length; }
    uint32_t PacketsPerFrame() const;  // of raw frames; JPEG frames vary (FrameInfo)
    size_t FramingBytes() const { return config.network_framing ? wire::kFramingBytes : 0; }
    uint32_t NextPacketNumber() const { return packet_counter; }
    const FrameInfo& CurrentFrame() const { return frame; }

private:
    struct PacketFaults;
    struct HeldPacket {
        std::array<uint8_t, wire::kMaxFrameBytes> bytes{};
        size_t length = 0;
        uint32_t countdown = 0;
        bool active = false;
    };

    void StartFrame();
    void PlanBoundary(uint64_t first, uint64_t end);
    void EncodeJpegFrame();
    PacketFaults MatchFaults(uint32_t number) const;
    void ApplyCounterJumps(const PacketFaults& faults);
    void RetireFaults(uint32_t number);
    void WritePacket(uint8_t* out, const PacketFaults& faults);
    void WritePayload(uint8_t* payload) const;
    void FinishPacket();
    size_t EmitHeld(std::span<uint8_t> out);
    void Hold(const uint8_t* bytes, size_t length, uint32_t countdown);
    bool NextPacketIsHeld() const;
    std::vector<std::vector<uint8_t>> CollectUntil(uint64_t frames, uint64_t boundaries);

    DaqStreamConfig config;
    SampleType type;
    uint32_t ascan_length;
    std::unique_ptr<PatternGenerator> pattern;
    std::unique_ptr<NetworkFraming> framing;
    std::unique_ptr<JpegFrameEncoder> jpeg;

    // Board counters.
    uint32_t packet_counter;
    uint32_t frame_counter;
    uint32_t image_counter;
    int64_t image_jump = 0;
    uint16_t ip_identification = 0;
    bool burst = false;
    bool burst_requested = false;
    bool burst_pending = false;

    // Stream position.
    uint64_t next_boundary;        // stream A-scan; kNoBoundary when none is due
    uint64_t last_boundary = 0;
    bool boundary_reported = false;
    AscanId position;              // image and A-scan of the next frame's A-scan 0
    FrameInfo frame;
    uint32_t packet_in_frame = 0;
    bool in_frame = false;
    std::span<const uint8_t> jpeg_bytes;  // the current JPEG frame's stream
    uint64_t frames_done = 0;
    uint64_t boundaries_done = 0;

    std::vector<Fault> faults;
    HeldPacket held;
};

}  // namespace zolvo::sim
