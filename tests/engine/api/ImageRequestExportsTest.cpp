// Image information and image requests through the exports, checked against the samples the
// software board sent: conversions, crops, the stale rule, frame mode and the display modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/engine/api/SessionFeed.h"

namespace zolvo::exports_test {
namespace {

constexpr uint32_t kWidth = 300;
constexpr uint32_t kLength = 512;
// 300 * 512 * 2 = 307,200 bytes. Requests are given this much room even when their output is
// smaller.
constexpr uint32_t kImageBytes = kWidth * kLength * 2;

// Images 1 to 3 of 300 A-scans of 512 little-endian 16-bit samples in an 8 MiB session.
class ImageRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Four deliveries make three finished images, as the newest number stays one behind. gtest
        // builds a new fixture for each test, so loaded tables and the record of the last request
        // never carry over.
        for (int i = 0; i < 4; ++i) fed.DeliverImage(stream);
        ASSERT_EQ(fed.NewestImage(), 3u);
    }
    // Returned as a signed 64-bit value so that the tests can subtract an offset below zero or add
    // up several 16-bit samples without wrapping.
    int64_t Sent(uint32_t image, uint32_t ascan, uint32_t sample) const { return stream.Sample(image, ascan, sample); }
    // The size passed to the export is the vector's own, so a test sets the allocation it claims
    // by sizing `out`.
    int32_t Request(uint32_t number, const ::RequestPrefs& prefs, std::vector<uint8_t>& out, ImageInfo& info) {
        return zoRequestImage(fed.handle, number, prefs, static_cast<uint32_t>(out.size()), out.data(), &info);
    }
    int32_t Info(uint32_t number, ImageInfo& info) { return zoGetImageInfo(fed.handle, number, &info); }

    sim::DaqStream stream{SmallStream(kWidth)};
    FedSession fed{8.0f};
};

TEST(ImageInfoExports, BeforeAnyImageTheBufferSaysSo) {
    FedSession fed(1.0f);
    ImageInfo info{};
    // Number 0 asks for the newest image, and with nothing delivered there is none.
    EXPECT_EQ(zoGetImageInfo(fed.handle, 0, &info), DATA_NOT_IN_BUFFER);
    EXPECT_EQ(ErrorString(DATA_NOT_IN_BUFFER),
              "Requested data not in buffer. (No images captured during this session.)");
}

TEST_F(ImageRequestTest, InfoDescribesTheImageAndNumbersAboveTheNewestAreRefused) {
    ImageInfo info{};
    ASSERT_EQ(Info(0, info), NO_ERROR);
    EXPECT_EQ(info.image_number, 3u);
    EXPECT_EQ(info.height, kLength);
    EXPECT_EQ(info.width, kWidth);
    // The size of the unconverted source image: 300 A-scans of 512 two-byte samples, 307,200
    // bytes.
    EXPECT_EQ(info.data_bytes, kImageBytes);
    EXPECT_EQ(info.data_type, uint32_t{DATA_U16_LE});
    EXPECT_EQ(info.force_triggered, 0);
    EXPECT_EQ(info.last_packet_header.packet_number, fed.Buffer().GetImage(3)->last_packet_header.packet_number);
    // Image 3 is the newest, so 4 is refused with a detail of its own, not answered with the
    // newest.
    EXPECT_EQ(Info(4, info), DATA_NOT_IN_BUFFER);
    EXPECT_EQ(LastDetail(), "Image has not been acquired.");

    uint32_t number = 0, height = 0, width = 0, type = 0, bytes = 0;
    // The flags start at 9 so that the zeros expected below must have been written by the call.
    uint8_t forced = 9, too_fast = 9;
    // A negative number means the newest image here, whatever its size: -7 gives image 3, not an
    // image counted back from the end.
    ASSERT_EQ(zoGetImageInfoAdv(fed.handle, -7, &number, &height, &width, &type, &bytes, &forced, &too_fast), NO_ERROR);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(bytes, kImageBytes);
    EXPECT_EQ(forced, 0);
    EXPECT_EQ(too_fast, 0);
    // Past the 32-bit counter is no image, not the image of the low bits.
    EXPECT_EQ(zoGetImageInfoAdv(fed.handle, (int64_t{1} << 32) + 2, &number, &height, &width, &type, &bytes, &forced,
                                &too_fast),
              DATA_NOT_IN_BUFFER);
}

