// Writes the fuzz targets' seed corpora from what the project itself produces: the software
// board's stream and JPEG frames, save files written by the library from a buffer that took
// that stream in, table files written by the library, and programs for the two targets whose
// inputs are programs. Run by `scripts/fuzz.sh seeds`, which writes tests/fuzz/corpus/.
//
//   zolvo_fuzz_seeds <corpus folder>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "ZolvoImagingLib.h"
#include "auxdaq/AqImageBuffer.h"
#include "core/ArrayPairFile.h"
#include "core/TurboJpegCodec.h"
#include "engine/buffer/PacketSaveFile.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "sim/daqstream/DaqStream.h"
#include "tests/core/JpegPictures.h"
#include "tests/fuzz/ExportsProgram.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/ScannerProgram.h"
#include "tests/fuzz/StreamProgram.h"

namespace zolvo::fuzz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Makes the target's folder on first use and truncates a seed of the same name, so a rerun into
// the same corpus folder replaces what it writes and leaves files under other names where they
// are. An empty span still gives a file, of zero bytes, which the empty table seed relies on.
void WriteFile(const fs::path& path, std::span<const uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%8zu  %s\n", bytes.size(), path.c_str());
}

// A board sending the B-scan pattern. Fields not set here keep DaqStreamConfig's own values;
// callers change them on the returned copy before building a DaqStream from it.
sim::DaqStreamConfig Board(uint16_t record_length, uint16_t format, uint32_t image_width) {
    sim::DaqStreamConfig config;
    config.record_length = record_length;
    config.data_format = format;
    config.image_width = image_width;
    config.pattern = sim::SamplePattern::BSCAN;
    return config;
}

// The record length stays at 1024 and the samples at 8 bits because FrameStream takes 1,024
// payload bytes from each datagram; a different length here needs a change there too.
sim::DaqStreamConfig JpegBoard(int quality) {
    sim::DaqStreamConfig config = Board(1024, sim::SampleFormat(sim::SampleType::U8, true), 256);
    config.jpeg = true;
    config.jpeg_quality = quality;
    return config;
}

// ---- JPEG frames ----

// One frame's payloads back to back, as a compressed frame reads its stream.
Bytes FrameStream(sim::DaqStream& board) {
    Bytes stream;
    // An offset, not a length: where the payload begins in a datagram. With the 42 bytes of
    // framing and 24 of header that StreamProgram.h gives, it is 66; a board without framing
    // starts at 24.
    const size_t payload = board.FramingBytes() + sim::wire::kHeaderBytes;
    // Each call of NextFrame moves the board on by a frame. Taking exactly 1,024 bytes leaves out
    // whatever follows the payload, so the payloads join without a gap.
    for (const Bytes& d : board.NextFrame()) stream.insert(stream.end(), d.begin() + payload, d.begin() + payload + 1024);
    return stream;
}

// The target reads its settings from the end; zeros render the whole frame as it lies.
Bytes WithSettings(Bytes jpeg, uint16_t placement = 0) {
    // The settings are 32 bytes: 30 zeros, then the placement, low byte first. The JPEG is taken
    // by value, so one frame can be given several settings without being compressed again.
    jpeg.insert(jpeg.end(), 30, 0);
    jpeg.push_back(static_cast<uint8_t>(placement));
    jpeg.push_back(static_cast<uint8_t>(placement >> 8));
    return jpeg;
}

// Compresses a gray test picture at quality 80. Any format but TJPF_GRAY is laid out with three
// bytes a pixel, so a four-byte pixel format would make TurboJPEG read past the end of `rows`.
Bytes Compressed(test::JpegPictures& pictures, int width, int height, int pixel_format, int subsampling, int flags) {
    const int channels = pixel_format == TJPF_GRAY ? 1 : 3;
    const Bytes gray = test::JpegPictures::Picture(width, height);
    Bytes rows(gray.size() * channels);
    // Spreads each gray value over its pixel's channels, 40 apart, so that a colour picture is not
    // gray in disguise. The sum wraps at 256: a gray of 200 becomes 200, 240 and 24.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(gray[i / channels] + 40 * (i % channels));
    // A null pointer with size 0 makes tjCompress2 allocate the output itself. That memory belongs
    // to TurboJPEG, so it is copied into `bytes` and released with tjFree, not with free or
    // delete. The pitch of 0 in the call means rows without padding.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (pictures.api.tjCompress2(pictures.compressor, rows.data(), width, 0, height, pixel_format, &jpeg, &size,
                                 subsampling, 80, flags) != 0)
        Fault("TurboJPEG could not compress a seed picture");
    Bytes bytes(jpeg, jpeg + size);
    pictures.api.tjFree(jpeg);
    return bytes;
}

