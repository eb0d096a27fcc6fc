// Packet save files of the main DAQ's buffer: what a save writes, byte for byte and in which
// order; what a load makes of good, old and damaged files; and that a load neither loses a
// record to a slow packet thread nor lets live packets in meanwhile. Files are small fixtures
// cut from real saves; the board's stream is the software board's.

#include "engine/buffer/PacketSaveFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "core/ZoErrorMessage.h"
#include "tests/engine/buffer/WirePacketWriter.h"
#include "tests/engine/buffer/ZoBufferHarness.h"

namespace zolvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace packet_file;

constexpr size_t kFraming = sim::wire::kFramingBytes;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }

// The capture time every test gives packet n.
CaptureTime TimeOf(uint32_t n) { return {1700000000u + n / 1000, (n % 1000) * 997}; }

// 1,024-byte A-scans of 512 16-bit samples: one packet per A-scan, frames of 256 packets,
// framed as the live paths deliver them, big-endian as the board sends them.
sim::DaqStreamConfig Stream(uint32_t image_width = 256) {
    sim::DaqStreamConfig config;
    config.record_length = 1024;
    config.data_format = 0x000C;
    config.image_width = image_width;
    config.trailer = {0x34, 0x12};
    return config;
}

struct Failure {
    ZoErr code;
    std::string detail;
    bool operator==(const Failure&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Failure& f) { return out << f.code << " \"" << f.detail << '"'; }

template <class Operation>
Failure FailureOf(Operation&& operation) {
    try {
        operation();
        return {NO_ERROR, ""};
    } catch (ZoErr code) {
        return {code, ""};
    } catch (const ZoErrorMessage& m) {
        return {m.code, m.detail};
    }
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Shortens `file` to `bytes` (never lengthens it).
void Cut(std::vector<uint8_t>& file, size_t bytes) {
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, file.size())), file.end());
}

// The packet number of record i of a current-kind file.
uint32_t RecordNumber(const std::vector<uint8_t>& file, size_t i) { return Le32(&file[kHeaderBytes + i * kRecordBytes + 10]); }
size_t Records(const std::vector<uint8_t>& file) { return (file.size() - kHeaderBytes) / kRecordBytes; }

class PacketSaveFileTest : public ::testing::Test {
protected:
    PacketSaveFileTest() : folder(fs::temp_directory_path() / ("zolvo-savefile-" + std::to_string(::getpid()))) {
        fs::create_directories(folder);
    }
    ~PacketSaveFileTest() override { fs::remove_all(folder); }

    // Pushes `count` packets of `stream` into `fed` with their capture times, keeping each
    // packet as sent (without framing), then waits until they are taken.
    void Capture(FedBuffer& fed, sim::DaqStream& stream, uint64_t count) {
        std::vector<uint8_t> datagram(sim::wire::kMaxFrameBytes);
        for (uint64_t i = 0; i < count; ++i) {
            const size_t length = stream.Next(datagram);
            const uint8_t* packet = datagram.data() + kFraming;
            const uint32_t number = Be32(packet + 10);
            sent[number].assign(packet, packet + sim::wire::kPacketBytes);
            const uint32_t depth = static_cast<uint32_t>(fed->PacketSlots() / 2);
            ASSERT_TRUE(WaitFor([&] { return fed->Intake().QueueUsed() < depth; }));
            const CaptureTime time = TimeOf(number);
            fed.Push(datagram.data(), length, true, &time);
        }
        fed.Settle();
    }

    // Until the packet thread has taken every record queued so far (the harness's Settle counts
    // only the records the test pushed itself).
    static void Settle(FedBuffer& fed) {
        ASSERT_TRUE(WaitFor([&] { return fed->Counters().records_taken == fed->Intake().RecordsPushed(); }));
    }

    Failure Save(FedBuffer& fed, const fs::path& path, bool full, int32_t& count) {
        return FailureOf([&] { fed->SaveBufferToFile(path, full, &count); });
    }
    Failure Load(FedBuffer& fed, const fs::path& path, int32_t& count) {
        return FailureOf([&] { fed->LoadBufferFromFile(path, count); });
    }

