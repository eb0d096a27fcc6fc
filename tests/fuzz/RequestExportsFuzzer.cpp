// Fuzz target: the host-facing records, RequestPrefs and ExportParams, through the exports, on
// a session started through the exports that holds images of four kinds: unsigned 16-bit
// little-endian, 8-bit, signed 32-bit big-endian and JPEG frames (the software board's stream,
// fed once through the session's intake).
//
// The input is a list of calls (ExportsProgram.h): image requests, cut planes, exports of every
// format in the foreground and the background, table loads, and the information calls. Host
// buffers are exactly as large as the call says; a call that reports success must have written
// no more than that, and a failure must be a status code of the library's own, not a C++
// library exception seen through the guarded call. A background export is cancelled before
// the next input, and the 16-to-8-bit tables are put back, so that inputs do not depend on
// each other.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/BaseFrame.h"
#include "core/LastError.h"
#include "engine/api/SessionRegistry.h"
#include "engine/api/ZoLogger.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/fuzz/ExportsProgram.h"
#include "tests/fuzz/FuzzSupport.h"

namespace zolvo::fuzz {
namespace {

using namespace exports;

constexpr int kMaxCalls = 12;
constexpr int kMaxExports = 3;
constexpr uint64_t kAmple = uint64_t{16} << 20;
constexpr int32_t kPastNewest = 8;
constexpr int32_t kLargestSide = 4096;

// ---- The session ----

sim::DaqStreamConfig BoardOf(uint16_t record_length, uint16_t format, sim::ByteOrder samples, bool jpeg) {
    sim::DaqStreamConfig config;
    config.record_length = record_length;
    config.data_format = format;
    config.sample_order = samples;
    config.jpeg = jpeg;
    config.jpeg_quality = 40;
    config.pattern = sim::SamplePattern::BSCAN;
    config.image_width = 256;
    return config;
}

// Boards one after another, each going on from the counters of the one before, `frames`
// frames each.
void Feed(ZoImageBuffer& buffer) {
    struct Part {
        sim::DaqStreamConfig board;
        int frames;
    } parts[] = {
        {BoardOf(1024, 0x000C, sim::ByteOrder::LITTLE, false), 5},
        {BoardOf(1024, sim::SampleFormat(sim::SampleType::U8, true), sim::ByteOrder::BIG, false), 4},
        {BoardOf(512, sim::SampleFormat(sim::SampleType::I32, true), sim::ByteOrder::BIG, false), 3},
        {BoardOf(1024, sim::SampleFormat(sim::SampleType::U8, true), sim::ByteOrder::BIG, true), 4},
    };
    LockstepFeed feed(buffer);
    std::unique_ptr<sim::DaqStream> board;
    for (Part& part : parts) {
        if (board) {
            part.board.first_packet_number = board->NextPacketNumber();
            part.board.first_frame_number = board->CurrentFrame().frame_number + 1;
            part.board.first_image_number = board->CurrentFrame().next_image + 1;
        }
        board = std::make_unique<sim::DaqStream>(part.board);
        for (int f = 0; f < part.frames; ++f)
            for (const std::vector<uint8_t>& d : board->NextFrame()) feed.Push(d.data(), d.size(), true, nullptr);
    }
    feed.SettleAndGoIdle();
}

void CountEvent(uint32_t, void* user) { ++*static_cast<uint64_t*>(user); }

class Session {
public:
    Session() {
        if (zoStartSession(&handle, 8.0f) != NO_ERROR) Fault("no session");
        const std::shared_ptr<void> lease = SessionRegistry::Instance().Find(handle);
        buffer = &static_cast<ZoLogger*>(lease.get())->GetZoImageBuffer();
        Feed(*buffer);
        if (buffer->image_table.Newest() < 8) Fault("the session holds too few images to fuzz");
        zoRegisterDAQCallback(handle, &CountEvent, &events);
        zoRegisterExportCallback(handle, &CountEvent, &events);
    }