TEST_F(ImageRequestTest, InfoOfWhatWasJustHandedOutIsStaleUntilANewerImageArrives) {
    std::vector<uint8_t> out(kImageBytes);
    ImageInfo info{};
    // Hands out image 3 and records that number. Information that resolves to the recorded number
    // then comes with the stale warning.
    ASSERT_EQ(Request(0, HostRequest(), out, info), NO_ERROR);
    ImageInfo described{};
    EXPECT_EQ(Info(0, described), DATA_STALE);
    EXPECT_EQ(described.image_number, 3u);  // filled all the same
    EXPECT_EQ(ErrorString(DATA_STALE), "Warning: this data was returned in the last request.");
    uint32_t number = 0, height = 0, width = 0, type = 0, bytes = 0;
    uint8_t forced = 0, too_fast = 0;
    EXPECT_EQ(zoGetImageInfoAdv(fed.handle, -1, &number, &height, &width, &type, &bytes, &forced, &too_fast),
              DATA_STALE);
    EXPECT_EQ(number, 3u);
    // Image 2 is older but was not the one handed out last, so it is not stale: the rule compares
    // numbers, not age.
    EXPECT_EQ(Info(2, described), NO_ERROR);

    // A failed request leaves the record as it was.
    std::vector<uint8_t> short_buffer(kImageBytes - 1);
    // One byte short, so the request for image 2 fails. Had it been recorded, 2 would be stale
    // below and 3 would not.
    EXPECT_EQ(Request(2, HostRequest(), short_buffer, info), INSUFFICIENT_ALLOCATION);
    EXPECT_EQ(Info(3, described), DATA_STALE);
    EXPECT_EQ(Info(2, described), NO_ERROR);

    // The fifth delivery makes image 4 the newest. Number 0 now resolves to 4 while the record
    // still says 3, so the warning goes away.
    fed.DeliverImage(stream);
    EXPECT_EQ(Info(0, described), NO_ERROR);
    EXPECT_EQ(described.image_number, 4u);
}