    // A current-kind file of packets 1..n of `config`'s stream, saved from a buffer of `megabytes`.
    std::vector<uint8_t> SavedStream(uint64_t n, double megabytes = 2, sim::DaqStreamConfig config = Stream()) {
        FedBuffer fed(megabytes);
        sim::DaqStream stream(config);
        Capture(fed, stream, n);
        int32_t count = 0;
        EXPECT_EQ(Save(fed, folder / "source.zps", true, count), (Failure{NO_ERROR, ""}));
        return ReadFile(folder / "source.zps");
    }

    // Every record of `file` against the packet sent with its number: the header words
    // little-endian with the save-file bit, the boundary twice, payload and trailer as sent,
    // then the capture time.
    void ExpectRecordsAsSent(const std::vector<uint8_t>& file) {
        for (size_t i = 0; i < Records(file); ++i) {
            const uint8_t* r = &file[kHeaderBytes + i * kRecordBytes];
            const uint32_t number = Le32(r + 10);
            ASSERT_TRUE(sent.count(number)) << number;
            const uint8_t* s = sent[number].data();
            SCOPED_TRACE("packet " + std::to_string(number));
            EXPECT_EQ(Le16(r + 0), Be16(s + 0));
            EXPECT_EQ(Le16(r + 2), Be16(s + 2));
            EXPECT_EQ(Le16(r + 4), Be16(s + 4) | 0x10);
            EXPECT_EQ(Le32(r + 6), Be32(s + 6));
            EXPECT_EQ(Le16(r + 14), Be16(s + 14));
            EXPECT_EQ(Le32(r + 16), Be32(s + 16));
            EXPECT_EQ(Le16(r + 20), Be16(s + 20));
            EXPECT_EQ(Le16(r + 22), Be16(s + 20));
            ASSERT_EQ(std::memcmp(r + 24, s + 24, 1026), 0);  // payload and trailer bytes
            EXPECT_EQ(Le32(r + 1050), TimeOf(number).sec);
            EXPECT_EQ(Le32(r + 1054), TimeOf(number).usec);
        }
    }

    fs::path folder;
    std::map<uint32_t, std::vector<uint8_t>> sent;
};

// ---- Saving ----

TEST_F(PacketSaveFileTest, FullSaveWritesEveryPacketAsReceivedInPacketOrder) {
    FedBuffer fed(2);
    sim::DaqStream stream(Stream());
    Capture(fed, stream, 600);
    int32_t count = -1;
    ASSERT_EQ(Save(fed, folder / "full.zps", true, count), (Failure{NO_ERROR, ""}));
    const std::vector<uint8_t> file = ReadFile(folder / "full.zps");
    EXPECT_EQ(count, 600);
    ASSERT_EQ(file.size(), kHeaderBytes + kRecordBytes * 600);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 36), "ZolvoImagingLib_DirectPacketSave_wTS");
    EXPECT_EQ(file[36], 0);
    for (size_t i = 0; i < 600; ++i) ASSERT_EQ(RecordNumber(file, i), i + 1);
    ExpectRecordsAsSent(file);
}

TEST_F(PacketSaveFileTest, FullSaveOfAWrappedRingIsOldestFirstAndSkipsDroppedPackets) {
    FedBuffer fed(0.5);  // 512 slots
    sim::DaqStream stream(Stream());
    stream.InjectFault({sim::FaultKind::DROP, 1000, 1, 0});
    Capture(fed, stream, 1299);  // packets 1..1300 but 1000
    ASSERT_EQ(fed.GetStatus().dropped, 1u);
    int32_t count = 0;
    ASSERT_EQ(Save(fed, folder / "wrapped.zps", true, count), (Failure{NO_ERROR, ""}));
    const std::vector<uint8_t> file = ReadFile(folder / "wrapped.zps");
    EXPECT_EQ(count, 511);
    ASSERT_EQ(Records(file), 511u);
    std::vector<uint32_t> expected;
    for (uint32_t n = 1300 - 511; n <= 1300; ++n)
        if (n != 1000) expected.push_back(n);
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < Records(file); ++i) numbers.push_back(RecordNumber(file, i));
    EXPECT_EQ(numbers, expected);
    ExpectRecordsAsSent(file);
}

