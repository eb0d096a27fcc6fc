/*
 * Checks how frames of raw samples, spread over the 1024-byte payloads of a packet ring, are
 * copied, accumulated or converted to 8 bits. The typed tests fill the ring with generated values
 * in several memory layouts, render them, and compare the output with a slow per-sample loop that
 * serves as the specification. The remaining tests use small hand-made frames to pin down reused
 * slots, refused requests and the choice of frame type by code. Frames read the ring's memory in
 * place, so what the ring receives after a frame is built affects what that frame can render.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/DataType.h"
#include "core/TypedFrame.h"
#include "tests/core/PacketRing.h"

namespace zolvo {
namespace {

using test::Failure;
using test::PacketRing;
using test::Window;

// The largest frame here, 256 A-scans of 1000 four-byte samples, takes 1000 packets and so fits
// the ring without overwriting itself.
constexpr uint32_t kRingSlots = 2048;

template <typename T>
T Swapped(T value) {
    if constexpr (sizeof(T) == 1) {
        return value;
    } else {
        using U = std::make_unsigned_t<T>;
        // Works on the unsigned type so that right shifts bring in no sign bits. For 0x0120, r
        // becomes 0x20 after the first byte and 0x2001 after the second.
        U u = static_cast<U>(value), r = 0;
        for (size_t i = 0; i < sizeof(T); ++i) r = static_cast<U>((r << 8) | ((u >> (8 * i)) & 0xFF));
        return static_cast<T>(r);
    }
}

// The device's value of sample s of a frame: mostly small numbers, so that the 8-bit conversion
// gives a spread of results, with every seventh sample over the type's whole range.
template <typename T>
T DeviceValue(size_t s) {
    const auto mix = static_cast<uint32_t>(s * 2654435761u + 12345u);
    // Keeps as many top bits as the type has: a shift of 16 for 16-bit samples and of 0 for 32-bit
    // ones.
    if (s % 7 == 0) return static_cast<T>(mix >> (32 - 8 * sizeof(T)));
    // The shift by 18 leaves 14 bits, so values run from 0 to 16383, or from -4000 to 12383 for
    // signed types. One-byte types take the top 8 bits instead.
    const auto small = static_cast<int32_t>(mix >> 18) - (std::is_signed_v<T> ? 4000 : 0);
    return static_cast<T>(sizeof(T) == 1 ? static_cast<int32_t>(mix >> 24) : small);
}

enum class Layout { CONTIGUOUS, WRAPPED, MISSING_PACKET };

const char* Name(Layout layout) {
    switch (layout) {
        case Layout::CONTIGUOUS: return "contiguous";
        case Layout::WRAPPED: return "wrapped";
        default: return "missing packet";
    }
}

// One frame of T in the ring, with what it holds: the device's values and the samples as stored.
template <typename T>
struct FrameUnderTest {
    // Samples per payload: 1024, 512 or 256 for samples of 1, 2 or 4 bytes.
    static constexpr size_t P = 1024 / sizeof(T);

    // The frame must fill whole packets, because the packet count is an integer division. 256
    // A-scans of 1000 16-bit samples make 256000 / 512 = 500 packets.
    FrameUnderTest(PacketRing& ring, Layout layout, bool big_endian_samples, int32_t ascan_length)
        : big_endian(big_endian_samples),
          length(ascan_length),
          packet_count(static_cast<uint32_t>(256 * static_cast<size_t>(ascan_length) / P)) {
        values.resize(256 * static_cast<size_t>(length));
        stored.resize(values.size());
        for (size_t s = 0; s < values.size(); ++s) {
            values[s] = DeviceValue<T>(s);
            stored[s] = big_endian ? Swapped(values[s]) : values[s];
        }
        // A wrapped frame turns round the ring just after its middle packet, inside an A-scan.
        first = layout == Layout::WRAPPED ? 10 * kRingSlots - packet_count / 2 - 1 : 10 * kRingSlots + 3;
        // Payload k starts at sample k * P. A wrapped frame of 500 packets starts at 20480 - 250 -
        // 1 = 20229, so its packets 0 to 250 fill the ring's last slots and packet 251 lands in
        // slot 0.
        ring.ReceiveRun(first, packet_count,
                        [&](uint32_t k, uint8_t* payload) { std::memcpy(payload, stored.data() + k * P, 1024); });
        if (layout == Layout::MISSING_PACKET) {
            missing = first + packet_count / 3;
            ring.Drop(missing);
        }
        frame = ring.Frame(Code(big_endian), 77, first, packet_count, length);
    }

    // DataTypeOf takes 0 for big-endian samples and 1 for little-endian ones.
    static uint32_t Code(bool big_endian) {
        const auto code = DataTypeOf<T>(big_endian ? 0 : 1);
        return static_cast<uint32_t>(*code);
    }

    // Sample s travels in packet first + s / P. With 500 packets of 512 samples the missing one is
    // number 166 of the frame, which covers samples 84992 to 85503.
    bool Missing(size_t s) const { return missing != 0 && first + static_cast<uint32_t>(s / P) == missing; }

    bool big_endian;
    int32_t length;
    uint32_t packet_count;
    uint32_t first = 0;
    // A packet number, with 0 for none; that works because the frames here start at far higher
    // numbers.
    uint32_t missing = 0;
    std::vector<T> values;
    std::vector<T> stored;
    std::unique_ptr<BaseFrame> frame;
};

struct RenderCase {
    // A-scans form the half-open range [from, to), so equal bounds mean an empty request; columns
    // are given as a start and a count.
    int32_t from, to, first_column, column_count;
};

// The plain per-sample loop the render must agree with, into an output of `type` that starts
// as `prior`. A copy into the frame's own sample size and byte order keeps the stored bytes;
// everything else works on the device's values, and a copy into a big-endian type stores
// them big-endian.
template <typename T, typename Out>
std::vector<Out> Reference(const FrameUnderTest<T>& f, int32_t mode, int32_t type, const RenderCase& c,
                           const RequestPrefs& request, std::vector<Out> prior) {
    // Output codes 1 to 4 are the big-endian types; the others are written in host order.
    const bool big_endian_out = type >= 1 && type <= 4;
    // Signedness does not matter here, since a cast between integer types of equal size keeps the
    // bits.
    const bool as_stored = sizeof(T) == sizeof(Out) && f.big_endian == big_endian_out;
    size_t j = 0;
    for (int32_t i = c.from; i < c.to; ++i) {
        for (int32_t col = c.first_column; col < c.first_column + c.column_count; ++col, ++j) {
            const size_t s = static_cast<size_t>(i) * static_cast<size_t>(f.length) + static_cast<size_t>(col);
            if (f.Missing(s)) {
                // A missing packet adds nothing to a sum, so accumulation leaves the earlier value
                // alone, while the other modes overwrite it with 0.
                if (mode != RENDER_ACCUMULATE) prior[j] = 0;
                continue;
            }
            if (mode == RENDER_COPY && as_stored) {
                prior[j] = static_cast<Out>(f.stored[s]);
            } else if (mode == RENDER_COPY) {
                // The cast comes before the swap, so narrowing keeps the low bits of the device's
                // value and not bytes of its swapped form.
                const auto value = static_cast<Out>(f.values[s]);
                prior[j] = big_endian_out ? Swapped(value) : value;
            } else if (mode == RENDER_ACCUMULATE) {
                // Adding as unsigned 64-bit numbers makes overflow wrap, and the final cast keeps
                // the low bits: 250 + 10 in an 8-bit output becomes 4.
                prior[j] = static_cast<Out>(static_cast<uint64_t>(static_cast<int64_t>(prior[j])) +
                                            static_cast<uint64_t>(static_cast<int64_t>(f.values[s])));
            } else {
                // The subtraction is done in 64 bits so that it cannot overflow. With offset 100
                // and shift 4, a value of 1000 gives 900 >> 4 = 56, 50 gives 0, and anything from
                // 4180 upwards gives 255.
                const int64_t d = static_cast<int64_t>(f.values[s]) - request.to8bit_offset;
                prior[j] = static_cast<Out>(d < 0 ? 0 : std::min<int64_t>(255, d >> request.to8bit_shift));
            }
        }
    }
    return prior;
}

template <typename T>
class TypedFrameTest : public ::testing::Test {};

using FrameSampleTypes = ::testing::Types<uint8_t, uint16_t, int16_t, uint32_t, int32_t>;
TYPED_TEST_SUITE(TypedFrameTest, FrameSampleTypes);

// Every mode into every output type, in each layout and byte order, for A-scans that share
// payloads (P / 2 samples) and that straddle them (1,000 samples), against the plain loop.
TYPED_TEST(TypedFrameTest, EveryModeAndOutputTypeMatchesThePlainLoop) {
    using T = TypeParam;
    constexpr int32_t P = 1024 / sizeof(T);
    PacketRing ring(kRingSlots);
    for (const int32_t length : {P / 2, 1000}) {
        // With P / 2 samples the first case covers the whole frame, including the missing packet
        // 42 with A-scans 84 and 85. A-scans 120 to 135 contain the point where a wrapped frame
        // turns, for both lengths. The last case is empty and must write nothing.
        const std::vector<RenderCase> cases = {
            length == P / 2 ? RenderCase{0, 256, 0, length} : RenderCase{100, 160, 0, length},
            {3, 9, 5, length - 8},
            {120, 136, length / 2, 7},
            {250, 256, length - 20, 20},
            {255, 256, 0, length},
            {10, 10, 0, length},
        };
        for (const bool big_endian : {false, true}) {
            if (big_endian && sizeof(T) == 1) continue;
            for (const Layout layout : {Layout::CONTIGUOUS, Layout::WRAPPED, Layout::MISSING_PACKET}) {
                // Each layout refills the same ring, so a frame is good only until the next one is
                // built; keeping it local to the loop body ensures that.
                const FrameUnderTest<T> f(ring, layout, big_endian, length);
                // A dropped packet leaves a gap in the data but not in the memory, so only
                // wrapping makes a frame non-contiguous.
                ASSERT_EQ(f.frame->contiguous, layout != Layout::WRAPPED);
                for (const RenderCase& c : cases) {
                    for (int32_t mode : {RENDER_COPY, RENDER_ACCUMULATE, RENDER_OFFSET_SHIFT}) {
                        for (int32_t type = 0; type <= 9; ++type) {
                            SCOPED_TRACE(std::string(Name(layout)) + (big_endian ? " big-endian" : "") + " length " +
                                         std::to_string(length) + " A-scans [" + std::to_string(c.from) + "," +
                                         std::to_string(c.to) + ") columns " + std::to_string(c.first_column) + "+" +
                                         std::to_string(c.column_count) + " mode " + std::to_string(mode) + " output " +
                                         std::to_string(type));
                            // The last two arguments are the 8-bit shift and offset; only the
                            // offset-and-shift mode of the reference uses them.
                            const RequestPrefs request = Window(c.first_column, c.column_count, 4, 100);
                            VisitSampleType(static_cast<uint32_t>(type), [&](auto element) {
                                using Out = decltype(element);
                                const size_t n = static_cast<size_t>(c.to - c.from) * c.column_count;
                                // Four extra elements follow the requested ones. They go through
                                // the reference unchanged, so the comparison over the whole vector
                                // also catches writes past the end.
                                std::vector<Out> out(n + 4);
                                // A varied, mostly non-zero start shows whether accumulation adds
                                // to what is there and whether the other modes replace it.
                                for (size_t j = 0; j < out.size(); ++j) out[j] = static_cast<Out>(j * 37 + 11);
                                const std::vector<Out> expected = Reference(f, mode, type, c, request, out);
                                void* end = f.frame->RenderAScans(mode, out.data(), type, c.from, c.to, request);
                                // The render returns the position after its last element, which
                                // for an empty range is the start of the output.
                                EXPECT_EQ(end, out.data() + n);
                                const auto diff = std::mismatch(out.begin(), out.end(), expected.begin());
                                EXPECT_EQ(diff.first - out.begin(), out.end() - out.begin()) << "first difference";
                            });
                        }
                    }
                }
            }
        }
    }
}

// Raw samples of one A-scan, packet by packet: stored bytes, zeros for a missing packet.
TYPED_TEST(TypedFrameTest, CopyAScanSamplesCopiesStoredBytes) {
    using T = TypeParam;
    PacketRing ring(kRingSlots);
    for (const Layout layout : {Layout::CONTIGUOUS, Layout::WRAPPED, Layout::MISSING_PACKET}) {
        SCOPED_TRACE(Name(layout));
        // Types wider than a byte are stored big-endian here, so a copy that converted to host
        // order would differ from the stored samples.
        const FrameUnderTest<T> f(ring, layout, sizeof(T) > 1, 1000);
        // A-scan 85 overlaps the missing packet for every sample size: with 16-bit samples its
        // first 504 samples are missing. A-scan 128 crosses the turn of a wrapped frame at sample
        // 512 for that size.
        for (const uint8_t ascan : {uint8_t{0}, uint8_t{85}, uint8_t{128}, uint8_t{255}}) {
            std::vector<T> out(1000 + 2, T{42});
            f.frame->CopyAScanSamples(out.data(), ascan, 990, 7);
            for (size_t c = 0; c < 990; ++c) {
                const size_t s = size_t{ascan} * 1000 + 7 + c;
                ASSERT_EQ(out[c], f.Missing(s) ? T{0} : f.stored[s]) << "A-scan " << int{ascan} << " sample " << c;
            }
            EXPECT_EQ(out[990], T{42});
        }
    }
}

TEST(TypedFrame, BigEndianFramesConvertTheDevicesValuesTo8Bits) {
    PacketRing ring(256);
    // Device value 0x0120 is sent as bytes 01 20; read in host order it would be 0x2001.
    ring.ReceiveRun(1, 128, [](uint32_t, uint8_t* payload) {
        for (size_t i = 0; i < 1024; i += 2) {
            payload[i] = 0x01;
            payload[i + 1] = 0x20;
        }
    });
    const auto frame = ring.Frame(DATA_U16_BE, 1, 1, 128, 256);
    uint8_t out[256];
    // 0x0120 >> 4 is 0x12. Read in the wrong order, 0x2001 >> 4 would be 512 and be capped at 255.
    frame->RenderAScans(RENDER_OFFSET_SHIFT, out, DATA_U8, 0, 1, Window(0, 256, 4, 0));
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[255], 0x12);
    uint8_t bytes[4];
    frame->RenderAScans(RENDER_COPY, bytes, DATA_U16_BE, 0, 1, Window(0, 2));
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x20);
}

class FrameSlots : public ::testing::Test {
protected:
    // An 8-bit frame of 256 A-scans of 512 samples (two per payload) in packets 200..327,
    // wrapping round the ring at packet 256; payload k holds the value k + 1.
    void SetUp() override {
        ring.ReceiveRun(200, 128,
                        [](uint32_t k, uint8_t* payload) { std::memset(payload, static_cast<int>(k + 1), 1024); });
        frame = ring.Frame(DATA_U8, 5, 200, 128, 512);
        ASSERT_FALSE(frame->contiguous);
    }

    PacketRing ring{256};
    std::unique_ptr<BaseFrame> frame;
};

// A newer packet in a slot of the frame is noticed; what was rendered before it stays.
TEST_F(FrameSlots, AReusedSlotFailsWithItsPacketNumber) {
    std::vector<uint8_t> newer(1024, 0xEE);
    // Packet 466 falls into the slot of packet 210, as 466 - 256 = 210.
    ring.Receive(210 + 256, newer.data());
    std::vector<uint8_t> out(256 * 512, 0);
    const ZoErrorMessage failure =
        Failure([&] { frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 0, 256, Window(0, 512)); });
    EXPECT_EQ(failure, ZoErrorMessage(DATA_NOT_IN_BUFFER, "packet 210"));
    // Packet 210 is the frame's payload 10, so payloads 0 to 9 were already written with the
    // values 1 to 10, and the first byte of payload 10 is still 0.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[10 * 1024 - 1], 10);
    EXPECT_EQ(out[10 * 1024], 0);

    // A-scans 20 and 21 share payload 10. The slot is checked even when no samples are asked for.
    EXPECT_EQ(Failure([&] { frame->CopyAScanSamples(out.data(), 20, 0, 0); }),
              ZoErrorMessage(DATA_NOT_IN_BUFFER, "packet 210"));
    EXPECT_EQ(Failure([&] { frame->CopyAScanSamples(out.data(), 20, 512, 0); }),
              ZoErrorMessage(DATA_NOT_IN_BUFFER, "packet 210"));
}

// The newest frame renders to its last sample while the slot after it still holds an older
// packet: the render never looks beyond the frame's own payloads.
TEST_F(FrameSlots, TheNewestFrameRendersBeforeThePacketAfterIt) {
    std::vector<uint8_t> older(1024, 0);
    // The frame's last packet, 327, sits in slot 71, so packet 72 fills the slot right behind it.
    ring.Receive(328 - 256, older.data());
    // Packet 250 carries A-scans 100 and 101, which are not rendered below, so the gap must not
    // disturb the others.
    ring.Drop(250);
    frame = ring.Frame(DATA_U8, 5, 200, 128, 512);
    std::vector<uint8_t> out(512);
    frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 255, 256, Window(0, 512));
    // A-scan 3 lies in the second half of the frame's second payload.
    frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 3, 4, Window(0, 512));
    EXPECT_EQ(out[0], 2);
    // The output still holds the 2 from A-scan 3, so finding 128 proves that this render wrote it.
    frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 255, 256, Window(0, 512));
    EXPECT_EQ(out[511], 128);
    frame->CopyAScanSamples(out.data(), 255, 512, 0);
    EXPECT_EQ(out[511], 128);
}

// Requests a render cannot carry out are refused before anything is written.
TEST_F(FrameSlots, RequestsOutsideTheFrameWriteNothing) {
    struct Case {
        const char* name;
        int32_t mode, type, from, to;
        RequestPrefs request;
        ZoErrorMessage expected;
    };
    const ZoErrorMessage unknown(UNKNOWN_ERROR);
    // Each case breaks one rule by the smallest step where it can: columns 500 + 13 end at 513 of
    // 512, and A-scan 257 is one past the end. An unknown mode is refused even when the range is
    // empty.
    const Case cases[] = {
        {"output type 10", RENDER_COPY, 10, 0, 1, Window(0, 512), unknown},
        {"output type -1", RENDER_COPY, -1, 0, 1, Window(0, 512), unknown},
        {"mode 3", 3, DATA_U8, 0, 1, Window(0, 512), unknown},
        {"mode 3 of no A-scans", 3, DATA_U8, 4, 4, Window(0, 512), unknown},
        {"shift 16", RENDER_OFFSET_SHIFT, DATA_U8, 0, 1, Window(0, 512, 16),
         ZOception::invalid_arguments("request preference to8bit_shift is invalid")},
        {"shift -1", RENDER_OFFSET_SHIFT, DATA_U8, 0, 1, Window(0, 512, -1),
         ZOception::invalid_arguments("request preference to8bit_shift is invalid")},
        {"A-scan -1", RENDER_COPY, DATA_U8, -1, 1, Window(0, 512),
         ZOception::invalid_arguments("A-scan range lies outside the frame")},
        {"A-scan 257", RENDER_COPY, DATA_U8, 255, 257, Window(0, 512),
         ZOception::invalid_arguments("A-scan range lies outside the frame")},
        {"column -1", RENDER_COPY, DATA_U8, 0, 1, Window(-1, 10),
         ZOception::invalid_arguments("request columns lie outside the frame")},
        {"columns past the A-scan", RENDER_COPY, DATA_U8, 0, 1, Window(500, 13),
         ZOception::invalid_arguments("request columns lie outside the frame")},
        {"downsample 4", RENDER_COPY, DATA_U8, 0, 1, Window(0, 512, 0, 0, 4),
         ZOception::invalid_arguments("request preference jpeg_downsample is invalid")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(1024, 0xCC);
        EXPECT_EQ(Failure([&] { frame->RenderAScans(c.mode, out.data(), c.type, c.from, c.to, c.request); }),
                  c.expected);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCC; }));
    }
    // A header that claims longer A-scans than the frame's packets carry.
    frame->ascan_length = 600;
    std::vector<uint8_t> out(600, 0xCC);
    // 256 A-scans of 600 bytes need 153600 bytes but the 128 packets hold 131072, and A-scan 255
    // would start at 153000. The range agrees with the header, so the error is incomplete data and
    // not a bad argument.
    EXPECT_EQ(Failure([&] { frame->RenderAScans(RENDER_COPY, out.data(), DATA_U8, 255, 256, Window(0, 600)); }).code,
              DATA_INCOMPLETE);
    EXPECT_EQ(Failure([&] { frame->CopyAScanSamples(out.data(), 255, 600, 0); }).code, DATA_INCOMPLETE);
    // Columns 595 to 604 pass even the claimed length of 600, so this is a bad argument although
    // A-scan 0 has data.
    EXPECT_EQ(Failure([&] { frame->CopyAScanSamples(out.data(), 0, 10, 595); }).code, INVALID_ARGUMENTS);
    EXPECT_EQ(out[0], 0xCC);
}

TEST(TypedFrame, MakeFrameChoosesTypeAndByteOrderByCode) {
    struct Expected {
        int32_t type, bytes;
    };
    // Indexed by the requested code. The reported type can differ from it: code 9 gives type 7,
    // and codes 10 to 12 give type 0.
    const Expected table[] = {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {4, 2}, {5, 2}, {6, 4},
                              {7, 4}, {8, 2}, {7, 4}, {0, 1}, {0, 1}, {0, 1}};
    PacketRing ring(64);
    for (uint32_t code = 0; code < std::size(table); ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        const auto frame = MakeFrame(ring.table, ring.Slot(0), code);
        EXPECT_EQ(frame->GetDataType(), table[code].type);
        EXPECT_EQ(frame->GetBytesPerSample(), table[code].bytes);
        EXPECT_EQ(frame->GetData(), ring.Slot(0));
        EXPECT_EQ(frame->ascans, 256);
        EXPECT_EQ(frame->ascan_length, 1024);
        EXPECT_FALSE(frame->contiguous);
    }
    auto frame = MakeFrame(ring.table, nullptr, DATA_I16_LE);
    frame->ascan_length = 2048;
    // 256 A-scans * 2048 samples * 2 bytes; the size comes from the header fields and needs no
    // data, whereas GetData fails without a slot.
    EXPECT_EQ(frame->GetByteSize(), 1048576);
    EXPECT_EQ(Failure([&] { frame->GetData(); }), ZoErrorMessage(DATA_INCOMPLETE));
    EXPECT_EQ(frame->PassThrough(&frame), &frame);
}

}  // namespace
}  // namespace zolvo