TEST_F(ImageRequestTest, RawShiftedAndCroppedRequestsHoldTheSentSamples) {
    std::vector<uint8_t> out(kImageBytes);
    ImageInfo info{};
    ASSERT_EQ(Request(2, HostRequest(), out, info), NO_ERROR);
    EXPECT_EQ(info.data_type, uint32_t{DATA_U16_LE});
    // The samples of an A-scan are contiguous, so sample s of A-scan a is at a * 512 + s. The
    // strides of 37 and 13 check a sparse grid.
    for (uint32_t a = 0; a < kWidth; a += 37)
        for (uint32_t s = 0; s < kLength; s += 13)
            ASSERT_EQ(U16At(out, a * kLength + s), Sent(2, a, s)) << a << "," << s;

    ::RequestPrefs shifted = HostRequest(4);
    shifted.to8bit_offset = 100;
    ASSERT_EQ(Request(2, shifted, out, info), NO_ERROR);
    EXPECT_EQ(info.data_type, uint32_t{DATA_U8});
    EXPECT_EQ(info.data_bytes, kWidth * kLength);
    for (uint32_t a = 0; a < kWidth; a += 37)
        for (uint32_t s = 0; s < kLength; s += 13) {
            // The offset is subtracted first, then the shift applied, then the result limited to a
            // byte. With offset 100 and shift 4, 1700 gives 1600 >> 4 = 100, 4196 gives 256 and is
            // held at 255, and 50 gives a negative value and is held at 0.
            const int64_t expected = std::clamp<int64_t>((Sent(2, a, s) - 100) >> 4, 0, 255);
            ASSERT_EQ(out[a * kLength + s], expected) << a << "," << s;
        }

    ::RequestPrefs crop = HostRequest();
    // In a crop, rows count A-scans and columns count samples. Fifty rows therefore come back as a
    // width of 50, and a hundred columns as a height of 100.
    crop.first_row = 10;
    crop.row_count = 50;
    crop.first_column = 20;
    crop.column_count = 100;
    // Fills the buffer with a known byte, since the earlier requests left samples in it that would
    // hide a write past the crop.
    std::fill(out.begin(), out.end(), 0xCD);
    ASSERT_EQ(Request(1, crop, out, info), NO_ERROR);
    EXPECT_EQ(info.width, 50u);
    EXPECT_EQ(info.height, 100u);
    EXPECT_EQ(info.data_bytes, 50u * 100 * 2);
    // The output is packed to the crop, 100 samples per A-scan instead of 512: a = 2, s = 7 is
    // output sample 207 and comes from A-scan 12, sample 27.
    for (uint32_t a = 0; a < 50; ++a)
        for (uint32_t s = 0; s < 100; s += 7) ASSERT_EQ(U16At(out, a * 100 + s), Sent(1, 10 + a, 20 + s));
    // The crop takes 50 * 100 * 2 = 10,000 bytes, so index 10,000 is the first byte that must stay
    // untouched.
    EXPECT_EQ(out[50 * 100 * 2], 0xCD);  // nothing past the crop
}

TEST_F(ImageRequestTest, AveragedRequestsAndLoadedTablesUseTheEarlierImages) {
    std::vector<uint8_t> out(kImageBytes);
    ImageInfo info{};
    // Averages image 3 with the two before it, which uses all the images the fixture has. The
    // division drops the remainder: 10, 10 and 12 give 32 / 3 = 10.
    ASSERT_EQ(Request(3, HostRequest(0, 3), out, info), NO_ERROR);
    for (uint32_t a = 0; a < kWidth; a += 29)
        for (uint32_t s = 0; s < kLength; s += 11)
            ASSERT_EQ(U16At(out, a * kLength + s), (Sent(3, a, s) + Sent(2, a, s) + Sent(1, a, s)) / 3);

    std::vector<uint8_t> table(65536);
    // A pattern that cannot be mistaken for a plain high byte: entry 100 is 1307 >> 3 = 163, and
    // entry 300 is 488, cut to 232 by the cast.
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>((i * 13 + 7) >> 3);
    // A table needs an entry for each 16-bit value, 65,536 in all. Table 2 is the one a shift of
    // -2 selects.
    ASSERT_EQ(zoLoad16to8LUT(fed.handle, 2, table.data()), NO_ERROR);
    ASSERT_EQ(Request(3, HostRequest(-2, 2), out, info), NO_ERROR);
    EXPECT_EQ(info.data_type, uint32_t{DATA_U8});
    // The average is taken at 16 bits and then looked up; converting each image before averaging
    // would give other values.
    for (uint32_t a = 0; a < kWidth; a += 29)
        for (uint32_t s = 0; s < kLength; s += 11)
            ASSERT_EQ(out[a * kLength + s], table[static_cast<size_t>((Sent(3, a, s) + Sent(2, a, s)) / 2)]);
    // Table 1 is still the default: the high byte.
    ASSERT_EQ(Request(3, HostRequest(-1, 2), out, info), NO_ERROR);
    // Loading table 2 must leave table 1 alone. Index 7 is sample 7 of A-scan 0; an average of
    // 0x1234 would give 0x12.
    EXPECT_EQ(out[7], static_cast<uint8_t>(((Sent(3, 0, 7) + Sent(2, 0, 7)) / 2) >> 8));
}