TEST_F(PacketSaveFileTest, BurstSaveWritesFromFrameZeroToTheNewestPacket) {
    FedBuffer fed(4);
    sim::DaqStream stream(Stream());
    Capture(fed, stream, 2 * 256);  // frames 1 and 2
    stream.SetBurstRecord(true);
    Capture(fed, stream, 3 * 256);  // frames 0, 1, 2 of the burst
    stream.SetBurstRecord(false);
    Capture(fed, stream, 100);      // and on into the next frame
    int32_t count = 0;
    ASSERT_EQ(Save(fed, folder / "burst.zps", false, count), (Failure{NO_ERROR, ""}));
    const std::vector<uint8_t> file = ReadFile(folder / "burst.zps");
    EXPECT_EQ(count, 3 * 256 + 100);
    ASSERT_EQ(Records(file), 3u * 256 + 100);
    for (size_t i = 0; i < Records(file); ++i) ASSERT_EQ(RecordNumber(file, i), 2 * 256 + 1 + i);
    ExpectRecordsAsSent(file);
}

TEST_F(PacketSaveFileTest, BurstSaveWithFrameZeroGoneWritesTheWholeTableAndWarns) {
    struct Case {
        const char* name;
        uint64_t frames_after;  // frames sent after the burst's first frame
    } cases[] = {
        {"frame 0 left the frame table", 40},
        {"frame 0's packets were overwritten", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FedBuffer fed(0.5);  // 512 packet slots, 32 frame slots
        sim::DaqStream stream(Stream());
        stream.SetBurstRecord(true);
        Capture(fed, stream, (1 + c.frames_after) * 256);
        int32_t count = 0;
        EXPECT_EQ(Save(fed, folder / "partial.zps", false, count),
                  (Failure{DATA_INCOMPLETE, "Warning: only partial burst record data saved."}));
        const std::vector<uint8_t> file = ReadFile(folder / "partial.zps");
        EXPECT_EQ(count, 512);
        ASSERT_EQ(Records(file), 512u);
        const uint32_t newest = static_cast<uint32_t>((1 + c.frames_after) * 256);
        for (size_t i = 0; i < Records(file); ++i) ASSERT_EQ(RecordNumber(file, i), newest - 511 + i);
    }
}

TEST_F(PacketSaveFileTest, EmptyBufferSavesTheIdentifierAlone) {
    FedBuffer fed(1);
    for (bool full : {true, false}) {
        int32_t count = -1;
        const Failure expected = full ? Failure{NO_ERROR, ""}
                                      : Failure{DATA_INCOMPLETE, "Warning: only partial burst record data saved."};
        EXPECT_EQ(Save(fed, folder / "empty.zps", full, count), expected);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(ReadFile(folder / "empty.zps").size(), kHeaderBytes);
    }
}

TEST_F(PacketSaveFileTest, AFileThatTakesNothingIsAWriteError) {
    FedBuffer fed(1);
    sim::DaqStream stream(Stream());
    Capture(fed, stream, 300);
    int32_t count = -1;
    EXPECT_EQ(Save(fed, "/dev/full", true, count), (Failure{FILE_WRITE_ERROR, ""}));
    EXPECT_EQ(count, 0);
}

// A file that fills up after five records: the count says what is in the file, not what was
// handed to it.
TEST_F(PacketSaveFileTest, CountAfterAWriteErrorIsTheRecordsInTheFile) {
    FedBuffer fed(1);
    sim::DaqStream stream(Stream());
    Capture(fed, stream, 300);
    struct sigaction ignore {}, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit limit{}, original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    limit = original;
    limit.rlim_cur = kHeaderBytes + 5 * kRecordBytes + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int32_t count = -1;
    const Failure failure = Save(fed, folder / "limited.zps", true, count);
    setrlimit(RLIMIT_FSIZE, &original);
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_EQ(failure, (Failure{FILE_WRITE_ERROR, ""}));
    EXPECT_EQ(count, 5);
    const std::vector<uint8_t> file = ReadFile(folder / "limited.zps");
    ASSERT_EQ(file.size(), kHeaderBytes + 5 * kRecordBytes + 100);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(RecordNumber(file, i), i + 1);
}

// ---- Loading ----

TEST_F(PacketSaveFileTest, LoadRebuildsTheCapturedImages) {
    FedBuffer captured(2);
    sim::DaqStream stream(Stream(200));
    Capture(captured, stream, 1800);
    int32_t count = 0;
    ASSERT_EQ(Save(captured, folder / "images.zps", true, count), (Failure{NO_ERROR, ""}));
    RecordingHost host;
    FedBuffer loaded(2);
    host.Register(*loaded);
    ASSERT_EQ(Load(loaded, folder / "images.zps", count), (Failure{NO_ERROR, ""}));
    EXPECT_EQ(count, 1800);
    EXPECT_FALSE(loaded->IsLiveCapture());  // the load returned once the packet thread was idle

    const uint32_t newest = captured->image_table.Newest();
    ASSERT_GT(newest, 5u);
    ASSERT_EQ(loaded->image_table.Newest(), newest);
    for (uint32_t n = 1; n <= newest; ++n) {
        SCOPED_TRACE("image " + std::to_string(n));
        EXPECT_TRUE(MatchesStream(*loaded, n, stream, sim::ByteOrder::BIG));
        const auto before = captured->GetImage(n);
        const auto after = loaded->GetImage(n);
        EXPECT_EQ(after->width, before->width);
        EXPECT_EQ(after->ascan_length, before->ascan_length);
        EXPECT_EQ(after->seconds, before->seconds);
        EXPECT_EQ(after->microseconds, before->microseconds);
        EXPECT_EQ(after->trigger_too_fast, before->trigger_too_fast);
        EXPECT_EQ(after->forced_trigger_frame, before->forced_trigger_frame);
        PacketHeader expected = before->last_packet_header;
        expected.status_flags |= 0x10;
        EXPECT_EQ(std::memcmp(&after->last_packet_header, &expected, sizeof(expected)), 0);
    }
    // Every event was posted before the load returned; the marker comes after all of them.
    constexpr uint32_t kMarker = 99;
    loaded->PushTask(std::make_unique<ExecuteImagingCallbackTask>(kMarker));
    ASSERT_TRUE(WaitFor([&] { return !host.Events().empty() && host.Events().back() == kMarker; }));
    std::vector<uint32_t> events = host.Events();
    events.pop_back();
    // Once, or again for each time the packet thread went idle before the file was in.
    const std::vector<uint32_t> round{LIVE_CAPTURE_STARTED, FILE_LOAD_STARTED, FILE_LOAD_FINISHED, LIVE_CAPTURE_STOPPED};
    ASSERT_FALSE(events.empty());
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], round[i % 4]) << i;
    EXPECT_EQ(events.size() % 4, 0u);
}

