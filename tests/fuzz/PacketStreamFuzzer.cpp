// Fuzz target: the DAQ's datagram stream through a buffer's packet intake and the real packet
// thread (sequence check, packet table, frame and image assembly), and the requests that read
// what was assembled: images converted, averaged and cropped, pointer spans, frames, JPEG
// frames, cut planes, packets, status and rates, save files written and loaded again.
//
// The input is a program (StreamProgram.h): boards configured one after another (any record
// length and format word, both byte orders, framing, JPEG frames, counters that go on or
// restart), their datagrams with scheduled faults, datagrams and headers of the program's own,
// trigger time-outs, capture times, resizes, and requests with request records of the
// program's. Datagrams go through the intake in lockstep (LockstepFeed), so the packet thread
// sees the program's sequence whatever the timing, and every request runs while it is idle.
//
// Every destination is exactly as large as the request says; what a request reports having
// written must fit in it, spans must lie in the ring, and a buffer saved and loaded again must
// take in every record the file holds. A program that only configures one raw board and sends
// its datagrams unchanged is a clean stream: its newest image, while its packets are still in
// the ring, holds exactly the samples the board sent.

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/BaseFrame.h"
#include "core/BaseImage.h"
#include "core/CompressedFrame.h"
#include "core/TurboJpegCodec.h"
#include "engine/buffer/PacketSaveFile.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "sim/daqstream/DaqStream.h"
#include "core/ZolvoImage.h"
#include "tests/engine/buffer/ZoBufferHarness.h"
#include "tests/fuzz/BufferReads.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/StreamProgram.h"

namespace zolvo::fuzz {
namespace {

using namespace stream;

// Enough for the data rate, which is measured over 10,000 packets.
constexpr uint64_t kMaxDatagrams = 12288;
constexpr int kMaxRequests = 24;
constexpr int kMaxSaves = 2;
constexpr int kFaultKinds = static_cast<int>(sim::FaultKind::NETWORK_GARBAGE) + 1;

// ---- The program ----

class StreamRun {
public:
    explicit StreamRun(uint8_t size)
        : megabytes(kBufferMegabytes[size % 4]),
          buffer(std::make_unique<ZoImageBuffer>(nullptr, megabytes)),
          feed(std::make_unique<LockstepFeed>(*buffer)) {}

    void Run(InputReader& in) {
        while (!in.Done()) {
            switch (static_cast<Step>(in.U8() % kStepCount)) {
                case kConfigure: Configure(in.Record<ConfigureStep>()); break;
                case kSend: Send(in.Record<SendStep>()); break;
                case kFault: Schedule(in.Record<FaultStep>()); break;
                case kImageWidth: {
                    const auto step = in.Record<ImageWidthStep>();
                    tampered = true;
                    if (board) board->SetImageWidth(step.ascans);
                    break;
                }
                case kBurst: {
                    const auto step = in.Record<BurstStep>();
                    tampered = true;
                    if (board) board->SetBurstRecord(step.on & 1);
                    break;
                }
                case kOwnDatagram: {
                    const auto step = in.Record<OwnDatagramStep>();
                    const std::span<const uint8_t> bytes = in.Bytes(step.length % (sim::wire::kMaxFrameBytes + 1));
                    tampered = true;
                    if (step.how & kLive)
                        feed->PushLive(bytes.data(), bytes.size(), step.how & kFramed, Clock());
                    else
                        Deliver(bytes.data(), bytes.size(), step.how & kFramed);
                    break;
                }
                case kOwnHeader: SendHeader(in.Record<OwnHeaderStep>()); break;
                case kRequest: Request(in.Record<RequestStep>()); break;
                case kTriggerTimeout:
                    tampered = true;
                    buffer->SetTriggerTimeout(in.Record<TriggerTimeoutStep>().frames);
                    break;
                case kClock: {
                    const auto step = in.Record<ClockStep>();
                    clock = CaptureTime{step.seconds, 0};
                    microseconds_per_datagram = step.microseconds_per_datagram % 1'000'000;
                    if (microseconds_per_datagram == 0) clock.reset();
                    break;
                }
                case kResize: Resize(in.Record<ResizeStep>().size); break;
                case kSaveAndLoad: SaveAndLoad(in.Record<SaveAndLoadStep>().full_buffer & 1); break;
                case kStepCount: break;
            }
        }
        feed->Settle();
        if (clean_board && !tampered) CheckNewestImage();
        ReadEverything(*buffer);
    }

private:
    void Configure(const ConfigureStep& s) {
        sim::DaqStreamConfig c;
        c.record_length = sim::wire::kRecordLengths[s.record_length % sim::wire::kRecordLengths.size()];
        const bool jpeg = (s.flags & kJpeg) != 0;
        const int kind = s.format_kind % 3;
        if (kind == 0) c.data_format = sim::PipelineModeFormat(1 + s.format % 8);
        if (kind == 1) c.data_format = sim::SampleFormat(static_cast<sim::SampleType>(s.format % 5), (s.format & 0x100) != 0);
        if (kind == 2) c.data_format = s.format;
        if (jpeg && kind != 2) {
            c.record_length = 1024;
            c.data_format = sim::SampleFormat(sim::SampleType::U8, true);
        }
        c.header_order = (s.flags & kLittleHeaders) ? sim::ByteOrder::LITTLE : sim::ByteOrder::BIG;
        c.sample_order = (s.flags & kLittleSamples) ? sim::ByteOrder::LITTLE : sim::ByteOrder::BIG;
        c.network_framing = (s.flags & kNoFraming) == 0;
        c.jpeg = jpeg;
        c.jpeg_quality = 1 + s.jpeg_quality % 100;
        c.pattern = (s.flags & kBscanPattern) ? sim::SamplePattern::BSCAN : sim::SamplePattern::INDEX;
        c.image_width = s.image_width;
        c.first_boundary = s.first_boundary;
        if (s.numbering % 3 == 0 && board) {
            // The new configuration goes on where the board before left off: no reset.
            const sim::FrameInfo& frame = board->CurrentFrame();
            c.first_packet_number = board->NextPacketNumber();
            c.first_frame_number = frame.frame_number + 1;
            c.first_image_number = (frame.boundary ? frame.next_image : frame.first_ascan.image) + 1;
        } else if (s.numbering % 3 == 2) {
            c.first_packet_number = s.first_packet;
            c.first_frame_number = s.first_frame;
            c.first_image_number = s.first_image;
        }
        c.status_bits = s.status_bits;
        c.trailer = {s.trailer[0], s.trailer[1]};
        std::unique_ptr<sim::DaqStream> next;
        if (Answer([&] { next = std::make_unique<sim::DaqStream>(c); }) != NO_ERROR) return;
        // One raw board of a known sample format, counters from 1, boundaries close enough
        // together that frame mode never begins, nothing else in its status words.
        if (board) tampered = true;
        clean_board = !jpeg && kind != 2 && s.numbering % 3 == 1 && s.status_bits == 0 && c.image_width > 0 &&
                      c.image_width < ZoImageBuffer::kDefaultTriggerTimeout * ZoImageBuffer::kFrameAscans;
        board = std::move(next);
        board_sends_jpeg = jpeg;
        sample_order = c.sample_order;
    }

