// Packet save files of a 256 MiB main-DAQ buffer: save (the whole buffer) and load (through the
// intake and the packet thread's assembly), in file bytes per second, as ratios to plain
// buffered file I/O of the same bytes in the same run: stdio fwrite / fread of the same
// 1,058-byte records with the default stream buffer. The page cache is warm: every file is read
// once before it is timed, and all files stay well within memory. A second, stricter reference
// moves the same bytes with write(2) / read(2) in 1 MiB blocks through one buffer (what the
// library's own file streams do underneath), so that the ratio to it shows what the record
// encoding, the table reads and the assembly cost on top of the bare I/O.
//
// The buffer is filled once through its intake with the board's live-path packets (A-scans of
// 2,048 16-bit samples, 1,024 packets per frame, images of 640 A-scans). Each repetition runs
// save, baseline write, load, baseline read; the ratio of each repetition is formed from its own
// pair, and medians and ranges are printed. Before each timed write the dirty pages of the
// previous one are flushed (sync), so that neither writer is held back by the other's
// write-back; one untimed repetition comes first. The load's figure is the whole zoLoadFile call as
// a host sees it, which includes the packet thread's idle time (about 50 ms) before it reports
// the load finished; the figure up to the moment the packet thread has taken the last record is
// printed beside it.
//
// Usage: packet_save_file_bench [repetitions] [folder]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "engine/buffer/PacketSaveFile.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "sim/daqstream/DaqStream.h"

namespace {

using namespace zolvo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kMegabytes = 256;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

struct Range {
    double median, low, high;
};

Range Summary(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void Fill(ZoImageBuffer& buffer) {
    sim::DaqStreamConfig config;
    config.record_length = 4096;  // 2,048 16-bit samples per A-scan (mode 6 halves the length)
    config.data_format = 0x000C;
    config.image_width = 640;
    sim::DaqStream stream(config);
    std::vector<uint8_t> datagram(sim::wire::kMaxFrameBytes);
    const PacketSource source{&buffer.Intake(), 1024, true};
    const uint64_t packets = buffer.PacketSlots();
    for (uint64_t i = 0; i < packets; ++i) {
        const size_t length = stream.Next(datagram);
        while (buffer.Intake().QueueUsed() > 20000) std::this_thread::yield();
        const CaptureTime time{1700000000u + static_cast<uint32_t>(i / 100000), static_cast<uint32_t>(i % 100000) * 10};
        buffer.PushPacket(source, &time, datagram.data(), length);
    }
    while (buffer.Counters().records_taken < buffer.Intake().RecordsPushed()) std::this_thread::yield();
    while (buffer.IsLiveCapture()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<uint8_t> ReadWhole(const fs::path& path) {
    std::vector<uint8_t> bytes(fs::file_size(path));
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
    return bytes;
}

constexpr size_t kBlockBytes = size_t{1} << 20;

// The baseline writer: the same header and records, one fwrite each, through stdio's buffer.
double PlainWrite(const fs::path& path, const std::vector<uint8_t>& bytes) {
    const auto start = Clock::now();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    bool ok = std::fwrite(bytes.data(), 1, packet_file::kHeaderBytes, file) == packet_file::kHeaderBytes;
    for (size_t at = packet_file::kHeaderBytes; ok && at < bytes.size(); at += packet_file::kRecordBytes)
        ok = std::fwrite(bytes.data() + at, 1, packet_file::kRecordBytes, file) == packet_file::kRecordBytes;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::abort();
    return Seconds(start, Clock::now());
}

// The baseline reader: the header, then record after record into one record buffer.
double PlainRead(const fs::path& path, uint64_t& checksum) {
    const auto start = Clock::now();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) std::abort();
    std::vector<uint8_t> record(packet_file::kRecordBytes);
    if (std::fread(record.data(), 1, packet_file::kHeaderBytes, file) != packet_file::kHeaderBytes) std::abort();
    while (std::fread(record.data(), 1, record.size(), file) == record.size()) checksum += record[30];
    std::fclose(file);
    return Seconds(start, Clock::now());
}

// The stricter reference writer: the bytes copied into one 1 MiB block after another, each
// written with one system call.
double BlockWrite(const fs::path& path, const std::vector<uint8_t>& bytes) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) std::abort();
    std::vector<uint8_t> block(kBlockBytes);
    for (size_t at = 0; at < bytes.size(); at += kBlockBytes) {
        const size_t n = std::min(kBlockBytes, bytes.size() - at);
        std::memcpy(block.data(), bytes.data() + at, n);
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
    }
    if (::close(fd) != 0) std::abort();
    return Seconds(start, Clock::now());
}

// The stricter reference reader: 1 MiB blocks into one buffer.
double BlockRead(const fs::path& path, uint64_t& checksum) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    std::vector<uint8_t> block(kBlockBytes);
    ssize_t n = 0;
    while ((n = ::read(fd, block.data(), block.size())) > 0) checksum += block[static_cast<size_t>(n) / 2];
    ::close(fd);
    return Seconds(start, Clock::now());
}