// Older files: bare wire packets, in the board's byte order or little-endian, no capture times.
TEST_F(PacketSaveFileTest, OlderFilesLoadInEitherByteOrderWithoutTimes) {
    for (sim::ByteOrder order : {sim::ByteOrder::BIG, sim::ByteOrder::LITTLE}) {
        SCOPED_TRACE(order == sim::ByteOrder::BIG ? "big-endian" : "little-endian");
        sim::DaqStreamConfig config = Stream(128);
        config.network_framing = false;
        config.header_order = order;
        sim::DaqStream stream(config);
        std::vector<uint8_t> file(kOlderIdentifier.begin(), kOlderIdentifier.end());
        file.push_back(0x7F);  // the byte after the identifier is never read
        std::vector<uint8_t> packet(sim::wire::kMaxFrameBytes);
        for (int i = 0; i < 1024; ++i) {
            const size_t length = stream.Next(packet);
            file.insert(file.end(), packet.begin(), packet.begin() + static_cast<long>(length));
        }
        WriteFile(folder / "older.zps", file);
        FedBuffer fed(2);
        int32_t count = 0;
        ASSERT_EQ(Load(fed, folder / "older.zps", count), (Failure{NO_ERROR, ""}));
        EXPECT_EQ(count, 1024);
        const uint32_t newest = fed->image_table.Newest();
        ASSERT_GE(newest, 3u);
        for (uint32_t n = 1; n <= newest; ++n) {
            EXPECT_TRUE(MatchesStream(*fed, n, stream, sim::ByteOrder::BIG));
            EXPECT_EQ(fed->GetImage(n)->seconds, 0);
            EXPECT_EQ(fed->GetImage(n)->microseconds, 0);
        }
    }
}

