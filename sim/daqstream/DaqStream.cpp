/*
 * Turns a position in an endless sample stream into datagrams, one per call of `Next`.
 * `StartFrame` fixes what a whole frame shares (numbers, image boundary, packet count, any JPEG
 * data). Each packet then goes through the same steps in order: match faults by packet number,
 * apply counter jumps, write the bytes, retire spent faults, advance the counters. A dropped or
 * held-back packet passes through all of these too, so the stream moves on as if it had been sent.
 * A single slot, `held`, keeps the copy for a repeat or a late packet, and `Next` looks there
 * before it makes anything new.
 */
#include "sim/daqstream/DaqStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "core/ZoErrorMessage.h"
#include "sim/daqstream/DataFormat.h"
#include "sim/daqstream/JpegFrameEncoder.h"
#include "sim/daqstream/NetworkFraming.h"
#include "sim/daqstream/PatternGenerator.h"
#include "sim/daqstream/WireHeader.h"

namespace zolvo::sim {
namespace {

// The largest value, so the test `next_boundary < end` in `PlanBoundary` fails by itself when no
// boundary is due.
constexpr uint64_t kNoBoundary = std::numeric_limits<uint64_t>::max();
// The header field kinds, RECORD_LENGTH to BOUNDARY_ASCAN, must stay contiguous in `FaultKind`:
// their distance from the first one is both a bit number in `overridden` and an index into
// `values`. DATA_FORMAT, for example, is bit 1 and element 1.
constexpr int kFirstField = static_cast<int>(FaultKind::RECORD_LENGTH);
constexpr int kFieldKinds = static_cast<int>(FaultKind::BOUNDARY_ASCAN) - kFirstField + 1;

struct ValueRange {
    int64_t low;
    int64_t high;
    bool single_packet;
};

// Limits that `InjectFault` enforces, so later code can narrow the value without a check. Jumps
// may be negative because they are added modulo 2^32.
ValueRange RangeOf(FaultKind kind) {
    constexpr int64_t kWord = 0xFFFF;
    constexpr int64_t kLong = 0xFFFFFFFF;
    switch (kind) {
        case FaultKind::REPEAT:
            return {0, kLong, true};
        // A delay of 0 would release the packet at once, in its original place, so reordering
        // starts at 1.
        case FaultKind::REORDER:
            return {1, kLong, true};
        case FaultKind::PACKET_COUNTER_JUMP:
        case FaultKind::FRAME_COUNTER_JUMP:
        case FaultKind::IMAGE_COUNTER_JUMP:
            return {-kLong, kLong, true};
        case FaultKind::FRAME_NUMBER:
        case FaultKind::PACKET_NUMBER:
        case FaultKind::IMAGE_NUMBER:
            return {0, kLong, false};
        case FaultKind::RECORD_LENGTH:
        case FaultKind::DATA_FORMAT:
        case FaultKind::LAST_PACKET_INDEX:
        case FaultKind::BOUNDARY_ASCAN:
        case FaultKind::STATUS_FLIP:
            return {0, kWord, false};
        // The cap keeps a framed datagram within `kMaxFrameBytes`, the size of the held slot and
        // of the buffer in `CollectUntil`.
        case FaultKind::LENGTH:
            return {0, static_cast<int64_t>(wire::kMaxDatagramBytes), false};
        default:  // the value is not read
            return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), false};
    }
}

// Changes only the header about to be written. The board's counters keep their values, so the next
// packet carries the regular numbers again.
void Override(WireHeader& header, FaultKind kind, uint32_t value) {
    switch (kind) {
        case FaultKind::RECORD_LENGTH:
            header.record_length = static_cast<uint16_t>(value);
            break;
        case FaultKind::DATA_FORMAT:
            header.data_format = static_cast<uint16_t>(value);
            break;
        case FaultKind::FRAME_NUMBER:
            header.frame_number = value;
            break;
        case FaultKind::PACKET_NUMBER:
            header.packet_number = value;
            break;
        case FaultKind::LAST_PACKET_INDEX:
            header.last_packet_index = static_cast<uint16_t>(value);
            break;
        case FaultKind::IMAGE_NUMBER:
            header.image_number = value;
            break;
        case FaultKind::BOUNDARY_ASCAN:
            header.boundary_ascan = static_cast<uint16_t>(value);
            break;
        default:
            break;
    }
}