TEST_F(ImageRequestTest, ASingleImageConvertsThroughTheLoadedTables) {
    std::vector<uint8_t> table(65536);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>((i * 29 + 3) >> 4);
    // Loads the other table than the averaging test does, and the request below averages nothing,
    // so the lookup is also checked on samples taken straight from one image.
    ASSERT_EQ(zoLoad16to8LUT(fed.handle, 1, table.data()), NO_ERROR);
    std::vector<uint8_t> out(kImageBytes, 0xCD);
    ImageInfo info{};
    ASSERT_EQ(Request(2, HostRequest(-1), out, info), NO_ERROR);
    EXPECT_EQ(info.data_type, uint32_t{DATA_U8});
    EXPECT_EQ(info.data_bytes, kWidth * kLength);
    for (uint32_t a = 0; a < kWidth; a += 31)
        for (uint32_t s = 0; s < kLength; s += 17)
            ASSERT_EQ(out[a * kLength + s], table[static_cast<size_t>(Sent(2, a, s))]) << a << "," << s;
    EXPECT_EQ(out[kWidth * kLength], 0xCD);  // 8-bit output: nothing written past it
    // Table 2 is still the default: 255 minus the high byte.
    ASSERT_EQ(Request(2, HostRequest(-2), out, info), NO_ERROR);
    // Proves that loading table 1 did not touch table 2. A sample of 0x1234 has the high byte 18
    // and gives 255 - 18 = 237.
    EXPECT_EQ(out[5], static_cast<uint8_t>(255 - (Sent(2, 0, 5) >> 8)));
}

TEST_F(ImageRequestTest, ShiftsOutsideTheTablesAndTheFifteenBitsAreRefusedOnEveryRequest) {
    std::vector<uint8_t> out(kImageBytes);
    ImageInfo info{};
    ::PacketHeader header{};
    uint32_t height = 0, width = 0, type = 0;
    uint8_t forced = 0, too_fast = 0;
    // Valid shifts run from -2, the second table, to 15. The cases are the nearest value outside
    // at either end and the lowest int16_t, whose negation does not fit the type.
    for (int16_t shift : {int16_t{16}, int16_t{-3}, int16_t{INT16_MIN}}) {
        SCOPED_TRACE(shift);
        ::RequestPrefs prefs = HostRequest(shift);
        EXPECT_EQ(Request(1, prefs, out, info), INVALID_ARGUMENTS);
        EXPECT_EQ(LastDetail(), "request preference to8bit_shift is invalid");
        EXPECT_EQ(zoRequestImageAdv(fed.handle, 1, out.data(), &header, &height, &width, &type,
                                    static_cast<uint32_t>(out.size()), prefs, &forced, &too_fast),
                  INVALID_ARGUMENTS);
        // The display path converts nothing, and still refuses.
        prefs.request_mode = ZO_REQUEST_DISPLAY_ONLY;
        // The session has no display, yet the answer is INVALID_ARGUMENTS and not
        // DISPLAY_NOT_SETUP, so the preferences are checked before the display. The cut plane
        // request below uses the same preferences and is refused in the same way.
        EXPECT_EQ(Request(1, prefs, out, info), INVALID_ARGUMENTS);
        EXPECT_EQ(zoRequestCutPlane(fed.handle, 0, ZO_CUT_PLANE_IMAGE, prefs, static_cast<uint32_t>(out.size()),
                                    out.data(), &type, &width, &height),
                  INVALID_ARGUMENTS);
    }
}

