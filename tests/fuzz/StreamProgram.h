#pragma once
// The input of the packet-stream fuzz target: a program for a software board (the project's
// stream generator) and a host. The target reads it (PacketStreamFuzzer.cpp); the seed writer
// writes it. A program is one byte choosing the buffer's size, then steps: a byte naming the
// step (modulo the step count) and the step's record, byte for byte as the structs below lie
// (little-endian, no padding). A program cut short ends there.

#include <cstdint>

#include "ZolvoImagingLib.h"
#include "tests/fuzz/ProgramWriter.h"

namespace zolvo::fuzz::stream {

// The first byte, modulo 4: a ring of 64 packet slots (and 4 frame slots), 1, 2 or 16 MiB (the
// data rate is measured over 10,000 packets).
inline constexpr double kBufferMegabytes[] = {0.0, 1.0, 2.0, 16.0};

enum Step : uint8_t {
    kConfigure,       // a new board
    kSend,            // the board's next datagrams
    kFault,           // a fault scheduled on the board
    kImageWidth,      // boundaries from the next one on
    kBurst,           // burst record on or off from the next frame
    kOwnDatagram,     // a datagram of the program's own bytes
    kOwnHeader,       // a packet with the program's header words
    kRequest,         // the host reads what was assembled
    kTriggerTimeout,  // frames without a boundary before frame mode
    kClock,           // capture times of the datagrams that follow
    kResize,          // the buffer re-sized once data stop
    kSaveAndLoad,     // the buffer saved, and the file loaded into a fresh buffer
    kStepCount,
};

#pragma pack(push, 1)

// Configure flags.
inline constexpr uint8_t kLittleHeaders = 1, kLittleSamples = 2, kNoFraming = 4, kJpeg = 8, kBscanPattern = 16;

struct ConfigureStep {
    uint8_t record_length;  // index into the nine record lengths
    uint8_t format_kind;    // 0: pipeline mode 1 + format % 8; 1: sample type format % 5, full if bit 8; 2: format
    uint16_t format;
    uint8_t flags;
    uint8_t jpeg_quality;    // 1 + this % 100; JPEG boards send 1,024 8-bit samples per A-scan
    uint16_t image_width;    // A-scans between boundaries, 0 none
    uint8_t first_boundary;  // stream A-scan of the first boundary
    uint8_t numbering;       // 0: go on from the board before; 1: from 1; 2: the numbers below
    uint32_t first_packet;
    uint32_t first_frame;
    uint32_t first_image;
    uint16_t status_bits;
    uint8_t trailer[2];
};

struct SendStep {
    uint8_t count;         // count + 1 units
    uint8_t whole_frames;  // bit 0: a unit is a raw frame's packets, else one datagram
};

struct FaultStep {
    uint8_t kind;   // a sim::FaultKind, modulo their number
    uint8_t after;  // on the packet numbered this many after the next one
    uint8_t count;  // 1 + this % 8 packets
    int32_t value;
};

struct ImageWidthStep {
    uint16_t ascans;
};

struct BurstStep {
    uint8_t on;
};

// Followed by `length` bytes (modulo the largest framed datagram + 1).
inline constexpr uint8_t kFramed = 1, kLive = 2;
struct OwnDatagramStep {
    uint16_t length;
    uint8_t how;  // kFramed: 42 bytes of framing in front; kLive: through the capture path
};

struct OwnHeaderStep {
    uint8_t framed;
    uint8_t header[24];  // the wire header as the packet carries it
    uint8_t trailer[2];
    uint8_t payload_seed;  // payload byte i is seed + i
};

// What a request step reads.
inline constexpr uint8_t kReadImage = 1, kReadPointer = 2, kReadFrame = 4, kReadJpegFrame = 8, kReadCutPlane = 16,
                         kReadStatus = 32, kReadPacket = 64;

struct RequestStep {
    uint8_t what;
    uint32_t number;  // image number (0 newest); as int32, the frame and packet number (<= 0 newest)
    int16_t slack;    // destination bytes beyond (or, negative, short of) what is needed
    uint8_t plane;    // cut plane, modulo 4 (3 is none)
    int32_t index;    // cut-plane index
    RequestPrefs prefs;
};

struct TriggerTimeoutStep {
    uint8_t frames;
};

struct ClockStep {
    uint32_t seconds;
    uint32_t microseconds_per_datagram;  // 0: datagrams carry no capture time
};

struct ResizeStep {
    uint8_t size;  // as the first byte
};

struct SaveAndLoadStep {
    uint8_t full_buffer;
};

#pragma pack(pop)

// The first byte is the buffer's size: ProgramWriter({size}).
using ProgramWriter = fuzz::ProgramWriter<Step>;

}  // namespace zolvo::fuzz::stream
