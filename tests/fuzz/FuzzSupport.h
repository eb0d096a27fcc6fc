#pragma once
// What the fuzz targets share: an input read front to back as the fields of a little program,
// the line between the failures the library reports (status codes, which are its answer to bad
// input) and faults (anything else, which stops the fuzzer with the input), scratch files, and
// a lockstep feed of a DAQ buffer's intake.

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>

#include "core/ZoErr.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/WirePacketHeader.h"
#include "engine/buffer/ZoImageBuffer.h"

namespace zolvo::fuzz {

// The fields of an input in order; past its end every field reads 0 and Done() holds, so that
// a program cut short simply ends.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool Done() const { return at >= size; }
    size_t Remaining() const { return at < size ? size - at : 0; }

    uint8_t U8() { return at < size ? data[at++] : (at++, 0); }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return uint32_t{U16()} | (uint32_t{U16()} << 16); }
    bool Flag() { return (U8() & 1) != 0; }

    // A record of the host's kind from the next sizeof(T) bytes, zeros past the end.
    template <class T>
    T Record() {
        static_assert(std::is_trivially_copyable_v<T>);
        T record{};
        auto* out = reinterpret_cast<uint8_t*>(&record);
        for (size_t i = 0; i < sizeof(T); ++i) out[i] = U8();
        return record;
    }

    // Up to `count` of the next bytes, as many as there are.
    std::span<const uint8_t> Bytes(size_t count) {
        const size_t n = std::min(count, Remaining());
        const std::span<const uint8_t> bytes(data + (at < size ? at : size), n);
        at += count;
        return bytes;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// A fault: the input is kept by the fuzzer as the crash it causes.
[[noreturn]] inline void Fault(const std::string& what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

// Runs `call`. A status code it throws (a bare code or an error record) is the library's answer
// and comes back; so does NO_ERROR. Any other exception escapes a checked operation and is a
// fault, as are records without a code.
template <class Call>
ZoErr Answer(Call&& call) {
    try {
        call();
        return NO_ERROR;
    } catch (ZoErr code) {
        return code;
    } catch (const ZoErrorMessage& record) {
        if (record.code == NO_ERROR) Fault("an error record without a code: " + record.detail);
        return record.code;
    } catch (const std::exception& failure) {
        Fault(std::string("an exception that is no status code: ") + failure.what());
    } catch (...) {
        Fault("an exception of unknown type");
    }
}

// Memory of exactly `bytes` bytes, as a host hands it to the library, 8-byte aligned and
// uninitialised to the library's eyes. It is mapped apart from the heap, so that large areas
// cost nothing unless touched, and every byte after its end is poisoned: the first byte read or
// written past it is reported. No memory (null) for 0 bytes.
class HostMemory {
public:
    explicit HostMemory(uint64_t bytes) : bytes(bytes) {
        if (bytes == 0) return;
        const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        mapped = (bytes + page - 1) / page * page + page;
        void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) Fault("no memory for a host buffer of " + std::to_string(bytes) + " bytes");
        memory = static_cast<uint8_t*>(p);
        ASAN_POISON_MEMORY_REGION(memory + bytes, mapped - bytes);
    }
    ~HostMemory() {
        if (memory == nullptr) return;
        ASAN_UNPOISON_MEMORY_REGION(memory + bytes, mapped - bytes);
        ::munmap(memory, mapped);
    }
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;

    uint8_t* data() const { return memory; }
    uint64_t size() const { return bytes; }

private:
    uint64_t bytes;
    uint64_t mapped = 0;
    uint8_t* memory = nullptr;
};

// A folder of this process's own for scratch files, removed at exit: in $ZOLVO_FUZZ_SCRATCH
// when set (scripts/fuzz.sh sets it), else on tmpfs where there is one.
inline const std::filesystem::path& ScratchFolder() {
    struct Folder {
        Folder() {
            const char* chosen = std::getenv("ZOLVO_FUZZ_SCRATCH");
            const std::filesystem::path shm("/dev/shm");
            const std::filesystem::path root = chosen && *chosen ? std::filesystem::path(chosen)
                                               : std::filesystem::is_directory(shm) ? shm
                                                                                   : std::filesystem::temp_directory_path();
            path = root / ("zolvo-fuzz-" + std::to_string(::getpid()));
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    static const Folder folder;
    return folder.path;
}

// Replaces the content of the file at `path` with `bytes`.
inline void WriteWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Fault("cannot write the file " + path.string());
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        Fault("short write to the file " + path.string());
    std::fclose(file);
}

// A file in the scratch folder.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name) : path(ScratchFolder() / name) {}

    // Replaces the file's content with `bytes`.
    void Write(std::span<const uint8_t> bytes) const { WriteWholeFile(path, bytes); }

    const std::filesystem::path path;
};

// Feeds a DAQ buffer's intake as the save-file loader does: the intake is claimed, and a packet
// that finds no room waits for the packet thread instead of being dropped. What the packet
// thread assembles then depends on the datagrams alone, never on how fast either side ran.
class LockstepFeed {
public:
    explicit LockstepFeed(ZoImageBuffer& buffer) : buffer(buffer) {
        if (!buffer.Intake().Claim()) Fault("the intake of a new buffer is claimed");
    }
    ~LockstepFeed() { buffer.Intake().Unclaim(); }
    LockstepFeed(const LockstepFeed&) = delete;
    LockstepFeed& operator=(const LockstepFeed&) = delete;

    void Push(const uint8_t* bytes, size_t length, bool framed, const CaptureTime* time) {
        const PacketSource source{&buffer.Intake(), PacketIntake::kSlotBytes, framed};
        buffer.Intake().PushPacketWaiting(source, time, bytes, length, buffer.PacketThreadStopToken());
        if (const std::optional<uint32_t> slot = SlotOf(bytes, length, framed)) last_slot = slot;
    }

    // The live path, as a capture thread delivers: with every record taken before, the packet
    // finds room unless its slot is that of the record the packet thread took last, which it
    // holds until its next poll; such a packet goes the waiting way instead.
    void PushLive(const uint8_t* bytes, size_t length, bool framed, const CaptureTime* time) {
        Settle();
        const std::optional<uint32_t> slot = SlotOf(bytes, length, framed);
        if (slot && slot == last_slot) return Push(bytes, length, framed, time);
        buffer.Intake().Unclaim();
        buffer.PushPacket(PacketSource{&buffer.Intake(), PacketIntake::kSlotBytes, framed}, time, bytes, length);
        if (!buffer.Intake().Claim()) Fault("the intake could not be claimed again");
        if (slot) last_slot = slot;
    }

    // Until the packet thread has taken every record queued.
    void Settle() const {
        while (buffer.Counters().records_taken < buffer.Intake().RecordsPushed()) std::this_thread::yield();
    }

    // Until live capture has ended, for what is refused while data arrive.
    void SettleAndGoIdle() const {
        Settle();
        while (buffer.IsLiveCapture()) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

private:
    // The payload slot of a delivery the intake will take, read as the intake reads it.
    std::optional<uint32_t> SlotOf(const uint8_t* bytes, size_t length, bool framed) const {
        const size_t framing = framed ? PacketSource::kNetworkHeaderBytes : 0;
        if (length < framing + PacketSource::kWirePacketBytes) return std::nullopt;
        const WireByteOrder order = DetectWireByteOrder(bytes + framing);
        if (order == WireByteOrder::unrecognised) return std::nullopt;
        const uint32_t mask = static_cast<uint32_t>(buffer.PacketSlots()) - 1;
        return DecodeWirePacketHeader(bytes + framing, order).packet_number & mask;
    }

    ZoImageBuffer& buffer;
    std::optional<uint32_t> last_slot;
};

}  // namespace zolvo::fuzz