TEST_F(ImageRequestTest, DestinationsAreCheckedAndDisplayModesNeedADisplay) {
    ImageInfo info{};
    // Remembered so that the last line can show that none of the failing calls in between changed
    // the record of what was handed out.
    const int64_t before = fed.Buffer().last_requested.load();
    EXPECT_EQ(zoRequestImage(fed.handle, 1, HostRequest(), kImageBytes, nullptr, &info), INVALID_ARGUMENTS);
    // Unlike the null arguments of the file exports, a null destination is refused without any
    // detail text.
    EXPECT_EQ(LastDetail(), "");
    // 8-bit output still needs room for the 16-bit source; nothing is written when short.
    std::vector<uint8_t> out(kImageBytes - 1, 0xAB);
    // The 8-bit result would take 153,600 bytes and the buffer has 307,199, but the check is
    // against the 307,200 of the source.
    EXPECT_EQ(Request(1, HostRequest(8), out, info), INSUFFICIENT_ALLOCATION);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAB; }));
    EXPECT_EQ(ErrorString(INSUFFICIENT_ALLOCATION),
              "Insufficient resources have been allocated for the requested operation.");

    // Gives the buffer its full size again, so that the refusals below come from the missing
    // display and not from the allocation.
    out.resize(kImageBytes);
    ::RequestPrefs display = HostRequest();
    display.request_mode = ZO_REQUEST_DISPLAY_ONLY;
    display.window_number = 1;
    EXPECT_EQ(Request(1, display, out, info), DISPLAY_NOT_SETUP);
    display.request_mode = ZO_REQUEST_BUFFER_AND_DISPLAY;
    // Asking for the buffer as well does not help: the whole request fails when the display part
    // cannot be served.
    EXPECT_EQ(Request(1, display, out, info), DISPLAY_NOT_SETUP);
    uint32_t number = 0, height = 0, width = 0;
    EXPECT_EQ(zoDisplayImage(fed.handle, -1, &number, &height, &width), DISPLAY_NOT_SETUP);
    EXPECT_EQ(ErrorString(DISPLAY_NOT_SETUP),
              "OpenGL display resources have not been setup. Call zoSetupDisplay() first.");
    EXPECT_EQ(fed.Buffer().last_requested.load(), before);
}

TEST_F(ImageRequestTest, TheAdvancedRequestWritesTheDeliveredImagesFieldsAndRecordsItsNumber) {
    std::vector<uint8_t> out(kImageBytes);
    ::PacketHeader header{};
    uint32_t height = 0, width = 0, type = 0;
    uint8_t forced = 9, too_fast = 9;
    ::RequestPrefs crop = HostRequest(2);
    // Limits the samples alone, leaving the A-scans uncropped, so the height falls to 64 while the
    // width stays 300.
    crop.column_count = 64;
    ASSERT_EQ(zoRequestImageAdv(fed.handle, -1, out.data(), &header, &height, &width, &type,
                                static_cast<uint32_t>(out.size()), crop, &forced, &too_fast),
              NO_ERROR);
    EXPECT_EQ(height, 64u);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(type, uint32_t{DATA_U8});
    EXPECT_EQ(forced, 0);
    EXPECT_EQ(too_fast, 0);
    const PacketHeader last = fed.Buffer().GetImage(3)->last_packet_header;
    EXPECT_EQ(std::memcmp(&header, &last, sizeof header), 0);
    // The record holds the number that -1 was resolved to, not the -1 that was passed in.
    EXPECT_EQ(fed.Buffer().last_requested.load(), 3);
}

// Header fields of the image's last packet as the information reports them.
TEST(ImageInfoExports, TheLastPacketsWordsAreReportedAsTheirFields) {
    FedSession fed(8.0f);
    sim::DaqStreamConfig config = SmallStream(300);
    // Bit 11 on its own is reported as channel 2, and bit 9 as the separate format_bit9 field.
    config.data_format = 0x000C | (1u << 9) | (1u << 11);  // bit 9, channel bit 11
    config.trailer = {0xFF, 0xFF};
    config.status_bits = 0xA000;
    sim::DaqStream stream(config);
    fed.DeliverImage(stream);
    // The second delivery is what completes image 1, which is then the image asked about.
    fed.DeliverImage(stream);
    ImageInfo info;
    // Prefills every byte, padding included, so that bytes the call leaves alone can be told from
    // those it writes.
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(zoGetImageInfo(fed.handle, 1, &info), NO_ERROR);
    EXPECT_EQ(info.trailer_value, 0);  // 0xFF + 1, modulo 256
    // The top four bits of the status word: 0xA000 >> 12 = 10. The raw word in the header still
    // carries them in place, as checked at the end.
    EXPECT_EQ(info.status_high_bits, 10);
    EXPECT_EQ(info.format_bit9, 1);
    EXPECT_EQ(info.channel, 2u);
    EXPECT_EQ(info.padding[0], 0x5A);  // padding is never written
    EXPECT_EQ(info.padding[1], 0x5A);
    const PacketHeader last = fed.Buffer().GetImage(1)->last_packet_header;
    EXPECT_EQ(std::memcmp(&info.last_packet_header, &last, sizeof last), 0);
    EXPECT_EQ(info.last_packet_header.status_flags & 0xF000, 0xA000);
}