struct DamageCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    Failure result;
    int32_t count;
    uint32_t newest_packet;  // in the buffer afterwards
};

TEST_F(PacketSaveFileTest, DamagedFilesAreRefusedOrCutAsTheyMust) {
    constexpr size_t kGood = 300;
    const auto record_length_of = [](size_t k) { return kHeaderBytes + k * kRecordBytes; };
    const Failure ok{NO_ERROR, ""};
    const Failure corrupt{FILE_READ_ERROR, "Warning: partial load; file corruption detected."};
    const DamageCase cases[] = {
        {"whole", [](std::vector<uint8_t>&) {}, ok, kGood, kGood},
        {"last record cut short", [](std::vector<uint8_t>& f) { Cut(f, f.size() - 500); }, ok, kGood - 1, kGood - 1},
        {"one byte too few", [](std::vector<uint8_t>& f) { f.pop_back(); }, ok, kGood - 1, kGood - 1},
        {"identifier alone", [](std::vector<uint8_t>& f) { Cut(f, kHeaderBytes); }, ok, 0, 0},
        {"bad record length in record 120",
         [&](std::vector<uint8_t>& f) {
             f[record_length_of(120)] = 0xE8;  // 1,000 in either byte order is no record length
             f[record_length_of(120) + 1] = 0x03;
         },
         corrupt, 120, 120},
        {"bad record length in the first record", [&](std::vector<uint8_t>& f) { f[record_length_of(0) + 1] = 0x01; },
         corrupt, 0, 0},
        {"wrong identifier", [](std::vector<uint8_t>& f) { f[35] = 'X'; }, {INCORRECT_FILE_TYPE, ""}, 0, 0},
        {"other file", [](std::vector<uint8_t>& f) { std::memcpy(f.data(), "GIF89a", 6); }, {INCORRECT_FILE_TYPE, ""}, 0,
         0},
        {"shorter than the header", [](std::vector<uint8_t>& f) { Cut(f, 36); }, {INCORRECT_FILE_TYPE, ""}, 0, 0},
        {"empty", [](std::vector<uint8_t>& f) { f.clear(); }, {INCORRECT_FILE_TYPE, ""}, 0, 0},
    };
    const std::vector<uint8_t> good = SavedStream(kGood);
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = good;
        c.damage(file);
        WriteFile(folder / "damaged.zps", file);
        FedBuffer fed(2);
        int32_t count = -1;
        EXPECT_EQ(Load(fed, folder / "damaged.zps", count), c.result);
        EXPECT_EQ(count, c.count);
        Settle(fed);
        EXPECT_EQ(fed.GetStatus().packet, c.newest_packet);
        EXPECT_EQ(fed->Intake().OverrunPackets(), 0u);
    }
}

TEST_F(PacketSaveFileTest, AMissingFileCannotBeOpened) {
    FedBuffer fed(1);
    int32_t count = -1;
    EXPECT_EQ(Load(fed, folder / "missing.zps", count), (Failure{FILE_OPEN_FAILED, ""}));
    EXPECT_EQ(count, 0);
}