    void Send(const SendStep& s) {
        if (!board) return;
        // JPEG frames have as many packets as their pictures need.
        const bool frames = (s.whole_frames & 1) != 0 && !board_sends_jpeg;
        const uint64_t unit = frames ? board->PacketsPerFrame() : 1;
        const uint64_t count = std::min<uint64_t>((uint64_t{s.count} + 1) * unit, kMaxDatagrams - sent);
        Answer([&] {
            for (uint64_t i = 0; i < count; ++i) {
                const size_t length = board->Next(datagram);
                Deliver(datagram.data(), length, board->FramingBytes() != 0);
            }
        });
    }

    void Schedule(const FaultStep& s) {
        tampered = true;
        if (!board) return;
        sim::Fault fault;
        fault.kind = static_cast<sim::FaultKind>(s.kind % kFaultKinds);
        fault.packet = board->NextPacketNumber() + s.after;
        fault.count = 1 + s.count % 8;
        fault.value = s.value;
        Answer([&] { board->InjectFault(fault); });
    }

    void SendHeader(const OwnHeaderStep& s) {
        tampered = true;
        const bool framed = (s.framed & 1) != 0;
        const size_t framing = framed ? PacketSource::kNetworkHeaderBytes : 0;
        std::vector<uint8_t> packet(framing + PacketSource::kWirePacketBytes, 0xEE);
        uint8_t* p = packet.data() + framing;
        std::memcpy(p, s.header, sizeof(s.header));
        for (size_t i = 0; i < BaseFrame::kPayloadBytes; ++i) p[24 + i] = static_cast<uint8_t>(s.payload_seed + i);
        std::memcpy(p + 1048, s.trailer, sizeof(s.trailer));
        Deliver(packet.data(), packet.size(), framed);
    }

    void Deliver(const uint8_t* bytes, size_t length, bool framed) {
        if (sent >= kMaxDatagrams) return;
        ++sent;
        feed->Push(bytes, length, framed, Clock());
    }

    // The capture time of the next datagram, if the program gave a clock.
    const CaptureTime* Clock() {
        if (!clock) return nullptr;
        stamp = *clock;
        clock->usec += microseconds_per_datagram;
        if (clock->usec >= 1'000'000) {
            clock->usec -= 1'000'000;
            ++clock->sec;
        }
        return &stamp;
    }

    void Request(const RequestStep& s) {
        if (++requests > kMaxRequests) return;
        feed->Settle();
        const auto frame_number = static_cast<int64_t>(static_cast<int32_t>(s.number));
        if (s.what & kReadImage) ReadImage(*buffer, s.number, s.slack, s.prefs);
        if (s.what & kReadPointer) ReadPointer(*buffer, s.number);
        if (s.what & kReadFrame) ReadFrame(*buffer, frame_number);
        if (s.what & kReadJpegFrame) ReadJpegFrame(*buffer, frame_number, s.slack);
        if (s.what & kReadCutPlane) ReadCutPlane(*buffer, s.index, s.plane % 4, s.slack, s.prefs);
        if (s.what & kReadStatus) ReadStatus(*buffer);
        if (s.what & kReadPacket) ReadPacket(*buffer, frame_number);
    }