ByteOrder Other(ByteOrder order) { return order == ByteOrder::BIG ? ByteOrder::LITTLE : ByteOrder::BIG; }

void RequireRoom(std::span<uint8_t> out, size_t bytes) {
    if (out.size() < bytes)
        throw ZOception::invalid_arguments("buffer of " + std::to_string(out.size()) + " bytes is too small for " +
                                           std::to_string(bytes) + " bytes");
}

}  // namespace

// What the scheduled faults do to one packet.
struct DaqStream::PacketFaults {
    // The defaults describe a packet without faults.
    bool drop = false;
    bool repeat = false;
    bool reorder = false;
    bool other_order = false;
    bool garbage = false;
    // Further packets to wait, shared by repeat and reorder. If both hit one packet, the one
    // injected later sets it.
    uint32_t delay = 0;
    // Counts header, payload and trailer, without the network framing.
    size_t length = wire::kPacketBytes;
    int64_t packet_jump = 0;
    int64_t frame_jump = 0;
    int64_t image_jump = 0;
    uint16_t status_flip = 0;
    uint32_t overridden = 0;  // a bit per field kind
    std::array<uint32_t, kFieldKinds> values{};
};

// `image_counter` starts one below the first image number because `PlanBoundary` adds 1 before
// using it. `position` reads `image_counter`, so that member must stay declared before it.
DaqStream::DaqStream(const DaqStreamConfig& c)
    : config(c),
      type(SampleTypeOf(c.data_format)),
      ascan_length(AscanLengthOf(c.record_length, c.data_format)),
      packet_counter(c.first_packet_number),
      frame_counter(c.first_frame_number),
      image_counter(c.first_image_number - 1),
      next_boundary(c.image_width ? c.first_boundary : kNoBoundary),
      position{image_counter, 0} {
    if (!IsRecordLength(c.record_length))
        throw ZOception::invalid_arguments("record length " + std::to_string(c.record_length) +
                                           " is not one the board sends");
    // `EncodeJpegFrame` lays one A-scan per picture row at a stride of `ascan_length`, so that
    // length has to equal the encoder's width.
    if (c.jpeg) {
        if (type != SampleType::U8 || ascan_length != JpegFrameEncoder::kWidth)
            throw ZOception::invalid_arguments("JPEG frames need 8-bit samples in A-scans of 1024");
        if (c.jpeg_quality < 1 || c.jpeg_quality > 100)
            throw ZOception::invalid_arguments("JPEG quality " + std::to_string(c.jpeg_quality) + " is not 1..100");
        jpeg = std::make_unique<JpegFrameEncoder>(c.jpeg_quality);
    }
    pattern = std::make_unique<PatternGenerator>(c.pattern, type, ascan_length);
    framing = std::make_unique<NetworkFraming>(c.network);
}

// Defined here, where the encoder, framing and pattern classes are complete; the header only
// forward-declares them, and `unique_ptr` needs the full type to delete.
DaqStream::~DaqStream() = default;

int DaqStream::BytesPerSample() const { return BytesOf(type); }

uint32_t DaqStream::PacketsPerFrame() const {
    // Multiplies before dividing, as one A-scan may be smaller than a payload: 256 one-byte
    // samples give 256 * 1 * 256 / 1024 = 64 packets. With 1,024 two-byte samples it is 512.
    return ascan_length * static_cast<uint32_t>(BytesPerSample()) * wire::kAscansPerFrame / wire::kPayloadBytes;
}