void WarmUp(const fs::path& path) {
    uint64_t ignored = 0;
    PlainRead(path, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "zolvo-save-file-bench";
    fs::create_directories(folder);
    const fs::path saved = folder / "saved.zps";
    const fs::path plain = folder / "plain.zps";

    auto source = std::make_unique<ZoImageBuffer>(nullptr, kMegabytes);
    auto target = std::make_unique<ZoImageBuffer>(nullptr, kMegabytes);
    Fill(*source);

    std::vector<double> save_ratio, load_ratio, assembled_ratio, save_large_ratio, load_large_ratio;
    std::vector<double> save_rate, write_rate, write_large_rate, load_rate, assembled_rate, read_rate, read_large_rate;
    uint64_t checksum = 0;
    for (int r = -1; r < repetitions; ++r) {
        int32_t count = 0;
        ::sync();
        const auto save_start = Clock::now();
        source->SaveBufferToFile(saved, true, &count);
        const double save = Seconds(save_start, Clock::now());
        if (static_cast<uint64_t>(count) != source->PacketSlots()) std::abort();
        const std::vector<uint8_t> bytes = ReadWhole(saved);
        const double mb = static_cast<double>(bytes.size()) / 1e6;
        ::sync();
        const double write = PlainWrite(plain, bytes);
        ::sync();
        const double write_large = BlockWrite(plain, bytes);

        WarmUp(saved);
        const uint64_t before = target->Counters().records_taken;
        const auto load_start = Clock::now();
        auto load = std::async(std::launch::async, [&] {
            int32_t loaded = 0;
            target->LoadBufferFromFile(saved, loaded);
            return loaded;
        });
        while (target->Counters().records_taken < before + static_cast<uint64_t>(count))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double assembled = Seconds(load_start, Clock::now());
        if (load.get() != count) std::abort();
        const double loaded = Seconds(load_start, Clock::now());
        if (target->Intake().OverrunPackets() != 0) std::abort();
        if (r < 0) continue;  // the untimed first round

        WarmUp(plain);
        const double read = PlainRead(plain, checksum);
        const double read_large = BlockRead(plain, checksum);

        save_rate.push_back(mb / save);
        write_rate.push_back(mb / write);
        load_rate.push_back(mb / loaded);
        assembled_rate.push_back(mb / assembled);
        read_rate.push_back(mb / read);
        write_large_rate.push_back(mb / write_large);
        read_large_rate.push_back(mb / read_large);
        save_ratio.push_back(write / save);
        load_ratio.push_back(read / loaded);
        assembled_ratio.push_back(read / assembled);
        save_large_ratio.push_back(write_large / save);
        load_large_ratio.push_back(read_large / loaded);
        std::printf("rep %d: save %.0f MB/s, fwrite %.0f MB/s, load %.0f MB/s (assembled at %.0f MB/s), "
                    "fread %.0f MB/s, block write %.0f, block read %.0f MB/s\n",
                    r + 1, mb / save, mb / write, mb / loaded, mb / assembled, mb / read, mb / write_large,
                    mb / read_large);
    }
    const auto print = [](const char* what, const std::vector<double>& ratio, const std::vector<double>& rate,
                          const std::vector<double>& baseline, const char* baseline_name) {
        const Range q = Summary(ratio), a = Summary(rate), b = Summary(baseline);
        std::printf("%-32s %.2f (%.2f-%.2f) of %s; %.0f MB/s vs %.0f MB/s\n", what, q.median, q.low, q.high,
                    baseline_name, a.median, b.median);
    };
    std::printf("file %.1f MB (%llu records), %d repetitions, medians (range)\n",
                static_cast<double>(fs::file_size(saved)) / 1e6,
                static_cast<unsigned long long>(source->PacketSlots()), repetitions);
    print("save, whole buffer", save_ratio, save_rate, write_rate, "fwrite");
    print("save, whole buffer", save_large_ratio, save_rate, write_large_rate, "1 MiB block writes");
    print("load, whole call", load_ratio, load_rate, read_rate, "fread");
    print("load, whole call", load_large_ratio, load_rate, read_large_rate, "1 MiB block reads");
    print("load, until assembled", assembled_ratio, assembled_rate, read_rate, "fread");
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    fs::remove(saved);
    fs::remove(plain);
    return 0;
}