    void Resize(uint8_t size) {
        tampered = true;
        feed->SettleAndGoIdle();
        const double next = kBufferMegabytes[size % 4];
        if (Answer([&] { buffer->ResizeBuffer(next); }) == NO_ERROR && next != 0.0) megabytes = next;
    }

    // The newest image of a clean stream, unconverted, against what the board sent for it: every
    // sample of A-scans and samples spread over the image, ends included. Only while all its
    // packets are still in the ring: an image whose first packets the ring has overwritten
    // is not checked.
    void CheckNewestImage() const {
        const uint32_t number = buffer->image_table.Newest();
        if (number == 0) return;
        std::shared_ptr<ZolvoImage> image;
        if (Answer([&] { image = buffer->FindZolvoImage(number); }) != NO_ERROR) return;
        std::shared_ptr<BaseFrame> start;
        if (Answer([&] { start = buffer->FrameTable().FindFrame(image->start_frame); }) != NO_ERROR) return;
        if (buffer->PacketTable().Newest() - start->FirstPacket() >= buffer->PacketSlots()) return;
        const uint64_t bytes = uint64_t{image->GetBytesPerSample()} * static_cast<uint64_t>(image->ascan_length) *
                               static_cast<uint64_t>(image->width);
        std::vector<uint8_t> out(bytes);
        RequestPrefs raw{};
        if (const ZoErr code = Answer([&] { buffer->RequestImage(number, out.data(), out.size(), raw); }); code != NO_ERROR)
            Fault("the newest image of a clean stream was refused with " + std::to_string(code));
        const uint32_t length = static_cast<uint32_t>(image->ascan_length);
        const auto step = [](uint32_t n) { return std::max<uint32_t>(1, n / 61); };
        for (uint32_t a = 0; a < static_cast<uint32_t>(image->width); a += a + 1 < static_cast<uint32_t>(image->width) ? step(image->width) : 1)
            for (uint32_t c = 0; c < length; c += c + 1 < length ? step(length) : 1) {
                const int64_t got = testing::SampleAt(out.data(), size_t{a} * length + c, board->Type(), sample_order);
                const int64_t sent = board->Sample(number, a, c);
                if (got != sent)
                    Fault("image " + std::to_string(number) + " A-scan " + std::to_string(a) + " sample " +
                          std::to_string(c) + ": " + std::to_string(got) + ", the board sent " + std::to_string(sent));
            }
    }

    // The buffer's packets into a save file, and the file into a fresh buffer of the same size:
    // every record saved is taken in again.
    void SaveAndLoad(bool full_buffer) {
        if (++saves > kMaxSaves) return;
        feed->Settle();
        static const ScratchFile file("stream.save");
        int32_t saved = 0;
        const ZoErr save = Answer([&] { SavePacketFile(*buffer, file.path, full_buffer, &saved); });
        if (save != NO_ERROR && save != DATA_INCOMPLETE) return;
        ZoImageBuffer fresh(nullptr, megabytes);
        int32_t loaded = 0;
        const ZoErr load = Answer([&] { LoadPacketFile(fresh, file.path, loaded); });
        if ((load != NO_ERROR && load != BUFFER_TOO_SMALL) || loaded != saved)
            Fault("a saved buffer loaded " + std::to_string(loaded) + " of " + std::to_string(saved) +
                  " records, status " + std::to_string(load));
        ReadImage(fresh, 0, 0, RequestPrefs{});
    }

    double megabytes;
    std::unique_ptr<ZoImageBuffer> buffer;
    std::unique_ptr<LockstepFeed> feed;  // goes before the buffer
    std::unique_ptr<sim::DaqStream> board;
    bool board_sends_jpeg = false;
    sim::ByteOrder sample_order = sim::ByteOrder::BIG;
    bool clean_board = false;  // the board sends raw frames with boundaries, counters from 1
    bool tampered = false;     // by a second board, a fault, datagrams of the program's own...
    std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram{};
    std::optional<CaptureTime> clock;
    CaptureTime stamp;
    uint32_t microseconds_per_datagram = 0;
    uint64_t sent = 0;
    int requests = 0;
    int saves = 0;
};

void FuzzPacketStream(const uint8_t* data, size_t size) {
    // JPEG frames decode through the process's codec, as in a session.
    static const bool codec_ready = [] {
        SetActiveJpegCodec(std::make_shared<TurboJpegCodec>());
        return true;
    }();
    (void)codec_ready;
    if (size == 0) return;
    InputReader in(data + 1, size - 1);
    StreamRun run(data[0]);
    run.Run(in);
}

}  // namespace
}  // namespace zolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zolvo::fuzz::FuzzPacketStream(data, size);
    return 0;
}