int64_t DaqStream::Sample(uint32_t image, uint32_t ascan, uint32_t sample) const {
    // Only `sample` is range-checked. Image and A-scan go to the pattern as given, whether or not
    // the stream has reached them.
    if (sample >= ascan_length)
        throw ZOception::invalid_arguments("sample " + std::to_string(sample) + " is beyond the A-scan of " +
                                           std::to_string(ascan_length));
    return pattern->Value(image, ascan, sample);
}

// All checks come before the push, so a rejected fault leaves the schedule unchanged.
void DaqStream::InjectFault(const Fault& fault) {
    const ValueRange range = RangeOf(fault.kind);
    if (fault.count == 0) throw ZOception::invalid_arguments("a fault covers at least one packet");
    if (range.single_packet && fault.count != 1)
        throw ZOception::invalid_arguments("this fault applies to one packet");
    if (fault.value < range.low || fault.value > range.high)
        throw ZOception::invalid_arguments("fault value " + std::to_string(fault.value) + " is not " +
                                           std::to_string(range.low) + ".." + std::to_string(range.high));
    faults.push_back(fault);
}

// A frame already begun keeps the boundary planned for it. With the last boundary at 1024, a width
// of 512 puts the next at 1536; if the stream is past that, `PlanBoundary` moves it to the start
// of the next frame.
void DaqStream::SetImageWidth(uint32_t ascans) {
    config.image_width = ascans;
    if (ascans == 0)
        next_boundary = kNoBoundary;
    else
        next_boundary = boundary_reported ? last_boundary + ascans : config.first_boundary;
}

// Only records the request. `StartFrame` applies it, so the burst bit cannot change in the middle
// of a frame.
void DaqStream::SetBurstRecord(bool on) {
    burst_requested = on;
    burst_pending = true;
}

size_t DaqStream::Next(std::span<uint8_t> out) {
    for (;;) {
        // A held packet goes out when its wait is over, or early when the next packet number has a
        // repeat or reorder fault, since that packet may need the only slot.
        if (held.active && (held.countdown == 0 || NextPacketIsHeld())) return EmitHeld(out);
        if (!in_frame) StartFrame();

        // Keeps the number before any jump: faults are matched and retired by it, while
        // `packet_counter` may change below.
        const uint32_t number = packet_counter;
        const PacketFaults f = MatchFaults(number);
        const size_t length = FramingBytes() + f.length;
        // Runs before counters or faults change, so a call that throws can be repeated with a
        // larger buffer; a frame just started stays open and is not started twice. A full packet
        // is always written, even when a fault shortens the reported length, hence the maximum. A
        // dropped packet writes nothing and needs no room.
        if (!f.drop) RequireRoom(out, FramingBytes() + std::max(f.length, wire::kPacketBytes));
        ApplyCounterJumps(f);
        if (!f.drop) WritePacket(out.data(), f);
        RetireFaults(number);
        FinishPacket();

        if (f.drop) continue;
        // The caller's buffer serves as scratch space here; the next pass of the loop overwrites
        // it with the packet that is really returned.
        if (f.reorder) {
            Hold(out.data(), length, f.delay);
            continue;
        }
        // Only newly made packets that are sent count towards the wait. The countdown falls before
        // a repeat is stored, so the original does not count itself: with a delay of 2, packet 5
        // is followed by 6, 7 and then 5 again.
        if (held.active && held.countdown > 0) --held.countdown;
        if (f.repeat) Hold(out.data(), length, f.delay);
        return length;
    }
}

std::vector<std::vector<uint8_t>> DaqStream::NextFrame() { return CollectUntil(frames_done + 1, boundaries_done); }

