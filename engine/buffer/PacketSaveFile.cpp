#include "engine/buffer/PacketSaveFile.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <stop_token>
#include <string>
#include <thread>

#include "core/ZoErrorMessage.h"
#include "engine/buffer/BinaryFile.h"
#include "engine/buffer/WirePacketHeader.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "platform/SystemErrorText.h"

namespace zolvo {

namespace packet_file {
namespace {

void StoreLe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void StoreLe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void EncodeRecord(const PacketRecord& record, uint8_t* out) noexcept {
    using W = WirePacketHeader;
    const PacketHeader& h = record.header;
    StoreLe16(out + W::kRecordLength, h.record_length);
    StoreLe16(out + W::kDataFormat, h.data_format);
    StoreLe16(out + W::kStatusFlags, static_cast<uint16_t>(h.status_flags | kFromSaveFile));
    StoreLe32(out + W::kFrameNumber, h.frame_number);
    StoreLe32(out + W::kPacketNumber, h.packet_number);
    StoreLe16(out + W::kLastPacketIndex, h.last_packet_index);
    StoreLe32(out + W::kImageNumber, h.image_number);
    StoreLe16(out + W::kBoundaryAscan, h.boundary_ascan);
    StoreLe16(out + kBoundaryAscanAgain, h.boundary_ascan);
    std::memcpy(out + W::kPayload, record.payload, PacketIntake::kSlotBytes);
    // The trailer was taken in low byte first; so it goes back, as received.
    StoreLe16(out + W::kTrailer, h.trailer);
    StoreLe32(out + kTimestampSec, h.timestamp_sec);
    StoreLe32(out + kTimestampUsec, h.timestamp_usec);
}

}  // namespace packet_file

namespace {

using namespace packet_file;

constexpr const char* kPartialBurstText = "Warning: only partial burst record data saved.";
constexpr const char* kCorruptFileText = "Warning: partial load; file corruption detected.";
constexpr const char* kFileTooLargeText = "Warning: partial load; resize main image buffer to load entire file.";
// The packet thread goes idle about 50 ms after the last record; the load looks this often.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds shorten the packet thread's idle polls tenfold (ZoImageBuffer.h), and these too.
constexpr std::chrono::microseconds kIdlePoll{1000};
constexpr std::chrono::microseconds kTakenPoll{20};
#else
constexpr std::chrono::milliseconds kIdlePoll{20};
constexpr std::chrono::microseconds kTakenPoll{200};
#endif

void CountOne(int32_t& count) {
    if (count < std::numeric_limits<int32_t>::max()) ++count;
}

// Writes packet records into a save file and keeps the host's count of the records in it.
class PacketRecordWriter {
public:
    PacketRecordWriter(FileWriter& file, int32_t& count) : file(file), count(count) {}

    void WriteHeader() {
        uint8_t header[kHeaderBytes] = {};
        std::memcpy(header, kCurrentIdentifier.data(), kIdentifierBytes);
        if (!file.Write(header, sizeof(header))) Fail();
    }

    // One 1,058-byte record: the bare DATA_INCOMPLETE for a record without payload, the bare
    // FILE_WRITE_ERROR when the file does not take all of it.
    void WritePacketRecord(const PacketRecord& record) {
        if (record.payload == nullptr) throw DATA_INCOMPLETE;
        uint8_t bytes[kRecordBytes];
        EncodeRecord(record, bytes);
        const uint64_t before = file.Position();
        if (!file.Write(bytes, sizeof(bytes)) || file.Position() - before != kRecordBytes) Fail();
    }

    // A record without payload (a dropped packet) is skipped and not counted.
    void SavePacketRecord(const PacketRecord& record) {
        if (record.payload == nullptr) return;
        WritePacketRecord(record);
        CountOne(count);
    }

    void Finish() {
        if (!file.Close()) Fail();
    }

private:
    // Records still buffered when the file failed never reached it: the count says how many did.
    [[noreturn]] void Fail() {
        const uint64_t in_file = file.BytesInFile();
        const uint64_t records = in_file > kHeaderBytes ? (in_file - kHeaderBytes) / kRecordBytes : 0;
        if (records < static_cast<uint64_t>(count)) count = static_cast<int32_t>(records);
        throw FILE_WRITE_ERROR;
    }

