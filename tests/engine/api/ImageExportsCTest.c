/*
 * The image, status and request exports used from C through the public header only, as a
 * host uses them. Without arguments: what a session answers before any data arrive, and the
 * refusals that need none. With "stream": a session capturing a board's UDP stream over a
 * veth pair between two network namespaces (exit 77, skipped, when they cannot be made),
 * checked against the board's own samples. Every failed check is printed.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZolvoImagingLib.h"
#include "tests/engine/api/DaqFeed.h"

#define SKIPPED 77

/* CHECK and check_code add to this count and carry on, so one run can report several failures; a
   non-zero count becomes exit status 1. */
static int failures = 0;

/* The do/while (0) makes the macro a single statement, which its uses directly under an if or a
   for need. The condition is evaluated once and often contains the call under test, so it must not
   be compiled out. */
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: FAILED: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

/* `call` returned `code`, and zoGetErrorString gives `text` for it. */
#define CHECK_CODE(call, code, text) check_code((call), (code), (text), #call, __LINE__)

/* A wrong code is reported without looking at the text, and a null `text` checks the code alone. */
static void check_code(int32_t got, int32_t code, const char* text, const char* what, int line) {
    char said[511];
    if (got != code) {
        fprintf(stderr, "%s:%d: FAILED: %s returned %d, not %d\n", __FILE__, line, what, got, code);
        ++failures;
        return;
    }
    if (text == NULL) return;
    /* The detail in parentheses comes from the last recorded error, so this has to follow the
       checked call directly; another failing export in between could change the text. */
    zoGetErrorString(code, said);
    if (strcmp(said, text) != 0) {
        fprintf(stderr, "%s:%d: FAILED: %s: text \"%s\", not \"%s\"\n", __FILE__, line, what, said, text);
        ++failures;
    }
}

/* The comparison is exact, so a check against this text also proves that no detail in parentheses
   was added. */
static const char* const kInvalid = "Invalid argument(s). Refer to documentation for this function.";

/* Fields left at zero mean no cropping. The shift also picks the output: 0 keeps 16-bit samples, 4
   gives bytes by offset and shift, and -1 gives bytes through loaded table 1. */
static RequestPrefs request(int16_t shift, uint32_t average) {
    RequestPrefs prefs;
    memset(&prefs, 0, sizeof prefs);
    prefs.to8bit_shift = shift;
    prefs.average_count = average;
    return prefs;
}

/* `i` counts samples, not bytes, and the low byte comes first: bytes 0x34, 0x12 give 0x1234.
   Building the value from bytes works for any alignment and host byte order. */
static uint16_t u16_at(const uint8_t* bytes, size_t i) { return (uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8)); }

/* An interrupted sleep only shortens one polling round. The callers stop after 30,000 rounds,
   which is about 30 seconds or more. */
static void pause_a_millisecond(void) {
    struct timespec wait = {0, 1000000};
    nanosleep(&wait, NULL);
}

/* ---- Without data ---- */

static void null_handles_are_refused(void) {
    /* The other arguments are usable, so the null handle is the one reason left for a refusal. */
    uint32_t u[6];
    ImageInfo info;
    uint8_t payload[1024];
    PacketHeader header;
    RequestPrefs prefs = request(0, 1);
    const char* text = "Session handle invalid.";
    CHECK_CODE(zoGetStatus(NULL, &u[0], &u[1], &u[2], &u[3], &u[4], &u[5]), -5003, text);
    CHECK_CODE(zoGetImageInfo(NULL, 0, &info), -5003, text);
    CHECK_CODE(zoRequestImage(NULL, 0, prefs, sizeof payload, payload, &info), -5003, text);
    CHECK_CODE(zoRequestPacket(NULL, 0, payload, &header), -5003, text);
    CHECK_CODE(zoResizeBuffer(NULL, 4.0f), -5003, text);
}