std::vector<std::vector<uint8_t>> DaqStream::NextImage() {
    // The current frame may hold the last boundary while none is due after it, and finishing that
    // frame still satisfies the call. Without this check `CollectUntil` would never reach its
    // target.
    if (!(in_frame && frame.boundary) && next_boundary == kNoBoundary)
        throw ZOception::invalid_arguments("no image boundary is due");
    return CollectUntil(frames_done, boundaries_done + 1);
}

std::vector<std::vector<uint8_t>> DaqStream::CollectUntil(uint64_t frames, uint64_t boundaries) {
    std::vector<std::vector<uint8_t>> packets;
    std::array<uint8_t, wire::kMaxFrameBytes> buffer;
    // The last condition also collects a held packet whose wait has just ended, so it does not
    // spill into the next call.
    while (frames_done < frames || boundaries_done < boundaries || (held.active && held.countdown == 0)) {
        const size_t length = Next(buffer);
        packets.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return packets;
}

void DaqStream::StartFrame() {
    // The very first frame keeps the configured number.
    if (frames_done > 0) ++frame_counter;
    if (burst_pending) {
        // Comes after the increment, so the first burst frame carries 0 and not 1. Requesting a
        // burst while one is running does not restart the numbering.
        if (burst_requested && !burst) frame_counter = 0;  // a burst record starts at frame 0
        burst = burst_requested;
        burst_pending = false;
    }
    const uint64_t first = frames_done * wire::kAscansPerFrame;
    frame.index = frames_done;
    frame.frame_number = frame_counter;
    frame.first_packet = packet_counter;
    // Must come before the A-scan mapping and the JPEG encoding, which both depend on the boundary
    // it sets in `frame`.
    PlanBoundary(first, first + wire::kAscansPerFrame);
    frame.first_ascan = frame.boundary && frame.boundary_ascan == 0 ? AscanId{frame.next_image, 0} : position;
    if (jpeg)
        EncodeJpegFrame();
    else
        frame.packet_count = PacketsPerFrame();
    // With a boundary at A-scan 100, the next frame begins at A-scan 156 of the new image; without
    // one, it continues 256 further in the same image.
    position = frame.boundary ? AscanId{frame.next_image, static_cast<uint32_t>(wire::kAscansPerFrame -
                                                                                  frame.boundary_ascan)}
                              : AscanId{position.image, position.ascan + wire::kAscansPerFrame};
    packet_in_frame = 0;
    in_frame = true;
}

void DaqStream::PlanBoundary(uint64_t first, uint64_t end) {
    frame.boundary = next_boundary < end;
    if (!frame.boundary) return;
    // A boundary that is already past (a second one due in the last frame) falls on A-scan 0.
    const uint64_t at = std::max(next_boundary, first);
    // Always below 256, so it fits the byte: a boundary at 1000 in the frame starting at 768 gives
    // 232.
    frame.boundary_ascan = static_cast<uint8_t>(at - first);
    // The pending jump is used up by this boundary, and later images count on from the shifted
    // number. A jump that arrives in mid-frame waits for the next planned boundary.
    image_counter += 1 + static_cast<uint32_t>(image_jump);
    image_jump = 0;
    frame.next_image = image_counter;
    last_boundary = at;
    boundary_reported = true;
    next_boundary = config.image_width ? at + config.image_width : kNoBoundary;
}

void DaqStream::EncodeJpegFrame() {
    uint8_t* picture = jpeg->Picture();
    for (int i = 0; i < wire::kAscansPerFrame; ++i)
        pattern->Fill(picture + static_cast<size_t>(i) * ascan_length, config.sample_order, frame.Ascan(i), 0,
                      ascan_length);
    // `jpeg_bytes` is a view and owns nothing; the bytes behind it must stay unchanged until the
    // frame's last packet is written.
    jpeg_bytes = jpeg->Encode();
    // Rounds up, so 2,500 bytes take 3 packets.
    frame.packet_count = static_cast<uint32_t>((jpeg_bytes.size() + wire::kPayloadBytes - 1) / wire::kPayloadBytes);
}

DaqStream::PacketFaults DaqStream::MatchFaults(uint32_t number) const {
    PacketFaults f;
    for (const Fault& fault : faults) {
        // Unsigned subtraction handles both ends of the range and counter wraparound. A fault at
        // 0xFFFFFFFF with count 3 covers 0xFFFFFFFF, 0 and 1; a number before the start gives a
        // huge difference and is skipped.
        if (static_cast<uint32_t>(number - fault.packet) >= fault.count) continue;
        const auto value32 = static_cast<uint32_t>(fault.value);
        switch (fault.kind) {
            case FaultKind::DROP:
                f.drop = true;
                break;
            case FaultKind::REPEAT:
                f.repeat = true;
                f.delay = value32;
                break;
            case FaultKind::REORDER:
                f.reorder = true;
                f.delay = value32;
                break;
            case FaultKind::PACKET_COUNTER_JUMP:
                // Jumps on the same packet add up and status flips combine by XOR, so two equal
                // flips cancel. For the other valued kinds the fault injected last wins.
                f.packet_jump += fault.value;
                break;
            case FaultKind::FRAME_COUNTER_JUMP:
                f.frame_jump += fault.value;
                break;
            case FaultKind::IMAGE_COUNTER_JUMP:
                f.image_jump += fault.value;
                break;
            case FaultKind::STATUS_FLIP:
                f.status_flip ^= static_cast<uint16_t>(value32);
                break;
            case FaultKind::OTHER_BYTE_ORDER:
                f.other_order = true;
                break;
            case FaultKind::LENGTH:
                f.length = value32;
                break;
            case FaultKind::NETWORK_GARBAGE:
                f.garbage = true;
                break;
            default: {
                const int field = static_cast<int>(fault.kind) - kFirstField;
                f.overridden |= 1u << field;
                f.values[static_cast<size_t>(field)] = value32;
            }
        }
    }
    return f;
}

// Called before the packet is written, so the packet itself already carries the jumped number. The
// cast makes a negative jump work modulo 2^32: -3 turns 10 into 7.
void DaqStream::ApplyCounterJumps(const PacketFaults& f) {
    packet_counter += static_cast<uint32_t>(f.packet_jump);
    frame_counter += static_cast<uint32_t>(f.frame_jump);
    image_jump += f.image_jump;
}

// A fault is spent once its last packet has gone by; counters that jump back must not meet
// it again.
void DaqStream::RetireFaults(uint32_t number) {
    std::erase_if(faults, [number](const Fault& fault) { return number == fault.packet + (fault.count - 1); });
}

void DaqStream::WritePacket(uint8_t* out, const PacketFaults& f) {
    uint8_t* packet = out + FramingBytes();
    const bool last = packet_in_frame + 1 == frame.packet_count;
    uint16_t status = config.status_bits;
    if (burst) status |= wire::STATUS_BURST_RECORD;
    if (last) status |= wire::STATUS_LAST_PACKET;
    if (jpeg) status |= wire::STATUS_JPEG;
    if (frame.boundary) status |= wire::STATUS_BOUNDARY;
    if (config.sample_order == ByteOrder::LITTLE) status |= wire::STATUS_LE_SAMPLES;

    // The flip is applied after all status bits are set, so it can clear a computed bit as well as
    // set one.
    WireHeader header{config.record_length,
                      config.data_format,
                      static_cast<uint16_t>(status ^ f.status_flip),
                      frame_counter,
                      packet_counter,
                      static_cast<uint16_t>(frame.packet_count - 1),
                      image_counter,
                      static_cast<uint16_t>(frame.boundary ? frame.boundary_ascan : 0)};
    for (int field = 0; field < kFieldKinds; ++field)
        if (f.overridden & (1u << field))
            Override(header, static_cast<FaultKind>(kFirstField + field), f.values[static_cast<size_t>(field)]);
    WriteHeader(packet, header, f.other_order ? Other(config.header_order) : config.header_order);

    // The payload and trailer are written in full whatever the fault length; a short datagram is
    // cut only by the length that `Next` returns.
    WritePayload(packet + wire::kHeaderBytes);
    packet[wire::kTrailerOffset] = config.trailer[0];
    packet[wire::kTrailerOffset + 1] = config.trailer[1];
    if (f.length > wire::kPacketBytes) std::memset(packet + wire::kPacketBytes, 0, f.length - wire::kPacketBytes);

    if (!config.network_framing) return;
    if (f.garbage)
        NetworkFraming::WriteGarbage(out);
    else
        framing->Write(out, f.length, ip_identification);
    // Advances for garbage framing as well, but not for dropped packets, which are never written.
    // A repeat is a byte copy and keeps the identification of its original.
    ++ip_identification;
}

void DaqStream::WritePayload(uint8_t* payload) const {
    if (jpeg) {
        const size_t offset = static_cast<size_t>(packet_in_frame) * wire::kPayloadBytes;
        // The last payload is usually partial: of 2,500 bytes, packet 2 starts at 2,048, copies
        // 452 and zeroes the other 572.
        const size_t bytes = std::min(wire::kPayloadBytes, jpeg_bytes.size() - offset);
        std::memcpy(payload, jpeg_bytes.data() + offset, bytes);
        std::memset(payload + bytes, 0, wire::kPayloadBytes - bytes);
        return;
    }
    // The frame's A-scans lie back to back across its payloads; a payload may hold the end of
    // one A-scan and the start of the next.
    const auto b = static_cast<uint32_t>(BytesPerSample());
    const uint32_t per_payload = wire::kPayloadBytes / b;
    const uint32_t first = packet_in_frame * per_payload;
    // `p` counts samples from the start of the frame, and each pass fills up to the end of the
    // A-scan or the payload, whichever comes first. With 768 one-byte samples per A-scan, packet 1
    // takes samples 256-767 of A-scan 1, then 0-511 of A-scan 2.
    for (uint32_t p = first; p < first + per_payload;) {
        const uint32_t sample = p % ascan_length;
        const uint32_t count = std::min(ascan_length - sample, first + per_payload - p);
        pattern->Fill(payload + (p - first) * b, config.sample_order, frame.Ascan(static_cast<int>(p / ascan_length)),
                      sample, count);
        p += count;
    }
}

void DaqStream::FinishPacket() {
    // `StartFrame` noted these numbers before any jump on the first packet, so they are taken
    // again here, before the packet counter advances.
    if (packet_in_frame == 0) {
        frame.first_packet = packet_counter;
        frame.frame_number = frame_counter;
    }
    ++packet_counter;
    if (++packet_in_frame < frame.packet_count) return;
    in_frame = false;
    ++frames_done;
    if (frame.boundary) ++boundaries_done;
}

bool DaqStream::NextPacketIsHeld() const {
    return std::any_of(faults.begin(), faults.end(), [this](const Fault& fault) {
        return (fault.kind == FaultKind::REPEAT || fault.kind == FaultKind::REORDER) && fault.packet == packet_counter;
    });
}

size_t DaqStream::EmitHeld(std::span<uint8_t> out) {
    // Checked before the slot is released, so a buffer that is too small leaves the packet
    // waiting.
    RequireRoom(out, held.length);
    std::memcpy(out.data(), held.bytes.data(), held.length);
    held.active = false;
    return held.length;
}

// Overwrites the slot without looking; `Next` has already sent any earlier occupant, thanks to
// `NextPacketIsHeld`.
void DaqStream::Hold(const uint8_t* bytes, size_t length, uint32_t countdown) {
    std::memcpy(held.bytes.data(), bytes, length);
    held.length = length;
    held.countdown = countdown;
    held.active = true;
}

}  // namespace zolvo::sim