    FileWriter& file;
    int32_t& count;
};

// Every slot in ring order, from the one after the newest packet's (the oldest) to the newest's.
void SaveWholeTable(const NumberedTable<PacketRecord>& packets, PacketRecordWriter& writer) {
    const uint32_t newest = packets.Newest();
    for (uint32_t i = 1; i <= packets.Size(); ++i) writer.SavePacketRecord(packets.SlotRecord(newest + i));
}

// From the first packet of frame 0 to the newest packet, each looked up by number.
void SaveBurstRecord(const ZoImageBuffer& buffer, PacketRecordWriter& writer) {
    const uint32_t first = buffer.FrameTable().FindFrame(0)->FirstPacket();
    const NumberedTable<PacketRecord>& packets = buffer.PacketTable();
    const uint32_t newest = packets.Newest();
    // A run longer than the table cannot be whole any more: its first packets are gone.
    if (newest - first >= packets.Size()) throw DATA_NOT_IN_BUFFER;
    for (uint32_t n = first;; ++n) {
        writer.SavePacketRecord(packets.FindPacket(n));
        if (n == newest) break;
    }
}

enum class FileKind { current, older };

FileKind ReadFileKind(FileReader& file) {
    const uint8_t* header = file.Next(kHeaderBytes);
    if (header == nullptr) throw INCORRECT_FILE_TYPE;  // shorter than an identifier
    const std::string_view identifier(reinterpret_cast<const char*>(header), kIdentifierBytes);
    if (identifier == kCurrentIdentifier) return FileKind::current;
    if (identifier == kOlderIdentifier) return FileKind::older;
    throw INCORRECT_FILE_TYPE;
}

uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The load is the intake's only producer while it lives; a second load is refused.
class IntakeClaim {
public:
    explicit IntakeClaim(PacketIntake& intake) : intake(intake) {
        if (!intake.Claim()) throw NOT_ALLOWED_DURING_CAPTURE;
    }
    ~IntakeClaim() { intake.Unclaim(); }
    IntakeClaim(const IntakeClaim&) = delete;
    IntakeClaim& operator=(const IntakeClaim&) = delete;

private:
    PacketIntake& intake;
};

// Until the packet thread has taken every record queued, the file's last one included.
void WaitUntilTaken(ZoImageBuffer& buffer, const std::stop_token& stop) {
    const uint64_t queued = buffer.Intake().RecordsPushed();
    while (buffer.Counters().records_taken < queued && !stop.stop_requested()) std::this_thread::sleep_for(kTakenPoll);
}

// Until the packet thread has gone idle and ended live capture (and the file load's state).
void WaitUntilIdle(ZoImageBuffer& buffer, const std::stop_token& stop) {
    while (buffer.IsLiveCapture() && !stop.stop_requested()) std::this_thread::sleep_for(kIdlePoll);
}

}  // namespace

void SavePacketFile(ZoImageBuffer& buffer, const std::filesystem::path& path, bool full_buffer, int32_t* count) {
    int32_t ignored = 0;
    int32_t& written = count ? *count : ignored;
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    written = 0;

    const auto readers = buffer.ReadLock();
    FileWriter file(path);
    PacketRecordWriter writer(file, written);
    writer.WriteHeader();
    bool partial_burst = false;
    if (full_buffer) {
        SaveWholeTable(buffer.PacketTable(), writer);
    } else {
        try {
            SaveBurstRecord(buffer, writer);
        } catch (const ZoErr&) {
            partial_burst = true;
        } catch (const ZoErrorMessage&) {
            partial_burst = true;
        }
        // What was written of the burst record stays, and the whole table follows it.
        if (partial_burst) SaveWholeTable(buffer.PacketTable(), writer);
    }
    writer.Finish();
    if (partial_burst) throw ZoErrorMessage(DATA_INCOMPLETE, kPartialBurstText);
}

void LoadPacketFile(ZoImageBuffer& buffer, const std::filesystem::path& path, int32_t& count) {
    count = 0;
    PacketIntake& intake = buffer.Intake();
    intake.ResetUnrecognisedPackets();
    FileReader file(path);
    const FileKind kind = ReadFileKind(file);
    const size_t record_bytes = kind == FileKind::current ? kRecordBytes : kOlderRecordBytes;

    const auto readers = buffer.ReadLock();
    const IntakeClaim claim(intake);
    const std::stop_token stop = buffer.PacketThreadStopToken();
    const PacketSource source{&intake, PacketIntake::kSlotBytes, false};
    // A record cut short by the end of the file is left out.
    while (const uint8_t* record = file.Next(record_bytes)) {
        CaptureTime time;
        if (kind == FileKind::current) time = {LoadLe32(record + kTimestampSec), LoadLe32(record + kTimestampUsec)};
        const CaptureTime* stamp = kind == FileKind::current ? &time : nullptr;
        switch (intake.PushPacketWaiting(source, stamp, record, kOlderRecordBytes, stop)) {
            case PacketIntake::Delivery::queued:
                CountOne(count);
                break;
            case PacketIntake::Delivery::unrecognised:
                WaitUntilTaken(buffer, stop);
                throw ZoErrorMessage(FILE_READ_ERROR, kCorruptFileText);
            case PacketIntake::Delivery::refused:
            case PacketIntake::Delivery::abandoned:
                throw BUFFER_UNINITIALIZED;  // no packet area, or the buffer is going
        }
    }
    if (file.Error() != 0) {
        WaitUntilTaken(buffer, stop);
        throw ZoErrorMessage(FILE_READ_ERROR, platform::SystemErrorText(static_cast<uint32_t>(file.Error())));
    }
    WaitUntilTaken(buffer, stop);
    WaitUntilIdle(buffer, stop);
    if (static_cast<uint64_t>(count) > buffer.PacketTable().Size()) throw ZoErrorMessage(BUFFER_TOO_SMALL, kFileTooLargeText);
}

}  // namespace zolvo