static void an_empty_session_answers(void) {
    SessionHandle handle = NULL;
    /* Starting values that differ from the expected answers show that the library really wrote its
       zeros. */
    uint32_t imaging = 9, packet = 9, frame = 9, image = 9, dropped = 9, since = 9;
    uint32_t reserved = 9, unrecognised = 9, number = 0, height = 0, width = 0, type = 0;
    uint64_t used = 9, free_entries = 9;
    double rate = -1;
    int32_t hertz = 0;
    ImageInfo info;
    uint8_t payload[1024];
    uint8_t table[65536];
    PacketHeader header;
    RequestPrefs prefs = request(0, 1);

    CHECK(zoStartSession(&handle, 1.0f) == 0);
    CHECK(zoGetStatus(handle, &imaging, &packet, &frame, &image, &dropped, &since) == 0);
    CHECK(imaging == 0 && packet == 0 && frame == 0 && image == 0 && dropped == 0);
    CHECK(zoGetStatusAdv(handle, &imaging, &packet, &frame, &image, &reserved, &dropped, &since, &unrecognised, &used,
                         &free_entries) == 0);
    CHECK(reserved == 0 && unrecognised == 0 && used == 0 && free_entries == 50000);
    CHECK(zoGetDataRate(handle, &rate) == 0 && rate == 0.0);
    CHECK_CODE(zoGetImageRate(handle, &hertz), -5024,
               "Could not calculate data rate. (More images needed for accurate estimate.)");
    CHECK_CODE(zoGetImageInfo(handle, 0, &info), -9999,
               "Requested data not in buffer. (No images captured during this session.)");
    CHECK_CODE(zoRequestPacket(handle, 0, payload, &header), -9999,
               "Requested data not in buffer. (Packets not yet captured during this session.)");
    /* No display is set up here either, yet the answer is -9999; once images exist,
       requests_refused gets -8013 for the same call. Missing data is thus reported ahead of a
       missing display. */
    CHECK_CODE(zoDisplayImage(handle, -1, &number, &height, &width), -9999, NULL);
    /* This session has no images, so -10007 instead of -9999 shows that bad arguments are found
       before missing data. The same holds for the cut plane request below. */
    CHECK_CODE(zoGetImageInfo(handle, 0, NULL), -10007,
               "Invalid argument(s). Refer to documentation for this function. (info is a null pointer)");
    CHECK_CODE(zoRequestCutPlane(handle, 0, 3, prefs, sizeof payload, payload, &type, &width, &height), -10007,
               kInvalid);

    memset(table, 7, sizeof table);
    /* Tables are numbered 1 and 2, so 0 and 3 lie just outside the range. A table has 65,536
       entries, one for each 16-bit sample value. */
    CHECK_CODE(zoLoad16to8LUT(handle, 3, table), -10007, kInvalid);
    CHECK_CODE(zoLoad16to8LUT(handle, 0, table), -10007, kInvalid);
    CHECK_CODE(zoLoad16to8LUT(handle, 1, NULL), -10007, kInvalid);
    CHECK(zoLoad16to8LUT(handle, 2, table) == 0);
    CHECK(zoSetTrigTimeout(handle, 0xFFFFFFFFu) == 0);
    CHECK(zoEnfaceRange(handle, 10, 20) == 0);

    /* NaN compares false with both < and >, so a range test that looks for values too small or too
       large would let it through. */
    CHECK_CODE(zoResizeBuffer(handle, NAN), -10007,
               "Invalid argument(s). Refer to documentation for this function. (Argument cannot be NaN.)");
    CHECK(zoResizeBuffer(handle, 2.0f) == 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    {
        /* 1,000,000 MiB: refused by the allocator unless memory is overcommitted blindly. */
        FILE* policy = fopen("/proc/sys/vm/overcommit_memory", "r");
        /* Mode 1 lets Linux grant almost any request, so an unreadable policy counts as 1 and the
           check is left out. */
        int mode = 1;
        if (policy) {
            if (fscanf(policy, "%d", &mode) != 1) mode = 1;
            fclose(policy);
        }
        /* The session has to survive the refusal, since zoStopSession below must still succeed. */
        if (mode != 1) CHECK(zoResizeBuffer(handle, 1.0e6f) == -5021);
    }
#endif
    CHECK(zoStopSession(handle) == 0);
}

/* ---- With a stream ---- */

/* Waits, bounded, until the session has taken every packet the board sent, filed its last
 * frame and published `images` images. */
static int wait_for(SessionHandle handle, const DaqFeedBoard* board, uint32_t images) {
    uint32_t imaging, packet = 0, frame = 0, image = 0, dropped, since;
    int round;
    for (round = 0; round < 30000; ++round) {
        if (zoGetStatus(handle, &imaging, &packet, &frame, &image, &dropped, &since) != 0) return 0;
        /* Packets and frames must match exactly: if the tail of the stream is lost, the wait runs
           to its limit and fails. Images need only reach the number asked for. */
        if (packet == daqfeed_last_packet(board) && frame == daqfeed_last_frame(board) && image >= images) return 1;
        pause_a_millisecond();
    }
    fprintf(stderr, "waited in vain: packet %u of %u, frame %u of %u, image %u of %u\n", packet,
            daqfeed_last_packet(board), frame, daqfeed_last_frame(board), image, images);
    return 0;
}

/* A failed status call gives 99, which cannot be mistaken for the 0 that callers wait for. */
static uint32_t imaging_of(SessionHandle handle) {
    uint32_t imaging = 99, packet, frame, image, dropped, since;
    if (zoGetStatus(handle, &imaging, &packet, &frame, &image, &dropped, &since) != 0) return 99;
    return imaging;
}

static int wait_for_imaging(SessionHandle handle, uint32_t imaging) {
    int round;
    for (round = 0; round < 30000 && imaging_of(handle) != imaging; ++round) pause_a_millisecond();
    /* The state is read again, so the result reflects the session now and not the reason the loop
       ended. */
    return imaging_of(handle) == imaging;
}

/* An enum, because C needs constant expressions for the sizes of the static buffers. One image is
   300 * 512 * 2 = 307,200 bytes. */
enum { kWidth = 300, kLength = 512, kImageBytes = kWidth * kLength * 2 };

/* Sample s of stream A-scan j, the payload of packet j + 1. */
static int64_t sent_in_packet(const DaqFeedBoard* board, uint32_t j, uint32_t s) {
    /* Packets run on across images, 300 to each: j = 1,279, the payload of packet 1,280, is A-scan
       79 of image 5. */
    return daqfeed_sample(board, j / kWidth + 1, j % kWidth, s);
}

/* Expects packets 257 to 1,280 in the ring, which leaves images 2 to 4 whole. The requests change
   which image counts as last returned, so the order of the later checks matters. */
static void requests_hold_what_was_sent(SessionHandle handle, DaqFeedBoard* board) {
    static uint8_t out[kImageBytes], copy[kImageBytes];
    uint8_t table[65536];
    ImageInfo info, described;
    RequestPrefs prefs;
    uint32_t a, s, i;
    int mismatches = 0;

    /* Number 0 stands for the newest image, here number 4. */
    CHECK(zoGetImageInfo(handle, 0, &info) == 0);
    CHECK(info.image_number == 4 && info.width == kWidth && info.height == kLength);
    CHECK(info.data_bytes == kImageBytes && info.data_type == 5 && info.force_triggered == 0);

    /* Raw */
    CHECK(zoRequestImage(handle, 3, request(0, 1), sizeof out, out, &info) == 0);
    CHECK(info.data_type == 5 && info.image_number == 3);
    /* Samples of one A-scan lie together, so sample s of A-scan a is at a * 512 + s. The strides 7
       and 5 test 43 * 103 = 4,429 of the 153,600 samples, spread over the whole image. */
    for (a = 0; a < kWidth; a += 7)
        for (s = 0; s < kLength; s += 5) mismatches += u16_at(out, a * kLength + s) != daqfeed_sample(board, 3, a, s);
    CHECK(mismatches == 0);

    /* 8 bits by offset and shift */
    prefs = request(4, 1);
    prefs.to8bit_offset = 100;
    CHECK(zoRequestImage(handle, 3, prefs, sizeof out, out, &info) == 0);
    CHECK(info.data_type == 0 && info.data_bytes == kWidth * kLength);
    for (mismatches = 0, a = 0; a < kWidth; a += 7)
        for (s = 0; s < kLength; s += 5) {
            /* Signed arithmetic lets values below the offset go negative and clamp to 0 instead of
               wrapping. A sample of 1,000 gives 900 >> 4 = 56, 5,000 gives 306 and so 255, and 50
               gives -4 and so 0. */
            int64_t v = (daqfeed_sample(board, 3, a, s) - 100) >> 4;
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            mismatches += out[a * kLength + s] != v;
        }
    CHECK(mismatches == 0);

    /* 8 bits by a loaded table, over an average of two */
    for (i = 0; i < 65536; ++i) table[i] = (uint8_t)((i * 13 + 7) >> 3);
    /* The entries wrap at 8 bits: i = 1,000 gives 13,007 >> 3 = 1,625, stored as 89. Such a table
       cannot be confused with a plain shift. */
    CHECK(zoLoad16to8LUT(handle, 1, table) == 0);
    /* Images 3 and 2 are averaged first and the mean is then looked up. As the table wraps,
       averaging two looked-up bytes would generally give something else. */
    CHECK(zoRequestImage(handle, 3, request(-1, 2), sizeof out, out, &info) == 0);
    CHECK(info.data_type == 0);
    for (mismatches = 0, a = 0; a < kWidth; a += 7)
        for (s = 0; s < kLength; s += 5)
            mismatches +=
                out[a * kLength + s] != table[(daqfeed_sample(board, 3, a, s) + daqfeed_sample(board, 2, a, s)) / 2];
    CHECK(mismatches == 0);

    /* Averaged */
    CHECK(zoRequestImage(handle, 4, request(0, 3), sizeof out, out, &info) == 0);
    /* The average reaches back from the requested image, here 4, 3 and 2, and the division drops
       the fraction: a sum of 3,002 gives 1,000. */
    for (mismatches = 0, a = 0; a < kWidth; a += 7)
        for (s = 0; s < kLength; s += 5)
            mismatches +=
                u16_at(out, a * kLength + s) !=
                (daqfeed_sample(board, 4, a, s) + daqfeed_sample(board, 3, a, s) + daqfeed_sample(board, 2, a, s)) / 3;
    CHECK(mismatches == 0);

    /* Cropped */
    prefs = request(0, 1);
    /* Rows count A-scans and columns count samples, so this takes A-scans 250 to 289 and samples
       500 to 511, which is 40 * 12 * 2 = 960 bytes. */
    prefs.first_row = 250;
    prefs.row_count = 40;
    prefs.first_column = 500;
    prefs.column_count = 0; /* to the end: 12 samples */
    /* The fill value must survive at out[960], the first byte after the crop, to show that the
       request wrote no further there. */
    memset(out, 0xCD, sizeof out);
    CHECK(zoRequestImage(handle, 2, prefs, sizeof out, out, &info) == 0);
    CHECK(info.width == 40 && info.height == 12 && info.data_bytes == 40 * 12 * 2);
    for (mismatches = 0, a = 0; a < 40; ++a)
        for (s = 0; s < 12; ++s) mismatches += u16_at(out, a * 12 + s) != daqfeed_sample(board, 2, 250 + a, 500 + s);
    CHECK(mismatches == 0 && out[40 * 12 * 2] == 0xCD);

    /* The stale rule */
    CHECK(zoRequestImage(handle, 0, request(0, 1), sizeof out, out, &info) == 0);
    /* Cleared so that the checks below prove the description is filled in even though the call
       returns a warning code. */
    memset(&described, 0, sizeof described);
    CHECK_CODE(zoGetImageInfo(handle, 0, &described), -9997, "Warning: this data was returned in the last request.");
    CHECK(described.image_number == 4 && described.data_bytes == kImageBytes);
    /* Image 3 was also requested earlier, but only the latest request counts for the warning. */
    CHECK(zoGetImageInfo(handle, 3, &described) == 0);

    /* Pointers: image 4 (packets 901 to 1,200) wraps round the 1,024-slot ring. */
    {
        /* Non-zero starting values, so that an empty second span must have been written as zeros. */
        ImageSpan first = {1, 1}, second = {1, 1};
        CHECK(zoRequestImagePointer(handle, 3, &info, &first, &second) == 0);
        CHECK(first.bytes == info.data_bytes && second.address == 0 && second.bytes == 0);
        CHECK(zoRequestImagePointer(handle, 4, &info, &first, &second) == 0);
        CHECK(first.bytes + second.bytes == info.data_bytes && second.bytes != 0);
        /* Packet p sits in slot p % 1,024. Packets 901 to 1,023 fill the first span, 123 * 1,024 =
           125,952 bytes, and packets 1,024 to 1,200 start again at slot 0 and fill the other
           181,248. */
        CHECK(first.bytes == (1024 - 901) * 1024);
        /* The board is silent at this point, so no new packet can take over these slots before
           both copies are made. */
        memcpy(out, (const void*)(uintptr_t)first.address, first.bytes);
        memcpy(out + first.bytes, (const void*)(uintptr_t)second.address, second.bytes);
        /* Handing out pointers counts as returning the image, just as a copying request does. */
        CHECK_CODE(zoGetImageInfo(handle, 4, &described), -9997, NULL);
        CHECK(zoRequestImage(handle, 4, request(0, 1), sizeof copy, copy, &info) == 0);
        CHECK(memcmp(out, copy, kImageBytes) == 0);
        CHECK(u16_at(out, 299 * kLength + 511) == daqfeed_sample(board, 4, 299, 511));
    }
}

static void cut_planes_frames_and_packets(SessionHandle handle, DaqFeedBoard* board) {
    static uint8_t out[kImageBytes];
    uint8_t payload[1024];
    PacketHeader header;
    RequestPrefs prefs = request(0, 1);
    uint32_t type = 0, lines = 0, samples = 0, number = 0, height = 0, width = 0, bytes = 0, i, s, newest;
    int mismatches = 0;

    /* A-scan 7 of images 2 to 4 (image 1's frames have left the ring). */
    prefs.first_row = 1;
    /* In this plane the rows are images, so first_row = 1 skips image 1 and line i of the result
       belongs to image i + 2. */
    CHECK(zoRequestCutPlane(handle, 7, ZO_CUT_PLANE_ASCAN, prefs, sizeof out, out, &type, &lines, &samples) == 0);
    CHECK(type == 5 && lines == 3 && samples == kLength);
    for (i = 0; i < 3; ++i)
        for (s = 0; s < kLength; s += 3)
            mismatches += u16_at(out, i * kLength + s) != daqfeed_sample(board, i + 2, 7, s);
    CHECK(mismatches == 0);
    /* The plane index counts from 0, so index 2 is image 3, unlike zoRequestImage, where 3 means
       image 3 and 0 the newest. */
    CHECK(zoRequestCutPlane(handle, 2, ZO_CUT_PLANE_IMAGE, request(0, 1), sizeof out, out, &type, &lines, &samples) ==
          0);
    CHECK(lines == kWidth && samples == kLength && u16_at(out, 5 * kLength + 6) == daqfeed_sample(board, 3, 5, 6));

    /* The newest frame, packet by packet. */
    CHECK(zoGetFrameInfoAdv(handle, 0, &number, &height, &width, &type, &bytes) == 0);
    CHECK(height == kLength && width == 256 && type == 5 && bytes == 256 * kLength * 2);
    /* One byte less than the frame's 256 * 512 * 2 = 262,144 is refused, and the exact size is
       accepted below. */
    CHECK_CODE(zoRequestFrameAdv(handle, 0, out, &header, &height, &width, &type, bytes - 1), -10006,
               "Insufficient resources have been allocated for the requested operation.");
    CHECK(zoRequestFrameAdv(handle, 0, out, &header, &height, &width, &type, bytes) == 0);
    /* The header returned with a frame is that of its last packet, from which the loop below
       counts back. */
    CHECK(header.frame_number == number && header.packet_number == daqfeed_last_packet(board));
    newest = header.packet_number;
    for (mismatches = 0, i = 0; i < 256; ++i)
        for (s = 0; s < kLength; s += 9)
            mismatches += u16_at(out, i * kLength + s) != sent_in_packet(board, newest - 256 + i, s);
    CHECK(mismatches == 0);
    /* `number` goes in by value and is also an output. The `number + 1` request further down
       relies on it still naming the newest frame. */
    CHECK_CODE(zoGetFrameInfoAdv(handle, number, &number, &height, &width, &type, &bytes), -9997, NULL);
    CHECK_CODE(zoGetCompressedJPEGInfo(handle, 0, &number, &bytes), -9992,
               "Cannot retrieve a compressed JPEG in uncompressed data mode.");
    CHECK(bytes == 256 * 1024);
    CHECK_CODE(zoGetFrameInfoAdv(handle, number + 1, &number, &height, &width, &type, &bytes), -9999,
               "Requested data not in buffer. (This frame has not been acquired.)");

    CHECK(zoRequestPacket(handle, 0, payload, &header) == 0);
    CHECK(header.packet_number == newest);
    for (mismatches = 0, s = 0; s < kLength; ++s)
        mismatches += u16_at(payload, s) != sent_in_packet(board, newest - 1, s);
    CHECK(mismatches == 0);
    CHECK(zoRequestPacket(handle, newest - 100, payload, &header) == 0);
    CHECK(header.packet_number == newest - 100 && u16_at(payload, 3) == sent_in_packet(board, newest - 101, 3));
    CHECK_CODE(zoRequestPacket(handle, newest + 1, payload, &header), -9999,
               "Requested data not in buffer. (This packet has not been acquired.)");
    /* Packet 1 shared its slot with packet 1,025 and has been overwritten. The code is the same as
       for a packet still to come; only the detail tells them apart. */
    CHECK_CODE(zoRequestPacket(handle, 1, payload, &header), -9999, "Requested data not in buffer. (packet 1)");
}

static void requests_refused(SessionHandle handle) {
    static uint8_t out[kImageBytes];
    ImageInfo info;
    RequestPrefs prefs = request(16, 1);
    uint32_t number, height, width;
    int32_t hertz;
    CHECK_CODE(zoRequestImage(handle, 2, prefs, sizeof out, out, &info), -10007,
               "Invalid argument(s). Refer to documentation for this function. (request preference to8bit_shift is "
               "invalid)");
    CHECK_CODE(zoRequestImage(handle, 2, request(0, 1), sizeof out, NULL, &info), -10007, kInvalid);
    /* The 8-bit result would need just 153,600 bytes, yet a buffer one byte short of the 16-bit
       size is refused. */
    CHECK_CODE(zoRequestImage(handle, 2, request(8, 1), kImageBytes - 1, out, &info), -10006, NULL);
    prefs = request(0, 1);
    prefs.request_mode = ZO_REQUEST_DISPLAY_ONLY;
    prefs.window_number = 1;
    CHECK_CODE(zoRequestImage(handle, 2, prefs, sizeof out, out, &info), -8013,
               "OpenGL display resources have not been setup. Call zoSetupDisplay() first.");
    CHECK_CODE(zoDisplayImage(handle, -1, &number, &height, &width), -8013, NULL);
    /* Only 80 of image 5's 300 A-scans have arrived, packets 1,201 to 1,280, so it does not count
       as acquired. */
    CHECK_CODE(zoGetImageInfo(handle, 5, &info), -9999, "Requested data not in buffer. (Image has not been acquired.)");
    CHECK_CODE(zoGetImageRate(handle, &hertz), -5024, NULL);
}

static uint32_t newest_packet(SessionHandle handle) {
    uint32_t imaging, packet = 0, frame, image, dropped, since;
    zoGetStatus(handle, &imaging, &packet, &frame, &image, &dropped, &since);
    return packet;
}

static void while_data_arrive(SessionHandle handle, DaqFeedBoard* board) {
    ImageInfo info;
    uint32_t before;
    int round;
    /* Starting from idle ties the live status checked below to the data that daqfeed_start sends. */
    CHECK(wait_for_imaging(handle, 0));
    before = newest_packet(handle);
    CHECK(daqfeed_start(board) == 0);
    /* Two frames in: data are arriving. */
    for (round = 0; round < 30000 && newest_packet(handle) < before + 512; ++round) pause_a_millisecond();
    /* The wait above is bounded and reports nothing itself, so a feed that never arrives shows up
       here. */
    CHECK(imaging_of(handle) == ZO_STATUS_LIVE_DATA);
    CHECK_CODE(zoResizeBuffer(handle, 4.0f), -5046, "Not allowed during live data capture.");
    CHECK_CODE(zoSetTrigTimeout(handle, 10), -5046, NULL);
    CHECK(daqfeed_stop(board) > 0);
    /* The status need not drop at the moment the board stops, and the resize below is refused
       until it does. */
    CHECK(wait_for_imaging(handle, 0));
    CHECK(zoResizeBuffer(handle, 4.0f) == 0);
    /* A successful resize discards the captured images, so even the newest is gone. */
    CHECK_CODE(zoGetImageInfo(handle, 0, &info), -9999, NULL);
}

static void jpeg_frames(SessionHandle handle, DaqFeedBoard* board) {
    static uint8_t out[1 << 20];
    PacketHeader header;
    ImageInfo info;
    ImageSpan first, second;
    uint32_t number = 0, bytes = 0;
    CHECK(zoGetCompressedJPEGInfo(handle, 0, &number, &bytes) == 0);
    /* A compressed frame takes whole 1,024-byte payloads. The size must also fit `out`, because
       the next call passes it on as the buffer size. */
    CHECK(bytes > 0 && bytes % 1024 == 0 && bytes <= sizeof out);
    CHECK(zoRequestCompressedJPEG(handle, 0, out, &header, bytes) == 0);
    /* 0xFF 0xD8 is the marker that opens every JPEG stream. */
    CHECK(out[0] == 0xFF && out[1] == 0xD8 && header.frame_number == number);
    CHECK(header.packet_number == daqfeed_last_packet(board));
    CHECK_CODE(zoGetCompressedJPEGInfo(handle, 0, &number, &bytes), -9997, NULL);
    CHECK_CODE(zoRequestImagePointer(handle, 1, &info, &first, &second), -10009,
               "The requested function is not supported by this system. (Pointer access not available for "
               "compressed images.)");
    /* A frame whose second packet is lost on the way. */
    CHECK(daqfeed_send_frame_losing(board, 1) > 0);
    /* The damaged frame is still filed as the newest, so wait_for can wait for it and number 0
       selects it; the loss appears when the frame is requested. */
    if (wait_for(handle, board, 1))
        CHECK_CODE(zoRequestCompressedJPEG(handle, 0, out, &header, sizeof out), -9996, "Incomplete or missing data.");
}

/* The order matters: the first three read the images already buffered, while the last sends new
   data over them and then empties the buffer by resizing. */
static void raw_frames(SessionHandle handle, DaqFeedBoard* board) {
    requests_hold_what_was_sent(handle, board);
    cut_planes_frames_and_packets(handle, board);
    requests_refused(handle);
    while_data_arrive(handle, board);
}

/* A session of `megabytes` capturing over Ethernet, fed `images` images of a board. */
typedef struct Scenario {
    const DaqFeedLink* link;
    float megabytes;
    DaqFeedConfig board;
    int images;    /* sent before the checks */
    /* Can be lower than `images`, as only whole frames reach the session: five images are 1,500
       A-scans, five 256-packet frames bring 1,280, and image 4 ends at 1,200 while image 5 stays
       incomplete. */
    uint32_t kept; /* published by then */
    void (*checks)(SessionHandle handle, DaqFeedBoard* board);
} Scenario;

static int run_scenario(void* context) {
    const Scenario* scenario = (const Scenario*)context;
    SessionHandle handle = NULL;
    DaqFeedBoard* board;
    int i;
    if (zoStartSession(&handle, scenario->megabytes) != 0 || zoSelectInterface(handle, ZO_INTERFACE_ETHERNET) != 0) {
        fprintf(stderr, "FAILED: no Ethernet session\n");
        return 1;
    }
    /* The session listens before the board sends anything. UDP does not repeat lost packets, so a
       late start would leave wait_for short of its counts. */
    board = daqfeed_board_create(scenario->link, &scenario->board);
    CHECK(board != NULL);
    if (board) {
        for (i = 0; i < scenario->images; ++i) CHECK(daqfeed_send_image(board) > 0);
        /* The checks assume a settled buffer with known contents, so they are left out when the
           wait fails, and that counts as a failure. */
        if (wait_for(handle, board, scenario->kept))
            scenario->checks(handle, board);
        else
            ++failures;
        daqfeed_board_destroy(board);
    }
    CHECK(zoStopSession(handle) == 0);
    printf("%d failed checks in this session\n", failures);
    return failures ? 1 : 0;
}

int main(int argc, char** argv) {
    char why[512] = "";
    DaqFeedLink* link;
    /* Any first argument other than "stream" also runs the part without data. */
    if (argc < 2 || strcmp(argv[1], "stream") != 0) {
        null_handles_are_refused();
        an_empty_session_answers();
        printf("%d failed checks\n", failures);
        return failures ? 1 : 0;
    }
    link = daqfeed_link_create(why, sizeof why);
    if (!link) {
        printf("skipped: no DAQ test link: %s\n", why);
        return SKIPPED;
    }
    {
        /* 1 MiB: 1,024 packets, so that image 4 wraps round the ring's end. */
        Scenario raw = {link, 1.0f, {kWidth, 1, 0}, 5, 4, raw_frames};
        Scenario jpeg = {link, 8.0f, {400, 0, 1}, 2, 1, jpeg_frames};
        /* The second scenario runs even if the first fails, and each failed scenario adds one to
           the count here. */
        if (daqfeed_run_in_capture(link, run_scenario, &raw) != 0) ++failures;
        if (daqfeed_run_in_capture(link, run_scenario, &jpeg) != 0) ++failures;
    }
    daqfeed_link_destroy(link);
    printf("%d failed checks\n", failures);
    return failures ? 1 : 0;
}