// Writes frames from the board, whose payload stream is what a compressed frame holds, and
// pictures compressed directly, which bring sizes, colour and progressive coding that the board's
// configurations here do not ask for.
void JpegFrameSeeds(const fs::path& folder) {
    sim::DaqStreamConfig fine = JpegBoard(75);
    // Without framing the payload offset is just the header's size; the quality 20 board leaves
    // the setting alone. FrameStream asks the board, so both give bare payloads.
    fine.network_framing = false;
    sim::DaqStream board75(fine);
    WriteFile(folder / "frame_q75", WithSettings(FrameStream(board75)));
    sim::DaqStreamConfig coarse = JpegBoard(20);
    sim::DaqStream board20(coarse);
    const Bytes frame = FrameStream(board20);
    WriteFile(folder / "frame_q20", WithSettings(frame));
    // The same frame as the seed before; the two differ in their last two bytes alone. 505 is
    // 0x01F9, stored as F9 then 01.
    WriteFile(folder / "frame_q20_wrapped", WithSettings(frame, 505));

    test::JpegPictures pictures;
    // Half the width and height of the two pictures that follow, whose 1024 by 256 matches the
    // record length and image width of JpegBoard.
    WriteFile(folder / "picture_512x128", WithSettings(Compressed(pictures, 512, 128, TJPF_GRAY, TJSAMP_GRAY, 0)));
    WriteFile(folder / "picture_colour", WithSettings(Compressed(pictures, 1024, 256, TJPF_RGB, TJSAMP_420, 0)));
    WriteFile(folder / "picture_progressive",
              WithSettings(Compressed(pictures, 1024, 256, TJPF_GRAY, TJSAMP_GRAY, TJFLAG_PROGRESSIVE)));
}

// ---- Save files ----