TEST_F(PacketSaveFileTest, MoreRecordsThanTheTableKeepsTheNewest) {
    WriteFile(folder / "large.zps", SavedStream(1300));
    FedBuffer fed(0.5);  // 512 slots
    int32_t count = 0;
    EXPECT_EQ(Load(fed, folder / "large.zps", count),
              (Failure{BUFFER_TOO_SMALL, "Warning: partial load; resize main image buffer to load entire file."}));
    EXPECT_EQ(count, 1300);
    EXPECT_EQ(fed.GetStatus().packet, 1300u);
    EXPECT_EQ(fed.GetStatus().dropped, 0u);
    EXPECT_EQ(fed->Intake().OverrunPackets(), 0u);
    EXPECT_NE(fed->PacketTable().FindPacket(1300 - 511).payload, nullptr);
    EXPECT_EQ(FailureOf([&] { fed->PacketTable().FindPacket(1300 - 512); }), (Failure{DATA_NOT_IN_BUFFER, "packet 788"}));
}

// The packet thread held still while the load runs: the file's records wait for room rather
// than being dropped, live packets arriving meanwhile are dropped instead, and a second load is
// refused; once the thread goes on, the whole file is in.
TEST_F(PacketSaveFileTest, ALoadWaitsForASlowPacketThreadAndKeepsLiveDataOut) {
    sim::DaqStream stream(Stream());
    WriteFile(folder / "slow.zps", SavedStream(3000, 4));
    FedBuffer fed(1);  // 1,024 slots: the file is three times the ring
    std::future<Failure> load;
    int32_t count = 0;
    {
        const ZoImageBuffer::PacketThreadPause pause(*fed);
        load = std::async(std::launch::async, [&] { return Load(fed, folder / "slow.zps", count); });
        // Every slot is taken by a waiting record: the loader can go no further.
        ASSERT_TRUE(WaitFor([&] { return fed->Intake().QueueUsed() == 1024; }));

        const std::vector<uint8_t> live = zolvo::test::NumberedPacket(4000);
        fed->PushPacket(PacketSource{&fed->Intake(), 1024, false}, nullptr, live.data(), live.size());
        EXPECT_EQ(fed->Intake().OverrunPackets(), 1u);
        EXPECT_EQ(fed->Intake().QueueUsed(), 1024u);

        int32_t second = -1;
        EXPECT_EQ(Load(fed, folder / "slow.zps", second), (Failure{NOT_ALLOWED_DURING_CAPTURE, ""}));
    }
    EXPECT_EQ(load.get(), (Failure{BUFFER_TOO_SMALL, "Warning: partial load; resize main image buffer to load entire file."}));
    EXPECT_EQ(count, 3000);
    EXPECT_EQ(fed.GetStatus().packet, 3000u);
    EXPECT_EQ(fed.GetStatus().dropped, 0u);
    EXPECT_EQ(fed->Intake().OverrunPackets(), 1u);  // the live packet only
    const uint32_t newest = fed->image_table.Newest();
    EXPECT_EQ(newest, 3000u / 256 - 1);
    EXPECT_TRUE(MatchesStream(*fed, newest, stream, sim::ByteOrder::BIG));
}

TEST_F(PacketSaveFileTest, LiveDataAreTakenAgainAfterTheLoad) {
    WriteFile(folder / "short.zps", SavedStream(256));
    FedBuffer fed(1);
    int32_t count = 0;
    ASSERT_EQ(Load(fed, folder / "short.zps", count), (Failure{NO_ERROR, ""}));
    const std::vector<uint8_t> live = zolvo::test::NumberedPacket(257);
    fed.Push(live.data(), live.size(), false);
    Settle(fed);
    EXPECT_EQ(fed.GetStatus().packet, 257u);
    EXPECT_EQ(fed->Intake().OverrunPackets(), 0u);
}

}  // namespace
}  // namespace zolvo::testing
