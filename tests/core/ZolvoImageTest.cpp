/*
 * Checks images that are described as a run of A-scans from a start frame and index up to an end
 * frame and index, and are rendered from frames found in a table. The fixture fills packets with
 * values computed from position and column, publishes them as frames, and builds images over them.
 * Tests then compare the output of cropping, converting, averaging and copying with the same
 * formula, so a wrong frame, row or column shows up as a wrong value. Frames must be published
 * before an image over them is used, and JPEG frames also need the active codec set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/DataType.h"
#include "core/LookupTableList.h"
#include "core/SampleKernels.h"
#include "core/TurboJpegCodec.h"
#include "core/ZolvoImage.h"
#include "tests/core/JpegPictures.h"
#include "tests/core/PacketRing.h"

namespace zolvo {
namespace {

using test::Failure;
using test::JpegPictures;
using test::PacketRing;
using test::Window;

constexpr int32_t L = 64;  // samples per A-scan

// The device's value of sample c of the A-scan at position p (frame x 256 + index).
uint16_t Value(uint64_t p, int32_t c) { return static_cast<uint16_t>(p * 131 + static_cast<uint64_t>(c) * 7 + 3); }

// Numbers A-scans across frames, 256 to a frame. 64 bits hold the highest frame number without
// wrapping: frame 10, index 200 is 2,760.
uint64_t Position(uint32_t frame, int index) { return uint64_t{frame} * 256 + static_cast<uint64_t>(index); }

// Frames of L-sample A-scans in a ring of 16 frames' worth of packets, and the frame table
// they are published in.
class ZolvoImageTest : public ::testing::Test {
protected:
    void SetUp() override { frame_table.Resize(16); }

    // Frame `number` of DataType `code`, holding Value(position, c) in its type and byte order;
    // returns its first packet.
    uint32_t AddFrame(uint32_t number, uint32_t code = DATA_U16_LE) {
        const uint32_t first = next_packet;
        VisitSampleType(code, [&](auto sample) {
            using T = decltype(sample);
            // Samples in a 1,024-byte payload. For 16-bit types that is 512, so a frame of 256 x
            // 64 samples takes 32 packets; 8-bit frames take 16 and 32-bit frames 64.
            constexpr size_t P = 1024 / sizeof(T);
            const auto count = static_cast<uint32_t>(256 * L / P);
            ring.ReceiveRun(next_packet, count, [&](uint32_t k, uint8_t* payload) {
                T* out = reinterpret_cast<T*>(payload);
                for (size_t j = 0; j < P; ++j) {
                    // Index of the sample within the whole frame. With 16-bit data, packet 1
                    // begins at s = 512, which is A-scan 8, column 0.
                    const size_t s = k * P + j;
                    // The cast keeps the low bits that fit the type, so 8-bit frames hold the low
                    // byte of Value and signed 16-bit frames may hold negative numbers.
                    T v = static_cast<T>(Value(Position(number, static_cast<int>(s / L)), static_cast<int32_t>(s % L)));
                    // For big-endian types the bytes are turned round here, from the order of a
                    // little-endian host.
                    if (!IsLittleEndian(code)) {
                        uint8_t bytes[sizeof(T)];
                        std::memcpy(bytes, &v, sizeof(T));
                        std::reverse(bytes, bytes + sizeof(T));
                        std::memcpy(&v, bytes, sizeof(T));
                    }
                    out[j] = v;
                }
            });
            Publish(ring.Frame(code, number, next_packet, count, L));
            // Moves on only after the frame was built from its first packet, so consecutive frames
            // occupy consecutive packets.
            next_packet += count;
        });
        return first;
    }

    void Publish(std::shared_ptr<BaseFrame> frame) {
        // Read before the move below, which leaves the pointer empty.
        const uint32_t number = frame->number;
        frame_table.StoreFrame(std::move(frame));
        frame_table.ExchangeNewest(number);
    }

    ZolvoImage Image(uint32_t start_frame, uint8_t start_index, uint32_t end_frame, uint8_t end_index) const {
        ZolvoImage image(frame_table);
        image.start_frame = start_frame;
        image.start_index = start_index;
        image.end_frame = end_frame;
        image.end_index = end_index;
        // The end is exclusive: (10, 200) to (12, 50) gives 3,122 - 2,760 = 362. When the frame
        // counter wraps, the 64-bit difference is far off, but its low 32 bits are still the right
        // width.
        image.width = static_cast<int32_t>(Position(end_frame, end_index) - Position(start_frame, start_index));
        image.ascan_length = L;
        image.number = 9;
        return image;
    }

    // What an unconverted request of `ascans` A-scans from position p0 holds.
    static std::vector<uint16_t> Expected(uint64_t p0, int ascans, int32_t first_column = 0, int32_t columns = L) {
        std::vector<uint16_t> samples;
        // Positions run on across frame borders, so the run needs no splitting into frames.
        for (int a = 0; a < ascans; ++a)
            for (int32_t c = first_column; c < first_column + columns; ++c) samples.push_back(Value(p0 + a, c));
        return samples;
    }

    // Converts `image` unconverted (shift 0) into a fresh buffer with room for `room` samples
    // more than it needs, and returns what was written before the spare room.
    static std::vector<uint16_t> Rendered(const BaseImage& image, RequestPrefs request, size_t spare = 8) {
        // Relies on request.column_count being the real number of columns. For a request that left
        // it at 0, Crop has to have filled it in first.
        const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(request.column_count);
        std::vector<uint16_t> out(n + spare, 0xCCCC);
        // The room is given in bytes, two for each element, and includes the spare elements, so a
        // write past the needed part is allowed by size and has to be caught by the fill pattern.
        const auto result = image.Convert(out.data(), out.size() * 2, request, luts, 1);
        EXPECT_EQ(result->width, image.width);
        EXPECT_EQ(result->ascan_length, request.column_count);
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(),
                                [](uint16_t v) { return v == 0xCCCC; }));
        out.resize(n);
        return out;
    }

    // JPEG frames `first` to `last` of 1,024 x 256 pictures, through the process's codec while
    // the test runs; returns each picture as TurboJPEG decodes it at 1/2^downsample.
    std::vector<std::vector<uint8_t>> AddJpegFrames(uint32_t first, uint32_t last, int downsample) {
        SetActiveJpegCodec(codec);
        JpegPictures pictures;
        std::vector<std::vector<uint8_t>> decoded;
        for (uint32_t f = first; f <= last; ++f) {
            const auto jpeg = pictures.Compress(JpegPictures::Picture(1024, 256, static_cast<int>(f)), 1024, 256);
            decoded.push_back(pictures.Decompress(jpeg, 1024, 256, downsample));
            // Compressed pictures differ in length, so the number of packets is known only once
            // the stream has been received.
            const uint32_t count = ring.ReceiveStream(next_packet, jpeg);
            Publish(ring.JpegFrame(f, next_packet, count));
            next_packet += count;
        }
        return decoded;
    }
    // Runs after each test, whether or not it set the codec, so that no test starts with the codec
    // of an earlier one.
    void TearDown() override { SetActiveJpegCodec(nullptr); }

    std::shared_ptr<TurboJpegCodec> codec = std::make_shared<TurboJpegCodec>();
    // 512 packets, that is 16 frames of 32 packets for 16-bit data.
    PacketRing ring{512};
    // Declared after the ring, so it lets go of its frames before the ring is destroyed.
    NumberedTable<BaseFrame> frame_table;
    uint32_t next_packet = 1;
    // Static, so the tables are built once and shared by the tests of this fixture.
    static inline LookupTableList luts;
};

TEST_F(ZolvoImageTest, AnImageRendersThePiecesOfItsFramesInOrder) {
    for (uint32_t f = 10; f <= 12; ++f) AddFrame(f);
    const ZolvoImage image = Image(10, 200, 12, 50);
    // 56 A-scans of frame 10, all 256 of frame 11 and 50 of frame 12.
    ASSERT_EQ(image.width, 362);
    EXPECT_EQ(Rendered(image, Window(0, L)), Expected(Position(10, 200), 362));

    // Columns 5 to 24. Crop and Convert receive the same request object, as Crop may adjust it.
    RequestPrefs window = Window(5, 20);
    const auto cropped = image.Crop(window);
    EXPECT_EQ(Rendered(*cropped, window), Expected(Position(10, 200), 362, 5, 20));
}

TEST_F(ZolvoImageTest, FrameNumbersWrapRoundTheCounter) {
    for (const uint32_t f : {0xFFFFFFFFu, 0u, 1u}) AddFrame(f);
    const ZolvoImage image = Image(0xFFFFFFFFu, 100, 1, 50);
    ASSERT_EQ(image.width, 156 + 256 + 50);
    // Expected counts on past the wrap, so it sees frame 0 at position 2^40 rather than 0. Value
    // keeps 16 bits, and 2^40 x 131 is a multiple of 65,536, so both positions give the same
    // samples.
    EXPECT_EQ(Rendered(image, Window(0, L)), Expected(Position(0xFFFFFFFFu, 100), image.width));
}

TEST_F(ZolvoImageTest, AnEndIndexOf0RendersNothingOfTheEndFrameButNeedsIt) {
    for (uint32_t f = 10; f <= 11; ++f) AddFrame(f);
    const ZolvoImage image = Image(10, 200, 11, 0);
    // The 56 A-scans from index 200 to 255, all of them in frame 10.
    EXPECT_EQ(Rendered(image, Window(0, L)), Expected(Position(10, 200), 56));
    // Frame 11 contributes no A-scan, yet conversion must fail once it has left the table.
    frame_table.EraseFrame(11);
    std::vector<uint16_t> out(56 * L);
    EXPECT_EQ(Failure([&] { image.Convert(out.data(), out.size() * 2, Window(0, L), luts, 1); }),
              ZoErrorMessage(DATA_NOT_IN_BUFFER, "frame 11/11"));
}

TEST_F(ZolvoImageTest, CropsNameTheirFirstAndLastAScans) {
    for (uint32_t f = 7; f <= 9; ++f) AddFrame(f);

    const auto frame_mode = ZolvoImage::OverFrame(frame_table, *frame_table.FindFrame(7));
    // A column or row count of 0 asks for everything from the first one on; Crop writes the real
    // column count back.
    RequestPrefs rows = Window(0, 0);
    rows.first_row = 10;
    rows.row_count = 100;
    const auto cropped = frame_mode->Crop(rows);
    const auto& c = static_cast<const ZolvoImage&>(*cropped);
    EXPECT_EQ(c.start_index, 10);
    // One past the last A-scan: rows 10 to 109 are 100 A-scans.
    EXPECT_EQ(c.end_index, 110);
    EXPECT_EQ(c.width, 100);
    EXPECT_EQ(Rendered(c, rows), Expected(Position(7, 10), 100));

    RequestPrefs later = Window(0, 0);
    // 300 = 256 + 44, so the crop starts in frame 8 at index 44. Of the 512 A-scans, 212 remain up
    // to frame 9, index 0.
    later.first_row = 300;
    const auto moved = Image(7, 0, 9, 0).Crop(later);
    EXPECT_EQ(static_cast<const ZolvoImage&>(*moved).start_frame, 8u);
    EXPECT_EQ(static_cast<const ZolvoImage&>(*moved).start_index, 44);
    EXPECT_EQ(Rendered(*moved, later), Expected(Position(8, 44), 212));

    ASSERT_TRUE(frame_mode->contiguous);
    RequestPrefs five = Window(0, 0);
    five.first_row = 5;
    const auto shifted = frame_mode->Crop(five);
    // A contiguous image has a data pointer of its own, which the crop must move along with the
    // start index: 5 A-scans x 64 samples x 2 bytes = 640 bytes.
    EXPECT_EQ(static_cast<const ZolvoImage&>(*shifted).data, static_cast<uint8_t*>(frame_mode->data) + 2 * L * 5);
}

// The frame-mode image covers its frame whole, also when that frame is number 0.
TEST_F(ZolvoImageTest, TheFrameModeImageOfFrame0RendersAll256AScans) {
    AddFrame(0);
    const auto image = ZolvoImage::OverFrame(frame_table, *frame_table.FindFrame(0));
    // The value equals the number of the frame itself here, and that must not shorten the image.
    EXPECT_EQ(image->forced_trigger_frame, 0);
    EXPECT_EQ(Rendered(*image, Window(0, L)), Expected(Position(0, 0), 256));
    RequestPrefs to_the_end = Window(0, L);
    to_the_end.first_row = 200;
    const auto tail = image->Crop(to_the_end);
    // Rows 200 to 255, which are 56 A-scans.
    EXPECT_EQ(Rendered(*tail, to_the_end), Expected(Position(0, 200), 56));
}

// A force-triggered image renders as many A-scans as it reports.
TEST_F(ZolvoImageTest, AForceTriggeredImageRendersItsWholeRun) {
    for (uint32_t f = 10; f <= 13; ++f) AddFrame(f);
    ZolvoImage image = Image(10, 200, 13, 10);
    // The same number as the end frame, which still counts only up to its end index: 56 + 256 +
    // 256 + 10 = 578 A-scans.
    image.forced_trigger_frame = 13;
    ASSERT_EQ(image.width, 3 * 256 - 200 + 10);
    EXPECT_EQ(Rendered(image, Window(0, L)), Expected(Position(10, 200), image.width));
}

TEST_F(ZolvoImageTest, ConvertShiftsTo8BitsOrCopiesInTheImagesOwnType) {
    AddFrame(3);
    const uint32_t big_endian_first = AddFrame(4, DATA_U16_BE);
    const ZolvoImage image = Image(3, 0, 3, 100);

    // Four bytes more than the 100 x 20 output, to show a write past the end.
    std::vector<uint8_t> out(100 * 20 + 4, 0xCC);
    const auto converted = image.Convert(out.data(), out.size(), Window(10, 20, 4, 100), luts, 1);
    EXPECT_EQ(converted->GetDataType(), DATA_U8);
    EXPECT_EQ(converted->width, 100);
    EXPECT_EQ(converted->ascan_length, 20);
    const std::vector<uint16_t> samples = Expected(Position(3, 0), 100, 10, 20);
    std::vector<uint8_t> expected(samples.size());
    // The expected bytes come from ShiftTo8Bit run over the formula's samples, so the test states
    // no rounding rule of its own; it checks that the right rows and columns were taken.
    ShiftTo8Bit(samples.data(), samples.size(), 1, 100, 4, expected.data());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(out[2000], 0xCC);

    // Shift 0: the stored bytes, in their order.
    const ZolvoImage big_endian = Image(4, 0, 4, 100);
    std::vector<uint8_t> bytes(100 * L * 2);
    const auto copied = big_endian.Convert(bytes.data(), bytes.size(), Window(0, L, 0), luts, 1);
    EXPECT_EQ(copied->GetDataType(), DATA_U16_BE);
    // 100 A-scans are 12,800 bytes, or twelve and a half payloads, so this comparison needs the
    // ring's slots to lie end to end in memory.
    EXPECT_EQ(std::memcmp(bytes.data(), ring.Slot(big_endian_first), bytes.size()), 0);

    // The table shifts map each sample's value (big-endian here) through the buffer's tables:
    // table 1 gives the high byte, table 2 its complement.
    const uint8_t* stored = ring.Slot(big_endian_first);
    for (const int16_t shift : {-1, -2}) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        std::vector<uint8_t> mapped(100 * L + 1, 0xCC);
        // The size passed leaves out the last byte of the buffer, which must keep its fill value.
        const auto converted_by_table = big_endian.Convert(mapped.data(), 100 * L, Window(0, L, shift), luts, 1);
        EXPECT_EQ(converted_by_table->GetDataType(), DATA_U8);
        for (size_t i = 0; i < size_t{100} * L; ++i) {
            // Big-endian samples store the high byte first, at even offsets.
            const uint8_t high = stored[2 * i];
            ASSERT_EQ(mapped[i], shift == -1 ? high : 255 - high) << i;
        }
        EXPECT_EQ(mapped[100 * L], 0xCC);
        // One byte less than the 6,400 needed must be refused.
        EXPECT_EQ(Failure([&] { big_endian.Convert(mapped.data(), 100 * L - 1, Window(0, L, shift), luts, 1); }),
                  ZOception::insufficient_allocation());
    }
    // Neither is accepted: a shift by 16 would leave nothing of a 16-bit sample, and -3 would name
    // a table beyond the two used above.
    for (const int16_t shift : {16, -3}) {
        EXPECT_EQ(Failure([&] { image.Convert(out.data(), out.size(), Window(0, L, shift), luts, 1); }),
                  ZOception::invalid_arguments("request preference to8bit_shift is invalid"));
    }
}

TEST_F(ZolvoImageTest, AveragingWidensAndAddsLittleEndianDataOfUpTo16Bits) {
    struct Case {
        uint32_t code;
        uint32_t accumulator;  // 0: refused
    };
    // Sums go into a type twice as wide with the same signedness. Big-endian and 32-bit data are
    // refused.
    const Case cases[] = {{DATA_U8, DATA_U16_LE}, {DATA_U16_LE, DATA_U32_LE}, {DATA_I16_LE, DATA_I32_LE},
                          {DATA_U16_BE, 0},       {DATA_U32_LE, 0},           {DATA_I32_LE, 0}};
    uint32_t number = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE("DataType " + std::to_string(c.code));
        AddFrame(number, c.code);
        const ZolvoImage image = Image(number, 0, number, 50);
        // Room for 50 x 16 sums of the widest kind, 4 bytes, plus 16 bytes to show an overrun.
        std::vector<uint8_t> accumulator(50 * 16 * 4 + 16, 0xCC);
        const RequestPrefs window = Window(8, 16);
        if (c.accumulator == 0) {
            EXPECT_EQ(Failure([&] { image.BeginAverage(accumulator.data(), accumulator.size(), window); }),
                      ZoErrorMessage(DATA_TYPE_NOT_SUPPORTED, "Image averaging is not supported for this data type."));
            // Accumulate refuses the type by itself, with its own wording, without relying on an
            // earlier BeginAverage.
            EXPECT_EQ(Failure([&] { image.Accumulate(accumulator.data(), accumulator.size(), window); }),
                      ZOception::data_type_not_supported("Averaging is not supported for this data type."));
        } else {
            // 1,600 bytes for 8-bit data, whose sums take 2 bytes, and 3,200 for 16-bit data.
            const size_t bytes = 50 * 16 * RenderElementBytes(static_cast<int32_t>(c.accumulator));
            EXPECT_EQ(Failure([&] { image.BeginAverage(accumulator.data(), bytes - 1, window); }),
                      ZOception::insufficient_allocation());
            EXPECT_EQ(Failure([&] { image.Accumulate(accumulator.data(), bytes - 1, window); }),
                      ZOception::insufficient_allocation());
            // Both refused calls must leave the buffer untouched.
            EXPECT_EQ(accumulator[0], 0xCC);
            // Overwrites the buffer with the image's own samples; had it added to the fill
            // pattern, the sums below would be wrong.
            const auto average = image.BeginAverage(accumulator.data(), bytes, window);
            EXPECT_EQ(average->GetDataType(), c.accumulator);
            EXPECT_EQ(average->width, 50);
            EXPECT_EQ(average->ascan_length, 16);
            image.Accumulate(accumulator.data(), bytes, window);
            VisitSampleType(c.code, [&](auto sample) {
                using T = decltype(sample);
                const std::vector<uint16_t> values = Expected(Position(number, 0), 50, 8, 16);
                for (size_t j = 0; j < values.size(); ++j) {
                    // BeginAverage stored each sample once and Accumulate added it again. The cast
                    // to T repeats what AddFrame stored: an 8-bit 200 gives 400, and a signed
                    // -32,768 gives -65,536, which needs the wider type.
                    const int64_t twice = 2 * int64_t{static_cast<T>(values[j])};
                    int64_t got = 0;
                    if (sizeof(T) == 1)
                        got = reinterpret_cast<const uint16_t*>(accumulator.data())[j];
                    else if (std::is_signed_v<T>)
                        got = reinterpret_cast<const int32_t*>(accumulator.data())[j];
                    else
                        got = reinterpret_cast<const uint32_t*>(accumulator.data())[j];
                    ASSERT_EQ(got, twice) << "sample " << j;
                }
            });
            EXPECT_EQ(accumulator[bytes], 0xCC);
        }
        // Each case gets a frame number of its own, so its image cannot pick up the frame of
        // another type.
        ++number;
    }
}

TEST_F(ZolvoImageTest, CopyAScanReadsThroughTheFrameThatHoldsIt) {
    for (uint32_t f = 4; f <= 6; ++f) AddFrame(f);
    const ZolvoImage image = Image(4, 100, 6, 100);
    std::vector<uint16_t> out(32, 0);
    // A-scan 300 counts from index 100 of frame 4: 100 + 300 = 256 + 144, so it is index 144 of
    // frame 5. The call copies 30 samples from column 10 on, columns 10 to 39.
    image.CopyAScan(out.data(), 300, 30, 10);
    EXPECT_EQ(out[0], Value(Position(5, 144), 10));
    EXPECT_EQ(out[29], Value(Position(5, 144), 39));
    EXPECT_EQ(out[30], 0);
    // The image is 512 A-scans wide, so 512 is the first number out of range.
    EXPECT_EQ(Failure([&] { image.CopyAScan(out.data(), 512, 1, 0); }).code, INVALID_ARGUMENTS);
}

TEST_F(ZolvoImageTest, TheStartFrameAnswersForTheImageUntilItLeavesTheTable) {
    // The two frames differ in type, so the answers below show that the start frame was asked and
    // not the end frame.
    AddFrame(3, DATA_I16_LE);
    AddFrame(4);
    ZolvoImage image = Image(3, 10, 4, 0);
    EXPECT_EQ(image.GetDataType(), DATA_I16_LE);
    EXPECT_EQ(image.GetBytesPerSample(), 2u);
    EXPECT_FALSE(image.IsCompressed());
    // The image spans frames and has no single block of memory to point to.
    EXPECT_EQ(Failure([&] { image.GetData(); }), ZoErrorMessage(DATA_INCOMPLETE));
    EXPECT_EQ(Failure([&] { image.ExtractCutPlane(nullptr, 0, 1, 0); }), ZOception::capability_not_supported());
    uint16_t memory[4];
    // The clone takes over type and A-scan length from the image and uses the caller's memory as
    // its data.
    const auto clone = image.CloneWithData(memory);
    EXPECT_EQ(clone->GetDataType(), DATA_I16_LE);
    EXPECT_EQ(clone->ascan_length, L);
    EXPECT_EQ(clone->GetData(), memory);

    // Even questions about the type now fail, because the image looks its start frame up in the
    // table each time.
    frame_table.EraseFrame(3);
    const ZoErrorMessage gone(DATA_NOT_IN_BUFFER, "frame 3/4");
    EXPECT_EQ(Failure([&] { image.GetDataType(); }), gone);
    EXPECT_EQ(Failure([&] { image.IsCompressed(); }), gone);
    RequestPrefs request = Window(0, 0);
    EXPECT_EQ(Failure([&] { image.Crop(request); }), gone);
}

// A JPEG image decoded at half size yields exactly (width >> 1) A-scans, also when its pieces
// round up to one more.
TEST_F(ZolvoImageTest, AHalfSizeJpegImageIsExactlyAsWideAsItReports) {
    const std::vector<std::vector<uint8_t>> halves = AddJpegFrames(10, 11, 1);
    ZolvoImage image = Image(10, 0, 11, 3);
    // Image() assumes 64-sample A-scans, but these pictures have 1,024.
    image.ascan_length = 1024;
    ASSERT_TRUE(image.IsCompressed());
    RequestPrefs request = Window(0, 0, 0, 0, 1);
    const auto cropped = image.Crop(request);
    ASSERT_EQ(request.jpeg_downsample, 1);
    // Cropping still counts full-size A-scans, 256 + 3; the halving comes with the conversion.
    ASSERT_EQ(cropped->width, 259);

    // One A-scan of 512 samples more than the 129 that are due, so an extra one from rounding
    // would show.
    std::vector<uint8_t> out(129 * 512 + 512, 0xCC);
    const auto result = cropped->Convert(out.data(), 129 * 512, request, luts, 1);
    // 259 >> 1 = 129. Taken apart, the pieces would give 128 and, with 3 halved and rounded up, 2,
    // which is one A-scan too many.
    EXPECT_EQ(result->width, 129);
    EXPECT_EQ(result->ascan_length, 512);
    EXPECT_TRUE(std::equal(halves[0].begin(), halves[0].end(), out.begin()));
    // Only the first half-size A-scan of frame 11 belongs to the result, straight after the 128 of
    // frame 10.
    EXPECT_TRUE(std::equal(halves[1].begin(), halves[1].begin() + 512, out.begin() + 128 * 512));
    EXPECT_TRUE(std::all_of(out.begin() + 129 * 512, out.end(), [](uint8_t b) { return b == 0xCC; }));
}

// A JPEG image keeps the request's jpeg_downsample (other images clear it), so every conversion
// refuses one beyond 1/8 before it sizes or writes anything, the 16-to-8-bit tables included.
TEST_F(ZolvoImageTest, AJpegImageRefusesADownsampleBeyondAnEighthOnEveryConversion) {
    AddJpegFrames(10, 11, 0);
    ZolvoImage image = Image(10, 0, 11, 3);
    image.ascan_length = 1024;
    // The shifts cover the plain copy, the bit shift and both tables. Downsample 4 is the first
    // value past 1/8, which is 3; 200 and 255 exceed the width of a 32-bit integer, so they could
    // not even be used as a shift count when sizing.
    for (const int16_t shift : {0, 4, -1, -2})
        for (const uint8_t downsample : {4, 31, 200, 255}) {
            SCOPED_TRACE("shift " + std::to_string(shift) + ", downsample " + std::to_string(downsample));
            RequestPrefs request = Window(0, 0, shift, 0, downsample);
            const auto cropped = image.Crop(request);
            // Crop passes the value on unchanged, so the refusal has to come from Convert.
            ASSERT_EQ(request.jpeg_downsample, downsample);
            // Large enough for the full-size picture, so the refusal cannot be due to a lack of
            // room.
            std::vector<uint8_t> out(259 * 1024, 0xCC);
            EXPECT_EQ(Failure([&] { cropped->Convert(out.data(), out.size(), request, luts, 1); }),
                      ZoErrorMessage(INVALID_ARGUMENTS, "request preference jpeg_downsample is invalid"));
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCC; }));
        }
}

}  // namespace
}  // namespace zolvo