// A buffer that took in `frames` frames of `board`, saved by the library.
Bytes SavedStream(sim::DaqStream& board, int frames, bool full_buffer, int burst_after = -1) {
    ZoImageBuffer buffer(nullptr, 1.0);
    {
        // The feed lives in its own block: it is settled and then destroyed before the buffer is
        // saved, so the save does not run while datagrams are still being taken in.
        LockstepFeed feed(buffer);
        for (int f = 0; f < frames; ++f) {
            // The switch comes before the frame is generated, so frame `burst_after`, counted from
            // 0, is asked for with burst record already on. For 3 frames and burst_after 1 those
            // are frames 1 and 2. The default of -1 never matches.
            if (f == burst_after) board.SetBurstRecord(true);
            for (const Bytes& d : board.NextFrame()) feed.Push(d.data(), d.size(), board.FramingBytes() != 0, nullptr);
        }
        feed.Settle();
    }
    // Must outlive the read below: the returned vector is filled from the file before the locals
    // are destroyed.
    const ScratchFile file("seed.save");
    int32_t count = 0;
    SavePacketFile(buffer, file.path, full_buffer, &count);
    std::ifstream in(file.path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The older kind, which the library only reads: bare packets in the board's byte order.
Bytes OlderFile(sim::DaqStream& board, int frames) {
    // Writes the identifier, one zero byte, then the packets without separators. A packet is taken
    // from the start of its datagram, so the board must have network_framing off; otherwise
    // framing bytes would be stored as part of the packet and its tail cut off.
    Bytes file(packet_file::kOlderIdentifier.begin(), packet_file::kOlderIdentifier.end());
    file.push_back(0);
    for (int f = 0; f < frames; ++f)
        for (const Bytes& d : board.NextFrame()) file.insert(file.end(), d.begin(), d.begin() + sim::wire::kPacketBytes);
    return file;
}

// The three current files come from framed or unframed boards alike, since the feed is told which
// it gets; the two older ones need unframed boards, because OlderFile copies datagrams from their
// first byte.
void SaveFileSeeds(const fs::path& folder) {
    sim::DaqStream jpeg(JpegBoard(20));
    WriteFile(folder / "current_jpeg_frames.save", SavedStream(jpeg, 4, true));
    sim::DaqStream u8(Board(512, sim::SampleFormat(sim::SampleType::U8, false), 256));
    WriteFile(folder / "current_u8_frames.save", SavedStream(u8, 2, true));
    sim::DaqStream burst(JpegBoard(20));
    WriteFile(folder / "current_burst_record.save", SavedStream(burst, 3, false, 1));

    sim::DaqStreamConfig big = JpegBoard(20);
    big.network_framing = false;
    sim::DaqStream older_big(big);
    WriteFile(folder / "older_big_endian.save", OlderFile(older_big, 3));
    // Copied from `big`, so the boards of the two older files differ in header byte order alone;
    // their files also differ in length, 3 frames against 2.
    sim::DaqStreamConfig little = big;
    little.header_order = sim::ByteOrder::LITTLE;
    sim::DaqStream older_little(little);
    WriteFile(folder / "older_little_endian.save", OlderFile(older_little, 2));
}

// ---- Auxiliary save files ----

// The digitizer's fetch as its driver answers: a ramp of samples, in the format (0 signed,
// 8 unsigned) the seed asks for.
int32_t aq_format = 8;
// Kept at namespace scope, like the format, because FetchRamp is handed over as a plain function
// pointer and has no argument for the seed's settings. SavedAqImages sets both before each buffer
// is filled.
int32_t aq_ascan_length = 64;
int32_t FetchRamp(aqssoct::Session, const char*, int64_t ascans, int64_t capacity, int16_t* destination,
                  int64_t* written, int32_t* format, int32_t* sample_bytes, int32_t* ascan_length, int32_t* report,
                  int64_t* ascans_fetched, int64_t*) {
    // Clamped to the capacity so the ramp cannot run past the destination. The product is computed
    // in 64 bits because `ascans` is.
    const int64_t samples = std::min(capacity, ascans * aq_ascan_length);
    // The same bits serve both formats: the first sample is -1000 signed and 64536 unsigned. For 8
    // A-scans of 64 samples the last one, i = 511, is 17907; from i = 913 on the value would wrap
    // in 16 bits.
    for (int64_t i = 0; i < samples; ++i) destination[i] = static_cast<int16_t>(i * 37 - 1000);
    *written = samples;
    *format = aq_format;
    *sample_bytes = 2;
    *ascan_length = aq_ascan_length;
    *report = 0;
    *ascans_fetched = ascans;
    return 0;
}

// `images` images of `ascans` A-scans of `length` samples fetched into the smallest auxiliary
// buffer, the last `burst` of them as a burst record, saved by the library.
Bytes SavedAqImages(int32_t ascans, int32_t length, int32_t format, int images, int burst = 0) {
    // The fetch reads these two, so they are set before the first FetchImage. They keep their
    // values afterwards, which is harmless as long as each caller goes through this function.
    aq_format = format;
    aq_ascan_length = length;
    AqImageBuffer buffer(nullptr, 0.0);
    // The second number is the samples of a whole image, not of an A-scan: 8 A-scans of 64 give
    // 512.
    buffer.SetGeometry(ascans, ascans * length);
    int32_t countdown = -1;
    for (int i = 0; i < images; ++i) {
        // Sets the countdown once, ahead of the first burst image. With 4 images and a burst of 2
        // that is at i = 2. With burst 0 the test never holds, as i stops at images - 1, and the
        // first fetch starts from -1.
        if (i == images - burst) countdown = burst;
        buffer.FetchImage(&FetchRamp, 1, countdown, 0);
    }
    const ScratchFile file("seed.aq");
    int32_t count = 0;
    buffer.SaveBufferToFile(file.path, false, &count);
    std::ifstream in(file.path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Images, A-scans and lengths are kept tiny so that the files stay small; between them they cover
// both sample formats, a burst at the end and an image of a single A-scan.
void AqSaveFileSeeds(const fs::path& folder) {
    WriteFile(folder / "unsigned_3_images.aq", SavedAqImages(8, 64, 8, 3));
    WriteFile(folder / "signed_burst.aq", SavedAqImages(4, 32, 0, 4, 2));
    WriteFile(folder / "one_ascan.aq", SavedAqImages(1, 16, 8, 2));
    // Big-endian codes are read as their little-endian forms; a smaller second image.
    const std::string identifier = "ZolvoImagingLib_AcqirisDAQSaveFile";
    // Written by hand instead of by the library. The first number follows the identifier with no
    // separator. Each image is seven numbers, one to a line, then raw sample bytes; the sixth
    // number is the count of those bytes. It agrees with the first two at two bytes a sample: 2 x
    // 4 x 2 = 16, then 1 x 2 x 2 = 4.
    std::string older = identifier + "2\n4\n4\n-5\n999999\n16\n0\n" + std::string(16, '\x11') + "1\n2\n1\n0\n0\n4\n1\n" +
                        std::string(4, '\x7f');
    WriteFile(folder / "big_endian_codes.aq", Bytes(older.begin(), older.end()));
}

// ---- Digitizer defaults files ----

// Nine numbers in three lines: A-scan configuration, A-scan length, channel 1 range flag; the
// trigger values c, d, a, b; A-scans per image and trigger edge.
void AqDefaultsSeeds(const fs::path& folder) {
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    WriteFile(folder / "installed.txt", text("2048 2048 0\n0 0 0 0\n10 0\n"));
    WriteFile(folder / "small_images.txt", text("1024 256 1\n10 20 30 40\n64 2\n"));
    // Ends after three of the nine numbers, without a newline, so a reader meets the end of the
    // file where the trigger values would start.
    WriteFile(folder / "short.txt", text("512 256 1"));
    // Nine entries, but the third is not a number, so reading fails halfway through the first
    // group; they also stand on one line instead of three.
    WriteFile(folder / "malformed.txt", text("512 256 x 1 2 3 4 32 1"));
}

// ---- Bitstream files ----

template <class Record>
void AppendRecord(Bytes& bytes, const Record& record) {
    // Copies the object as it lies in memory. Records must be trivially copyable, and the result
    // is little-endian only because the host is. Padding inside a record would end up in the seed
    // and shift what the target reads, which is why the program structs are packed.
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    bytes.insert(bytes.end(), p, p + sizeof(Record));
}

// The upload's start (as the target reads it) and a file of `size` bytes.
Bytes Upload(uint32_t start, size_t size) {
    // Puts the four bytes of `start` first. The content then steps by 13 and wraps at 256 (byte 20
    // is 261 - 256 = 5); as 13 is odd, all 256 values appear before the sequence repeats, so
    // misplaced bytes show.
    Bytes bytes;
    AppendRecord(bytes, start);
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(i * 13 + 1));
    return bytes;
}

// The sizes lie around multiples of 64: exactly one block, one byte more, and two blocks, besides
// a size of 100.
void BitstreamSeeds(const fs::path& folder) {
    WriteFile(folder / "at_256", Upload(0x100, 100));
    WriteFile(folder / "one_block", Upload(0, 64));
    WriteFile(folder / "odd_size", Upload(0x7000, 65));
    WriteFile(folder / "to_the_end", Upload(0x8000'0000u | 64, 128));
    WriteFile(folder / "past_the_end", Upload(0x8000'0000u | 16, 64));
    // Four bytes, not zero: the start is there and the file after it is empty.
    WriteFile(folder / "empty", Upload(0, 0));
}

// ---- Scanner-command programs ----

namespace sc = scanner;

// Boards by the target's choice byte: 0 USB-6211, 1 USB-6343, 2 USB-6001.
class ScannerProgramWriter {
public:
    // The braces make a vector of one element holding the board's number. Parentheses would make
    // it `board` zero bytes long, and the program would lose its first byte.
    explicit ScannerProgramWriter(uint8_t board) : bytes{board} {}
    // Flags of 0 tell the reader that the next CallStep follows at once, so nothing may be
    // appended between this call and the next.
    ScannerProgramWriter& Call(int32_t command, double value = 0) {
        AppendRecord(bytes, sc::CallStep{command, value, 0});
        return *this;
    }
    // Sets kWithPattern itself, so callers pass just the other flags. The pattern has to come
    // before the waveforms, as the reader takes them in that order.
    ScannerProgramWriter& WithPattern(int32_t command, const ScanPattern& pattern, uint8_t flags = 0) {
        AppendRecord(bytes, sc::CallStep{command, 0, static_cast<uint8_t>(flags | sc::kWithPattern)});
        AppendRecord(bytes, pattern);
        // The arrays get the pattern's own counts, no slack and a fill of 0: a 100 by 50 pattern
        // gives WaveformsStep{100, 50, 0, 0, 0}. The step is appended exactly when its flag is
        // set, or the reader would take the next call's bytes for it.
        if (flags & sc::kWithWaveforms) AppendRecord(bytes, sc::WaveformsStep{pattern.samples_x, pattern.samples_y, 0, 0, 0});
        return *this;
    }
    // `flags` must not contain kWithPattern: no pattern is appended here, and the reader would
    // take the waveforms' bytes for one.
    ScannerProgramWriter& Waveforms(int32_t command, const sc::WaveformsStep& waveforms, uint8_t flags = 0) {
        AppendRecord(bytes, sc::CallStep{command, 0, static_cast<uint8_t>(flags | sc::kWithWaveforms)});
        AppendRecord(bytes, waveforms);
        return *this;
    }
    // Read at the end of a chain. The writer is a temporary there, alive until the whole WriteFile
    // statement ends, so the span on these bytes must not be kept longer.
    Bytes bytes;
};

// Fills ScanPattern by position, so a change in the order of its fields changes what these numbers
// mean. The second amplitude is half the first: 1.0 gives 1.0 and 0.5.
ScanPattern Pattern(int32_t x, int32_t y, double amplitude) {
    return ScanPattern{x, y, amplitude, amplitude / 2, 0.1, -0.1, 0.05, 10, 80};
}

void ScannerCommandSeeds(const fs::path& folder) {
    WriteFile(folder / "triangle_raster",
              ScannerProgramWriter(0)
                  .WithPattern(SETUP_TRIANGLE_RASTER, Pattern(100, 50, 1.0), sc::kWithWaveforms)
                  .Call(START_RASTER_SCAN)
                  .Call(WAIT_UNTIL_DONE, 0)
                  .WithPattern(SET_STATIC_POSITION, Pattern(2, 2, 0.5))
                  .Call(GET_DEVICE_COUNT)
                  .Call(GET_DEVICE_SERIAL, 0)
                  .Call(GET_DEVICE_MODEL, 0)
                  .bytes);
    // Puts a setup after a started scan and a changed safeguard, so commands meet state left by
    // earlier ones. The burst setup comes without waveform arrays, unlike the sine setup before
    // it.
    WriteFile(folder / "user_waveforms_and_burst",
              ScannerProgramWriter(1)
                  .Waveforms(LOAD_USER_WAVEFORMS, sc::WaveformsStep{10, 4, 0, 0, 0.5})
                  .Call(START_LINE_SCAN)
                  .Call(SET_VOLTAGE_SAFEGUARD, 2)
                  .WithPattern(SETUP_SINE_RASTER, Pattern(20, 10, 1.5), sc::kWithWaveforms)
                  .WithPattern(SETUP_BURST_RASTER, Pattern(20, 10, 1.5))
                  .Call(START_BURST_RASTER)
                  .Call(WAIT_UNTIL_DONE, -1)
                  .Call(SET_CLOCK_SOURCE, 1)
                  .bytes);
    // Calls that need a value alone, without pattern or arrays. The last command is given as a
    // bare number and not by name.
    WriteFile(folder / "outputs",
              ScannerProgramWriter(2)
                  .Call(SET_DC_OUT, 1.5)
                  .Call(SET_DC_OUT_MAX)
                  .Call(SET_DC_OUT_MIN)
                  .Call(SET_DIGITAL_OUT, 1)
                  .Call(SET_SQUARE_WAVE_FREQ, 1000)
                  .Call(SELECT_DEVICE, 1)
                  .Call(DEPRECATED_0)
                  .Call(99)
                  .bytes);
    // Loads 8 by 2 waveforms twice: first with the line array one value short of what the counts
    // ask (line_slack -1), then with the exact length. The last call comes after the session was
    // destroyed.
    WriteFile(folder / "labview_forms",
              ScannerProgramWriter(1)
                  .Waveforms(LOAD_USER_WAVEFORMS, sc::WaveformsStep{8, 2, -1, 0, 1.0}, sc::kLabVIEW)
                  .Waveforms(LOAD_USER_WAVEFORMS, sc::WaveformsStep{8, 2, 0, 0, 1.0}, sc::kLabVIEW)
                  .WithPattern(SETUP_DUAL_SINE_RASTER, Pattern(16, 8, 1.0), sc::kWithWaveforms | sc::kLabVIEW)
                  .Call(DESTROY_SCANNER_SESSION)
                  .Call(GET_DEVICE_COUNT)
                  .bytes);
}

// ---- Table files ----

void TableFileSeeds(const fs::path& folder) {
    // `n` must be at least 2, since both curves divide by n - 1.
    const auto window = [](size_t n) {
        std::vector<int16_t> hann(n), ramp(n);
        for (size_t i = 0; i < n; ++i) {
            // Rises from 0 to near 32767 in the middle and falls back to about 0, so the first
            // array has no negative values while the second covers the whole range.
            hann[i] = static_cast<int16_t>(32767 * std::pow(std::sin(std::numbers::pi * i / (n - 1)), 2));
            // Runs from -32768 to 32767 exactly, as i = n - 1 gives the full 65535. In between the
            // division rounds down: for n = 64, i = 1 adds 1040 and gives -31728. The cast keeps
            // the sum signed; `i` is unsigned.
            ramp[i] = static_cast<int16_t>(-32768 + static_cast<int64_t>(65535 * i / (n - 1)));
        }
        return std::pair{hann, ramp};
    };
    const fs::path scratch = ScratchFolder();
    for (const auto& [name, n] : {std::pair{"window_64.bin", size_t{64}}, std::pair{"window_2048.bin", size_t{2048}}}) {
        const auto [first, second] = window(n);
        // Written by the library and read back, so the seed has the layout its own writer gives.
        // Two arrays of 64 values take 256 bytes, those of 2048 take 8192.
        WriteArrayPair(first, second, scratch / name);
        std::ifstream in(scratch / name, std::ios::binary);
        WriteFile(folder / name, Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }
    WriteFile(folder / "empty.bin", Bytes{});
    // 14 bytes, so each half is 7: three values and a spare byte. The second array starts at byte
    // 7, giving {1, 2, 3} and {4, 5, 6}; the 0xEE bytes are unused, and writing the arrays back
    // gives 12 bytes.
    WriteFile(folder / "odd_halves.bin", Bytes{1, 0, 2, 0, 3, 0, 0xEE, 4, 0, 5, 0, 6, 0, 0xEE});
}

// ---- Packet-stream programs ----

namespace st = stream;

// Starts from zeros, so the first boundary is at A-scan 0 and status bits and trailer are clear.
// Numbering 1 starts a board at 1 and 0 goes on from the one before; 2 would use the first_*
// numbers, which stay 0 here.
st::ConfigureStep Configure(uint8_t record_length, uint8_t format_kind, uint16_t format, uint16_t image_width,
                            uint8_t flags = 0, uint8_t numbering = 1) {
    st::ConfigureStep c{};
    c.record_length = record_length;
    c.format_kind = format_kind;
    c.format = format;
    c.flags = flags;
    c.jpeg_quality = 29;  // quality 30
    c.image_width = image_width;
    c.numbering = numbering;
    return c;
}

// The slack stays 0, so destinations are exactly as large as needed. Plane and index are filled in
// whatever `what` asks for, so a request with kReadCutPlane needs no further setting.
st::RequestStep Request(uint8_t what, RequestPrefs prefs = RequestPrefs{}, uint32_t number = 0) {
    st::RequestStep r{};
    r.what = what;
    r.number = number;
    r.plane = CUT_PLANE_DEPTH;
    r.index = 10;
    r.prefs = prefs;
    return r;
}

// Fields without a parameter keep what RequestPrefs{} gives them; a caller that wants a crop sets
// it on the returned copy.
RequestPrefs Prefs(int16_t shift, uint32_t average = 1, uint8_t downsample = 0) {
    RequestPrefs prefs{};
    prefs.average_count = average;
    prefs.to8bit_shift = shift;
    prefs.jpeg_downsample = downsample;
    return prefs;
}

// The seven read bits together: 1 + 2 + 4 + 8 + 16 + 32 + 64 = 127. A new kRead constant has to be
// added here to be covered by these seeds.
constexpr uint8_t kAll = 0x7F;

// A program's first byte picks the buffer size from kBufferMegabytes, and its steps run in order:
// faults, clock and burst steps have to stand before the send they are meant to affect. A send of
// count n sends n + 1 units.
void PacketStreamSeeds(const fs::path& folder) {
    // Record lengths by index: 0 512, 1 1024, 3 2048. Format kinds: 0 pipeline mode 1 + n, 1 sample type.
    WriteFile(folder / "u16_images",
              st::ProgramWriter({1})
                  .Add(st::kConfigure, Configure(1, 0, 5, 512))
                  .Add(st::kSend, st::SendStep{5, 1})
                  .Add(st::kRequest, Request(kAll))
                  .Add(st::kRequest, Request(st::kReadImage, Prefs(4, 3)))
                  .bytes);
    // Size 0 is the ring of 64 packet slots, small enough to wrap. Faults are placed by packets
    // after the next one, and a count of 0 means one packet. The drop is scheduled ahead of the
    // first three frames, the other three faults between the two sends.
    WriteFile(folder / "u8_small_ring_faults",
              st::ProgramWriter({0})
                  .Add(st::kConfigure, Configure(0, 1, 0, 300))
                  .Add(st::kFault, st::FaultStep{static_cast<uint8_t>(sim::FaultKind::DROP), 10, 0, 0})
                  .Add(st::kSend, st::SendStep{2, 1})
                  .Add(st::kFault, st::FaultStep{static_cast<uint8_t>(sim::FaultKind::REPEAT), 3, 0, 2})
                  .Add(st::kFault, st::FaultStep{static_cast<uint8_t>(sim::FaultKind::REORDER), 20, 0, 3})
                  .Add(st::kFault, st::FaultStep{static_cast<uint8_t>(sim::FaultKind::BOUNDARY_ASCAN), 63, 0, 200})
                  .Add(st::kSend, st::SendStep{3, 1})
                  .Add(st::kRequest, Request(kAll, Prefs(0, 2)))
                  .bytes);
    // Sends 60 single datagrams rather than whole frames, so the stream may stop partway through a
    // frame. The two requests differ in averaging and in JPEG downsampling.
    WriteFile(folder / "jpeg_frames",
              st::ProgramWriter({1})
                  .Add(st::kConfigure, Configure(1, 0, 0, 256, st::kJpeg | st::kBscanPattern))
                  .Add(st::kSend, st::SendStep{59, 0})
                  .Add(st::kRequest, Request(kAll, Prefs(0, 1, 1)))
                  .Add(st::kRequest, Request(st::kReadImage | st::kReadJpegFrame, Prefs(0, 2, 2)))
                  .bytes);
    // The second board has numbering 0 and goes on from the first one's numbers, so the change of
    // format arrives without a restart of the count.
    WriteFile(folder / "reconfigured",
              st::ProgramWriter({2})
                  .Add(st::kConfigure, Configure(1, 0, 5, 512))
                  .Add(st::kSend, st::SendStep{3, 1})
                  .Add(st::kConfigure, Configure(1, 1, 3 | 0x100, 300, st::kLittleSamples, 0))  // U32, full length
                  .Add(st::kSend, st::SendStep{2, 1})
                  .Add(st::kRequest, Request(kAll))
                  .bytes);
    // Saves twice: first without full_buffer, after burst record was switched on, then with it,
    // after a second board restarted the numbering at 1 and turned the header order to
    // little-endian.
    WriteFile(folder / "reset_burst_and_save",
              st::ProgramWriter({1})
                  .Add(st::kConfigure, Configure(0, 1, 1, 256, st::kNoFraming))  // U16, half length
                  .Add(st::kSend, st::SendStep{1, 1})
                  .Add(st::kBurst, st::BurstStep{1})
                  .Add(st::kSend, st::SendStep{2, 1})
                  .Add(st::kSaveAndLoad, st::SaveAndLoadStep{0})
                  .Add(st::kConfigure, Configure(0, 1, 1, 256, st::kNoFraming | st::kLittleHeaders, 1))
                  .Add(st::kSend, st::SendStep{2, 1})
                  .Add(st::kSaveAndLoad, st::SaveAndLoadStep{1})
                  .Add(st::kRequest, Request(kAll))
                  .bytes);
    // An image width of 0 sends no boundaries. Four frames go out against a timeout of two, so the
    // buffer passes into frame mode before the request.
    WriteFile(folder / "frame_mode",
              st::ProgramWriter({1})
                  .Add(st::kTriggerTimeout, st::TriggerTimeoutStep{2})
                  .Add(st::kConfigure, Configure(1, 0, 5, 0))
                  .Add(st::kSend, st::SendStep{3, 1})
                  .Add(st::kRequest, Request(kAll, Prefs(2)))
                  .bytes);
    // The clock step comes first so that the datagrams carry capture times, 3 microseconds apart.
    // The rate is measured over 10,000 packets, which 160 frames reach when a frame has at least
    // 63.
    WriteFile(folder / "rates",
              st::ProgramWriter({3})
                  .Add(st::kClock, st::ClockStep{1000, 3})
                  .Add(st::kConfigure, Configure(0, 1, 0, 64))
                  .Add(st::kSend, st::SendStep{159, 1})
                  .Add(st::kRequest, Request(st::kReadStatus | st::kReadImage))
                  .bytes);
    // Shrinks the buffer from 16 MiB to the 64-slot ring between two boards of different layouts,
    // so the second fills a buffer that has already held other data.
    WriteFile(folder / "resized",
              st::ProgramWriter({3})
                  .Add(st::kConfigure, Configure(1, 0, 5, 256))
                  .Add(st::kSend, st::SendStep{2, 1})
                  .Add(st::kResize, st::ResizeStep{0})
                  .Add(st::kConfigure, Configure(0, 1, 0, 256))
                  .Add(st::kSend, st::SendStep{2, 1})
                  .Add(st::kRequest, Request(kAll))
                  .bytes);

    // Datagrams of the board's own and of the program's, one of them cut short.
    sim::DaqStream board(Board(1024, 0x000C, 256));
    st::ProgramWriter own({1});
    // Takes the board's next datagram and drops `cut` bytes from its end; `cut` must not exceed
    // the length, as the subtraction is unsigned. The step's length has to equal the number of
    // bytes appended, or the reader would lose its place in the program.
    const auto add_datagram = [&](size_t cut) {
        std::array<uint8_t, sim::wire::kMaxFrameBytes> datagram{};
        const size_t length = board.Next(datagram) - cut;
        own.Add(st::kOwnDatagram, st::OwnDatagramStep{static_cast<uint16_t>(length), st::kFramed | st::kLive})
            .Append(std::span(datagram.data(), length));
    };
    for (int i = 0; i < 3; ++i) add_datagram(0);
    // The fourth datagram lacks its last 100 bytes, while the step gives the shortened length, so
    // the program itself stays well formed.
    add_datagram(100);
    st::OwnHeaderStep header{};
    header.framed = 0;
    // Big-endian, as a packet carries them: the first two words are 1024 and 0x000C, the record
    // length and format of `board` above. 22 values are given; the last two bytes are zero.
    const uint8_t words[24] = {0x04, 0x00, 0x00, 0x0C, 0x01, 0x02, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 1, 0, 0};
    std::memcpy(header.header, words, sizeof(words));
    own.Add(st::kOwnHeader, header).Add(st::kRequest, Request(kAll));
    WriteFile(folder / "own_datagrams", own.bytes);
}

// ---- Request-export programs ----

namespace ex = exports;

// Fields without a parameter, such as brightness, keep what ExportParams{} gives them; callers set
// them on the returned copy.
ExportParams Params(int32_t colormap, int32_t width = 0, int32_t height = 0, int32_t fps = 0) {
    ExportParams params{};
    params.contrast = 1.0;
    params.colormap = colormap;
    params.output_width = width;
    params.output_height = height;
    params.video_fps = fps;
    return params;
}

ex::ExportCall Export(uint8_t how, int32_t format, int32_t first, int32_t last, RequestPrefs prefs,
                      ExportParams params) {
    return ex::ExportCall{how, format, first, last, prefs, params};
}

// The session holds four unsigned 16-bit images, then 8-bit, signed 32-bit and JPEG ones.
void RequestExportsSeeds(const fs::path& folder) {
    // The rows are an ordinary crop, 10 to 109, while both column fields are negative, so one
    // request carries both kinds of number.
    RequestPrefs cropped = Prefs(0);
    cropped.first_row = 10;
    cropped.row_count = 100;
    cropped.first_column = -2000;
    cropped.column_count = -2000;
    WriteFile(folder / "requests",
              ex::ProgramWriter()
                  .Add(ex::kRequestImage, ex::RequestImageCall{0, 0, 0, Prefs(0)})
                  .Add(ex::kRequestImage, ex::RequestImageCall{2, 0, 0, Prefs(4)})
                  .Add(ex::kRequestImage, ex::RequestImageCall{3, 0, 1, Prefs(0, 3)})
                  .Add(ex::kRequestImage, ex::RequestImageCall{1, -1, 0, cropped})
                  .Add(ex::kRequestCutPlane, ex::RequestCutPlaneCall{100, CUT_PLANE_DEPTH, 0, Prefs(0)})
                  .Add(ex::kRequestCutPlane, ex::RequestCutPlaneCall{2, CUT_PLANE_IMAGE, 0, Prefs(3)})
                  .Add(ex::kRequestCutPlane, ex::RequestCutPlaneCall{20, CUT_PLANE_ASCAN, 0, Prefs(0)})
                  .bytes);
    // The same range of four images goes out twice, so the two formats start from the same
    // pictures.
    WriteFile(folder / "raw_and_png",
              ex::ProgramWriter()
                  .Add(ex::kExport, Export(ex::kExportAdv, ZO_EXPORT_RAW, 1, 4, Prefs(0), Params(1)))
                  .Add(ex::kExport, Export(ex::kExportAdv, ZO_EXPORT_PNG, 1, 4, Prefs(0), Params(1)))
                  .bytes);
    WriteFile(folder / "jpeg_and_video",
              ex::ProgramWriter()
                  .Add(ex::kExport, Export(ex::kExportAdv, ZO_EXPORT_JPEG, 1, 6, Prefs(4),
                                           [] {
                                               // A lambda called on the spot, so that fields Params
                                               // does not take can be set without breaking the
                                               // chain.
                                               ExportParams p = Params(ZO_EXPORT_COLORMAP_SEPIA, 200, 100, 10);
                                               p.contrast = 1.5;
                                               p.brightness = 0.1;
                                               return p;
                                           }()))
                  .bytes);
    // Ranges differ on purpose: 5 to 8, then 5 with a last image of -1, then 1 with 0 through the
    // asynchronous call.
    WriteFile(folder / "bmp_volume_and_background",
              ex::ProgramWriter()
                  .Add(ex::kExport, Export(ex::kExportAdv, ZO_EXPORT_BMP, 5, 8, Prefs(0),
                                           [] {
                                               ExportParams p = Params(ZO_EXPORT_COLORMAP_OPENCV);
                                               p.opencv_colormap = 2;
                                               return p;
                                           }()))
                  .Add(ex::kExport, Export(ex::kExportAdv, ZO_EXPORT_RAW_VOLUME, 5, -1, Prefs(2), Params(1, 64, 32)))
                  .Add(ex::kExport, Export(ex::kExportAsync, ZO_EXPORT_PNG, 1, 0, Prefs(4), Params(2)))
                  .bytes);
    WriteFile(folder / "simple_exports",
              ex::ProgramWriter()
                  .Add(ex::kExport, Export(ex::kExportSimple, ZO_EXPORT_RAW, 0, 0, Prefs(0), Params(1)))
                  .Add(ex::kExport, Export(ex::kExportSimpleInBackground, 7, 0, 0, Prefs(0), Params(1)))
                  .bytes);
    // The table is loaded before the image is requested, so the request runs with it in place.
    WriteFile(folder / "tables_and_frames",
              ex::ProgramWriter()
                  .Add(ex::kLoadTable, ex::LoadTableCall{1, 10})
                  .Add(ex::kRequestImage, ex::RequestImageCall{2, 0, 0, Prefs(-1)})
                  .Add(ex::kDescribe, ex::DescribeCall{0, 0})
                  .Add(ex::kDescribe, ex::DescribeCall{3, 0})
                  .bytes);
}

}  // namespace
}  // namespace zolvo::fuzz

// Returns 2 when not given exactly one folder, before anything is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path corpus = argv[1];
    using namespace zolvo::fuzz;
    // Set before any seed is made, so code that asks for the active JPEG codec finds TurboJPEG
    // while the JPEG boards and save files are produced.
    SetActiveJpegCodec(std::make_shared<zolvo::TurboJpegCodec>());
    // One subfolder per target. The functions share no data apart from the digitizer settings,
    // which SavedAqImages sets anew each time, so their order is free.
    JpegFrameSeeds(corpus / "jpeg_frame");
    SaveFileSeeds(corpus / "packet_save_file");
    AqSaveFileSeeds(corpus / "aq_save_file");
    AqDefaultsSeeds(corpus / "aq_defaults");
    BitstreamSeeds(corpus / "bitstream");
    ScannerCommandSeeds(corpus / "scanner_commands");
    TableFileSeeds(corpus / "table_file");
    PacketStreamSeeds(corpus / "packet_stream");
    RequestExportsSeeds(corpus / "request_exports");
    return 0;
}