    SessionHandle handle = nullptr;
    ZoImageBuffer* buffer = nullptr;
    uint64_t events = 0;
};

// ---- Answers ----

// A failure must be the library's own: the guarded call also turns C++ library exceptions
// into UNKNOWN_ERROR, with their text as the detail.
void CheckFailure(::ZoErr code, const char* call) {
    if (code != UNKNOWN_ERROR) return;
    const std::string detail = LastError().Snapshot().detail;
    for (const char* marker : {"std::", "bad_alloc", "bad_array", "vector", "basic_string", "out of range"})
        if (detail.find(marker) != std::string::npos) Fault(std::string(call) + " failed in the C++ library: " + detail);
}

uint32_t Around(uint64_t need, int16_t slack) {
    const int64_t bytes = static_cast<int64_t>(std::min<uint64_t>(need, kAmple)) + slack;
    return bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
}

void RequestImage(const Session& s, const RequestImageCall& c) {
    ImageInfo described{};
    zoGetImageInfo(s.handle, c.number, &described);
    const HostMemory out(Around(described.data_bytes, c.slack));
    const auto size = static_cast<uint32_t>(out.size());
    if (c.adv & 1) {
        PacketHeader header{};
        uint32_t height = 0, width = 0, type = 0;
        uint8_t forced = 0, too_fast = 0;
        const ::ZoErr code = zoRequestImageAdv(s.handle, static_cast<int32_t>(c.number), out.data(), &header, &height,
                                             &width, &type, size, c.prefs, &forced, &too_fast);
        CheckFailure(code, "zoRequestImageAdv");
        return;
    }
    ImageInfo info{};
    const ::ZoErr code = zoRequestImage(s.handle, c.number, c.prefs, size, out.data(), &info);
    CheckFailure(code, "zoRequestImage");
    if (code == NO_ERROR && info.data_bytes > size) Fault("zoRequestImage describes more than it was given room for");
}

void RequestCutPlane(const Session& s, const RequestCutPlaneCall& c) {
    uint32_t type = 0, width = 0, height = 0;
    uint64_t need = 0;
    {
        const HostMemory ample(kAmple);
        const ::ZoErr code = zoRequestCutPlane(s.handle, c.index, c.plane, c.prefs, static_cast<uint32_t>(ample.size()),
                                             ample.data(), &type, &width, &height);
        CheckFailure(code, "zoRequestCutPlane");
        if (code != NO_ERROR) return;
        uint64_t element = 0;
        if (Answer([&] { element = RenderElementBytes(static_cast<int32_t>(type)); }) != NO_ERROR)
            Fault("zoRequestCutPlane gave a plane of no data type");
        need = element * width * height;
        if (need > ample.size()) Fault("zoRequestCutPlane describes more than it was given room for");
    }
    const HostMemory out(Around(need, c.slack));
    const ::ZoErr code = zoRequestCutPlane(s.handle, c.index, c.plane, c.prefs, static_cast<uint32_t>(out.size()),
                                         out.data(), &type, &width, &height);
    CheckFailure(code, "zoRequestCutPlane");
}

// An export goes through every number of its range and reports each image that is not in the
// buffer, so a range far beyond the newest image only costs time; it ends a few past it here.
int32_t BoundedLast(const Session& s, int32_t last) {
    const auto newest = static_cast<int64_t>(s.buffer->image_table.Newest());
    return last <= newest + kPastNewest ? last : static_cast<int32_t>(newest + 1 + last % kPastNewest);
}

// Pictures as large as a host may ask for cost memory and time in proportion; sizes are kept
// to a few thousand here, with their sign.
int32_t BoundedSide(int32_t side) { return side % kLargestSide; }

void Export(const Session& s, const ExportCall& c, const std::string& folder) {
    // The host's records, aligned as a host's are (the call's record is packed).
    const RequestPrefs prefs = c.prefs;
    ExportParams params = c.params;
    params.output_width = BoundedSide(params.output_width);
    params.output_height = BoundedSide(params.output_height);
    const int32_t last = BoundedLast(s, c.last);
    switch (c.how % 4) {
        case kExportAdv: {
            int32_t count = 0;
            CheckFailure(zoExportImagesAdv(s.handle, folder.c_str(), &count, c.format, c.first, last, &prefs, &params),
                         "zoExportImagesAdv");
            break;
        }
        case kExportAsync:
            CheckFailure(zoExportImagesAsync(s.handle, folder.c_str(), c.format, c.first, last, &prefs, &params),
                         "zoExportImagesAsync");
            break;
        default: {
            const int32_t background = c.how % 4 == kExportSimpleInBackground;
            CheckFailure(zoExportImages(s.handle, folder.c_str(), &background, c.format), "zoExportImages");
        }
    }
}

std::vector<uint8_t> Table(uint8_t seed, bool inverted) {
    std::vector<uint8_t> table(65536);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint8_t>(inverted ? 255 - (i >> 8) : (i >> 8) + seed);
    return table;
}

void Describe(const Session& s, const DescribeCall& c) {
    ImageInfo info{};
    uint32_t number = 0, height = 0, width = 0, type = 0, bytes = 0;
    uint8_t forced = 0, too_fast = 0;
    zoGetImageInfo(s.handle, static_cast<uint32_t>(c.number), &info);
    zoGetImageInfoAdv(s.handle, c.number, &number, &height, &width, &type, &bytes, &forced, &too_fast);
    if (zoGetFrameInfoAdv(s.handle, c.number, &number, &height, &width, &type, &bytes) != NO_ERROR) return;
    const HostMemory out(Around(bytes, c.slack));
    PacketHeader header{};
    CheckFailure(zoRequestFrameAdv(s.handle, c.number, out.data(), &header, &height, &width, &type,
                                   static_cast<uint32_t>(out.size())),
                 "zoRequestFrameAdv");
    uint32_t jpeg_bytes = 0;
    if (zoGetCompressedJPEGInfo(s.handle, c.number, &number, &jpeg_bytes) != NO_ERROR) return;
    const HostMemory jpeg(Around(jpeg_bytes, c.slack));
    CheckFailure(zoRequestCompressedJPEG(s.handle, c.number, jpeg.data(), &header, static_cast<uint32_t>(jpeg.size())),
                 "zoRequestCompressedJPEG");
}

void FuzzRequestExports(const uint8_t* data, size_t size) {
    static Session session;
    static const std::string folder = (ScratchFolder() / "exports").string();
    static const std::vector<uint8_t> table1 = Table(0, false), table2 = Table(0, true);
    zoLoad16to8LUT(session.handle, 1, table1.data());
    zoLoad16to8LUT(session.handle, 2, table2.data());

    InputReader in(data, size);
    int exports = 0;
    for (int calls = 0; calls < kMaxCalls && !in.Done(); ++calls) {
        switch (static_cast<Call>(in.U8() % kCallCount)) {
            case kRequestImage: RequestImage(session, in.Record<RequestImageCall>()); break;
            case kRequestCutPlane: RequestCutPlane(session, in.Record<RequestCutPlaneCall>()); break;
            case kExport: {
                const auto call = in.Record<ExportCall>();
                if (++exports <= kMaxExports) Export(session, call, folder);
                break;
            }
            case kLoadTable: {
                const auto call = in.Record<LoadTableCall>();
                const std::vector<uint8_t> table = Table(call.seed, false);
                CheckFailure(zoLoad16to8LUT(session.handle, call.table, table.data()), "zoLoad16to8LUT");
                break;
            }
            case kDescribe: Describe(session, in.Record<DescribeCall>()); break;
            case kCallCount: break;
        }
    }
    if (zoCancelExport(session.handle) != NO_ERROR) Fault("a background export could not be cancelled");
}

}  // namespace
}  // namespace zolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zolvo::fuzz::FuzzRequestExports(data, size);
    return 0;
}