// Frames delivered one by one after the trigger timeout: the image is the newest frame.
TEST(ImageInfoExports, InFrameModeTheImageIsTheNewestFrameAndSharesTheFramesKey) {
    FedSession fed(8.0f);
    // Must be set before the frames arrive. The stream has no image boundaries, so the session
    // reaches frame mode by running into this timeout.
    ASSERT_EQ(zoSetTrigTimeout(fed.handle, 2), NO_ERROR);
    sim::DaqStream stream(SmallStream(0));  // no boundaries at all
    for (int i = 0; i < 4; ++i) fed.DeliverFrame(stream);
    ASSERT_TRUE(fed.Buffer().FrameMode());
    const uint32_t newest_frame = fed.NewestFrame();

    ImageInfo info{};
    // In frame mode the number does not select anything: 7 is accepted although no such image
    // exists, and the newest frame is described as image 0.
    ASSERT_EQ(zoGetImageInfo(fed.handle, 7, &info), NO_ERROR);
    EXPECT_EQ(info.image_number, 0u);
    EXPECT_EQ(info.force_triggered, 1);
    // The width is that of one frame, 256 A-scans, so the buffers below need 256 * 512 * 2 =
    // 262,144 bytes.
    EXPECT_EQ(info.width, 256u);

    // The frame request records the frame number, which is the frame-mode image's key.
    std::vector<uint8_t> out(256 * kLength * 2);
    ::PacketHeader header{};
    uint32_t height = 0, width = 0, type = 0;
    ASSERT_EQ(zoRequestFrameAdv(fed.handle, 0, out.data(), &header, &height, &width, &type,
                                static_cast<uint32_t>(out.size())),
              NO_ERROR);
    // Number 0 resolves to the newest frame, whose number the frame request has just recorded,
    // hence the warning.
    EXPECT_EQ(zoGetImageInfo(fed.handle, 0, &info), DATA_STALE);

    // The advanced request records the image's number, 0: the frame is not stale then.
    uint8_t forced = 0, too_fast = 0;
    ASSERT_EQ(zoRequestImageAdv(fed.handle, -1, out.data(), &header, &height, &width, &type,
                                static_cast<uint32_t>(out.size()), HostRequest(), &forced, &too_fast),
              NO_ERROR);
    EXPECT_EQ(forced, 1);
    // The record is now 0, which differs from the newest frame's number, so the same question is
    // answered without the warning.
    EXPECT_EQ(zoGetImageInfo(fed.handle, 0, &info), NO_ERROR);
    // zoRequestImage records the key, the frame number, and delivers the frame's samples.
    std::vector<uint8_t> image_out(out.size());
    ASSERT_EQ(
        zoRequestImage(fed.handle, 0, HostRequest(), static_cast<uint32_t>(image_out.size()), image_out.data(), &info),
        NO_ERROR);
    EXPECT_EQ(fed.Buffer().last_requested.load(), int64_t{newest_frame});
    // `out` was last filled by the advanced image request, so the two request paths must deliver
    // the same bytes over the full length.
    EXPECT_EQ(image_out, out);
}

}  // namespace
}  // namespace zolvo::exports_test
