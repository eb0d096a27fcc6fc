/*
 * ZolvoImagingLib: the data side of a swept-source OCT system.
 *
 * Plain C interface. Every function returns a status code (0 success, negative failure)
 * unless stated otherwise, and never lets an exception out. Text for a code comes from
 * zoGetErrorString, which adds the detail of the last failure when it belongs to that code.
 * The host owns every buffer it passes; sizes are stated with each function.
 */
#ifndef ZOLVO_IMAGING_LIB_H
#define ZOLVO_IMAGING_LIB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZO_API __attribute__((visibility("default")))

/* Status code: 0 success, negative failure. */
typedef int32_t ZoErr;

/* Opaque handle of a session; 0 means none. No two sessions of a process ever get the same
 * handle, so a handle kept after its session stopped never reaches another session. */
typedef void* SessionHandle;

#ifdef __cplusplus
#define ZO_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define ZO_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* ---- Images ---- */

/* One piece of an image's samples in the session's packet area (16 bytes): `address` is the
 * first byte, `bytes` the length. The memory belongs to the session and is valid only until
 * newer data reuse it. */
typedef struct ImageSpan {
    uint64_t address;
    uint64_t bytes;
} ImageSpan;
ZO_STATIC_ASSERT(sizeof(ImageSpan) == 16 && offsetof(ImageSpan, bytes) == 8, "ImageSpan layout");

/* Header of one DAQ packet in host byte order (32 bytes). The words at offsets 0 to 20 are
 * the packet's wire header decoded; the time stamp is the capture time (0 when the capture
 * gives none). */
typedef struct PacketHeader {
    uint32_t image_number;
    uint32_t frame_number;
    uint32_t packet_number;
    uint16_t record_length;
    uint16_t data_format;
    uint16_t status_flags;
    uint16_t last_packet_index;
    uint16_t boundary_ascan;
    uint16_t trailer; /* wire bytes 1048-1049 as received */
    uint32_t timestamp_sec;
    uint32_t timestamp_usec;
} PacketHeader;
ZO_STATIC_ASSERT(sizeof(PacketHeader) == 32, "PacketHeader size");
ZO_STATIC_ASSERT(offsetof(PacketHeader, frame_number) == 4 && offsetof(PacketHeader, packet_number) == 8 &&
                     offsetof(PacketHeader, record_length) == 12 && offsetof(PacketHeader, data_format) == 14 &&
                     offsetof(PacketHeader, status_flags) == 16 && offsetof(PacketHeader, last_packet_index) == 18 &&
                     offsetof(PacketHeader, boundary_ascan) == 20 && offsetof(PacketHeader, trailer) == 22 &&
                     offsetof(PacketHeader, timestamp_sec) == 24 && offsetof(PacketHeader, timestamp_usec) == 28,
                 "PacketHeader offsets");

/* Request modes (RequestPrefs.request_mode, compared unsigned: every value above 2 is
 * ZO_REQUEST_BUFFER_ONLY). */
#define ZO_REQUEST_BUFFER_ONLY 0
#define ZO_REQUEST_DISPLAY_ONLY 1
#define ZO_REQUEST_BUFFER_AND_DISPLAY 2

/* What an image request asks for (36 bytes), passed by value: the library works on its own
 * copy. Crop fields: rows are A-scans, columns samples (cut planes: rows are images, and
 * columns A-scans in the en-face plane); a count of 0 means to the end; a negative field makes
 * all four fractions of the image in units of 1/10,000. Values outside the image are clamped
 * into it. */
typedef struct RequestPrefs {
    int32_t request_mode;    /* ZO_REQUEST_... */
    int32_t window_number;   /* 1-based display window of the display modes */
    uint32_t average_count;  /* images averaged, the requested one and those before it: 0 means 1, above 10 means 10 */
    int32_t first_row;
    int32_t row_count;
    int32_t first_column;
    int32_t column_count;
    int16_t to8bit_shift;    /* 0 samples as they are; 1 to 15 subtract the offset, shift right, limit to 255;
                                -1 and -2 the session's 16-to-8-bit tables 1 and 2; other values -10007 */
    uint16_t to8bit_offset;  /* subtracted before the shift */
    uint8_t jpeg_downsample; /* JPEG frames decoded at 1/2^n of their size (0 to 3) */
    uint8_t alternate_ascan_shift; /* averaging: every second earlier image is taken one A-scan further on */
    uint8_t padding[2];      /* not read */
} RequestPrefs;
ZO_STATIC_ASSERT(sizeof(RequestPrefs) == 36, "RequestPrefs size");
ZO_STATIC_ASSERT(offsetof(RequestPrefs, window_number) == 4 && offsetof(RequestPrefs, average_count) == 8 &&
                     offsetof(RequestPrefs, first_row) == 12 && offsetof(RequestPrefs, row_count) == 16 &&
                     offsetof(RequestPrefs, first_column) == 20 && offsetof(RequestPrefs, column_count) == 24 &&
                     offsetof(RequestPrefs, to8bit_shift) == 28 && offsetof(RequestPrefs, to8bit_offset) == 30 &&
                     offsetof(RequestPrefs, jpeg_downsample) == 32 && offsetof(RequestPrefs, alternate_ascan_shift) == 33,
                 "RequestPrefs offsets");

/* Description of an image (76 bytes). Sample data types (data_type): 0 uint8; 1 uint16, 2
 * uint32, 3 int32, 4 int16, all four big-endian as the DAQ sends them; 5 uint16, 6 uint32, 7
 * int32, 8 int16 in host order. */
typedef struct ImageInfo {
    uint32_t image_number;   /* 0 for a force-triggered image */
    uint32_t height;         /* samples per A-scan */
    uint32_t width;          /* A-scans */
    uint32_t data_bytes;     /* bytes per sample x height x width */
    uint32_t data_type;
    uint32_t pipeline_mode;
    uint32_t channel;
    uint32_t timestamp_sec;  /* capture time */
    uint32_t timestamp_usec;
    uint8_t trailer_value;   /* low byte of the last packet's trailer plus 1, modulo 256 */
    uint8_t status_high_bits; /* the last packet's status_flags >> 12 */
    uint8_t force_triggered; /* 0 or 1 */
    uint8_t trigger_too_fast; /* 1 when the image is shorter than one frame (256 A-scans) */
    uint8_t burst_record;    /* 1 when captured during a burst record */
    uint8_t format_bit9;     /* bit 9 of the last packet's data_format */
    uint8_t padding[2];      /* not written */
    PacketHeader last_packet_header;
} ImageInfo;
ZO_STATIC_ASSERT(sizeof(ImageInfo) == 76, "ImageInfo size");
ZO_STATIC_ASSERT(offsetof(ImageInfo, height) == 4 && offsetof(ImageInfo, width) == 8 &&
                     offsetof(ImageInfo, data_bytes) == 12 && offsetof(ImageInfo, data_type) == 16 &&
                     offsetof(ImageInfo, pipeline_mode) == 20 && offsetof(ImageInfo, channel) == 24 &&
                     offsetof(ImageInfo, timestamp_sec) == 28 && offsetof(ImageInfo, timestamp_usec) == 32 &&
                     offsetof(ImageInfo, trailer_value) == 36 && offsetof(ImageInfo, status_high_bits) == 37 &&
                     offsetof(ImageInfo, force_triggered) == 38 && offsetof(ImageInfo, trigger_too_fast) == 39 &&
                     offsetof(ImageInfo, burst_record) == 40 && offsetof(ImageInfo, format_bit9) == 41 &&
                     offsetof(ImageInfo, last_packet_header) == 44,
                 "ImageInfo offsets");

/* ---- Host callbacks ---- */

/* Events passed to the DAQ callback. */
typedef enum ImagingEvent {
    LIVE_CAPTURE_STOPPED = 0,
    LIVE_CAPTURE_STARTED = 1,
    BURST_RECORD_FINISHED = 2,
    BURST_RECORD_STARTED = 3,
    CALIBRATION_FINISHED = 4,
    CALIBRATION_STARTED = 5,
    FILE_LOAD_FINISHED = 6,
    FILE_LOAD_STARTED = 7,
    EXPORT_FINISHED = 8,
    EXPORT_STARTED = 9,
    EXPORT_STOPPED = 10,
    EXPORT_FAILED = 11
} ImagingEvent;

/* Passed by value to the new-image callback (24 bytes). */
typedef struct NewImageInfo {
    SessionHandle session;      /* the session that produced the image */
    uint32_t image_number;      /* 0 for a frame delivered in frame mode */
    uint32_t data_bytes;        /* bytes per sample x A-scan length x A-scans (256 for a frame) */
    uint32_t callbacks_pending; /* callback tasks still queued behind this one */
    uint32_t padding;           /* not written */
} NewImageInfo;
ZO_STATIC_ASSERT(sizeof(NewImageInfo) == 24 && offsetof(NewImageInfo, image_number) == 8 &&
                     offsetof(NewImageInfo, data_bytes) == 12 && offsetof(NewImageInfo, callbacks_pending) == 16,
                 "NewImageInfo layout");

/* The DAQ, new-image and export callbacks run on the session's callback thread, one at a
 * time; the flash callback runs on the thread that called the flash export. A callback
 * must not stop its own session. `user` is passed back as given at registration. */
typedef void (*DAQCallback)(uint32_t event, void* user);
typedef void (*NewImageCallback)(NewImageInfo info, void* user);
/* `image_number` is the image just exported, or a negative status code (as uint32) for an
 * image that failed. */
typedef void (*ExportCallback)(uint32_t image_number, void* user);
typedef void (*FlashCallback)(uint32_t progress, uint32_t total, uint32_t reserved, const char* message, void* user);

/* ---- Sessions ---- */

/* Interface numbers of zoSelectInterface and zoGetSelectedInterface. */
#define ZO_INTERFACE_ETHERNET 0
#define ZO_INTERFACE_PCIE 1
#define ZO_INTERFACE_NONE 2

/* Start a session with a ring buffer of `capacity` mebibytes: zoStartSession for the main
 * DAQ, aqStartSession for the auxiliary digitizer. Writes the handle (0 on failure). A null
 * `handle` returns -10007 at once. A new session has no capture interface: it can only
 * load saved data until zoSelectInterface is called. */
ZO_API ZoErr zoStartSession(SessionHandle* handle, float capacity);
ZO_API ZoErr aqStartSession(SessionHandle* handle, float capacity);

/* Replaces the capture interface (0 Ethernet, 1 PCIe or auxiliary digitizer, other values
 * none). The old interface is gone even when the new one fails. Returns 0 also when the
 * number names no interface or the interface is refused; zoGetMessage tells which. Runs once
 * the session's other calls have returned; calls made meanwhile wait for it. */
ZO_API ZoErr zoSelectInterface(SessionHandle handle, int32_t interface_number);

/* Writes 0, 1 or 2 (none). A null pointer returns -10007 at once. */
ZO_API ZoErr zoGetSelectedInterface(SessionHandle handle, int32_t* interface_number);

/* Copies the session's status text, at most 254 characters and a NUL: `text` must hold 255
 * bytes. A null `text` returns -10007 at once. */
ZO_API ZoErr zoGetMessage(SessionHandle handle, char* text);

/* Stops and releases the session; callbacks still queued are dropped. The handle is invalid
 * afterwards. Must not be called from one of the session's own callbacks (-10007). From the
 * moment it begins, calls with the handle return -5003, a second stop included; calls already
 * running on other threads (callbacks' calls too) finish first. A session still open when
 * the process exits is not stopped: exit() may be called from any thread, a callback included. */
ZO_API ZoErr zoStopSession(SessionHandle handle);

/* ---- Status, buffer settings, image information and requests ----
 *
 * Common rules. A handle that is not a live session returns -5003. Every output pointer must
 * point to host memory of the type shown and must not be null: a null one returns -10007 with
 * the argument's name as detail and nothing is written. Host buffers are owned by the host;
 * the library writes at most `buffer_bytes` into them and keeps no pointer to them after the
 * call returns. Image numbers: 0 means the newest in the calls taking uint32; a negative value
 * means the newest in those taking int64. Frame and packet numbers: 0 or negative, the newest.
 * -9999 when the image, frame or packet is not (or no longer) in the buffer.
 *
 * The stale rule: the information calls (zoGetImageInfo, zoGetImageInfoAdv, zoGetFrameInfoAdv,
 * zoGetCompressedJPEGInfo) fill their outputs and then return -9997 when the image or frame
 * they describe is the one the session's last request handed out. A failed request leaves
 * that record as it was. The record is shared by all threads using the session. */

/* Bits of the imaging status. ZO_STATUS_BURST_RECORD and ZO_STATUS_FILE_LOAD only come with
 * ZO_STATUS_LIVE_DATA; 0 means no data are arriving. */
#define ZO_STATUS_LIVE_DATA 1
#define ZO_STATUS_BURST_RECORD 2
#define ZO_STATUS_FILE_LOAD 4

/* The buffer's counters: newest packet, frame and image numbers, packets dropped in total and
 * frames since the last image boundary, then the imaging status. */
ZO_API ZoErr zoGetStatus(SessionHandle handle, uint32_t* imaging, uint32_t* last_packet, uint32_t* last_frame,
                         uint32_t* last_image, uint32_t* dropped_packets, uint32_t* frames_since_trigger);

/* As zoGetStatus, plus `reserved` (always 0), packets of no recognised format, and the intake
 * queue's entries waiting and free. */
ZO_API ZoErr zoGetStatusAdv(SessionHandle handle, uint32_t* imaging, uint32_t* last_packet, uint32_t* last_frame,
                            uint32_t* last_image, uint32_t* reserved, uint32_t* dropped_packets,
                            uint32_t* frames_since_trigger, uint32_t* unrecognised_packets, uint64_t* queue_used,
                            uint64_t* queue_free);

/* Megabits per second over the newest 10,000 packets; 0.0 while no data arrive. -5024 before
 * enough packets or without capture times. */
ZO_API ZoErr zoGetDataRate(SessionHandle handle, double* megabits_per_second);

/* Images per second over the newest 25 images, rounded half away from zero. -5024 with 25
 * images or fewer, or without capture times (the newest and the 25th before it stamped
 * alike). */
ZO_API ZoErr zoGetImageRate(SessionHandle handle, int32_t* hertz);

/* Re-sizes the buffer to `megabytes` MiB (below 0.5 keeps the present size; at most
 * 1,000,000). Everything captured is dropped. -5046 while data arrive, -5026 while packets
 * still wait to be filed, -10007 for NaN, -5021 when the memory cannot be had (the buffer
 * stays as it was). Loaded 16-to-8-bit tables are kept. */
ZO_API ZoErr zoResizeBuffer(SessionHandle handle, float megabytes);

/* Frames without an image boundary after which frames are delivered one by one, clamped to
 * 2..100. Main DAQ sessions only (-10009); -5046 while data arrive. */
ZO_API ZoErr zoSetTrigTimeout(SessionHandle handle, uint32_t frames);

/* Replaces 16-to-8-bit table `table` (1 or 2, used by to8bit_shift -1 and -2) with the
 * 65,536 bytes at `values`, which the library copies. -10007 for another table number or a
 * null `values`; nothing changes then. */
ZO_API ZoErr zoLoad16to8LUT(SessionHandle handle, int32_t table, const uint8_t* values);

/* Sample range of the auxiliary digitizer's en-face mean; stored as given. */
ZO_API ZoErr zoEnfaceRange(SessionHandle handle, int32_t start, int32_t end);

/* Describes image `image_number` into `info`; then the stale rule. */
ZO_API ZoErr zoGetImageInfo(SessionHandle handle, uint32_t image_number, ImageInfo* info);

/* Describes image `image_number`: its number (also for a force-triggered image), samples per
 * A-scan, A-scans, data type, bytes and the two flags (0 or 1); then the stale rule. */
ZO_API ZoErr zoGetImageInfoAdv(SessionHandle handle, int64_t image_number, uint32_t* number, uint32_t* height,
                               uint32_t* width, uint32_t* data_type, uint32_t* data_bytes, uint8_t* force_triggered,
                               uint8_t* trigger_too_fast);

/* Describes frame `frame_number`: its number, samples per A-scan, A-scans (256), data type
 * and bytes. Main DAQ sessions only (-10009). Then the stale rule. */
ZO_API ZoErr zoGetFrameInfoAdv(SessionHandle handle, int64_t frame_number, uint32_t* number, uint32_t* height,
                               uint32_t* width, uint32_t* data_type, uint32_t* data_bytes);

/* Writes the frame's number and the bytes zoRequestCompressedJPEG needs for it (its packets x
 * 1,024), then returns -9992 when it is not a JPEG frame, else applies the stale rule. Main
 * DAQ sessions only (-10009). */
ZO_API ZoErr zoGetCompressedJPEGInfo(SessionHandle handle, int64_t frame_number, uint32_t* number,
                                     uint32_t* jpeg_bytes);

/* Converts image `image_number` as `prefs` asks into `buffer` (host memory of `buffer_bytes`
 * bytes, which must hold bytes per source sample x the cropped image's samples even for 8-bit
 * output: else -10006 and nothing is written) and describes what was written in `info`.
 * `buffer` may be null only in ZO_REQUEST_DISPLAY_ONLY. The display modes also show the result
 * in window `window_number` (see Live display) and return once it has been uploaded; they
 * return -8013 until a display is set up. */
ZO_API ZoErr zoRequestImage(SessionHandle handle, uint32_t image_number, RequestPrefs prefs, uint32_t buffer_bytes,
                            void* buffer, ImageInfo* info);

/* As zoRequestImage, writing the delivered image's samples per A-scan, A-scans, data type,
 * flags and the header of its last packet instead of an ImageInfo. */
ZO_API ZoErr zoRequestImageAdv(SessionHandle handle, int64_t image_number, void* buffer, PacketHeader* last_header,
                               uint32_t* height, uint32_t* width, uint32_t* data_type, uint32_t buffer_bytes,
                               RequestPrefs prefs, uint8_t* force_triggered, uint8_t* trigger_too_fast);

/* The frame's 256 A-scans in its own data type into `buffer` (`buffer_bytes` bytes; -10006
 * and nothing written when it is smaller than zoGetFrameInfoAdv's data_bytes), with the
 * header of its last packet, its samples per A-scan, 256 and its data type. Main DAQ sessions
 * only (-10009). */
ZO_API ZoErr zoRequestFrameAdv(SessionHandle handle, int64_t frame_number, void* buffer, PacketHeader* last_header,
                               uint32_t* height, uint32_t* width, uint32_t* data_type, uint32_t buffer_bytes);

/* The JPEG frame's packet payloads, as sent, into `buffer` (`buffer_bytes` bytes, at least
 * zoGetCompressedJPEGInfo's jpeg_bytes, else -10006), and the header of its last packet.
 * -9992 for a frame that is not JPEG, -9996 for one with a packet missing. Main DAQ sessions
 * only (-10009). */
ZO_API ZoErr zoRequestCompressedJPEG(SessionHandle handle, int64_t frame_number, void* buffer,
                                     PacketHeader* last_header, uint32_t buffer_bytes);

/* Where image `image_number`'s samples lie in the session's buffer, without a copy: `first`
 * and, when the image wraps round the end of the ring, `second` (else {0, 0}); both are
 * zeroed first. The memory belongs to the session and is overwritten by newer data: read it
 * before the capture comes round again. -10009 for a JPEG image or an auxiliary session. */
ZO_API ZoErr zoRequestImagePointer(SessionHandle handle, uint32_t image_number, ImageInfo* info, ImageSpan* first,
                                   ImageSpan* second);

/* Shows image `image_number` as it is in display window 1, returning once it has been
 * uploaded, and writes its number (0 for a force-triggered image), samples per A-scan and
 * A-scans. -8013 before zoSetupDisplay. */
ZO_API ZoErr zoDisplayImage(SessionHandle handle, int64_t image_number, uint32_t* number, uint32_t* height,
                            uint32_t* width);

/* Cut planes (`plane`): */
#define ZO_CUT_PLANE_DEPTH 0 /* en-face: one line per image at depth `index`, one sample per A-scan */
#define ZO_CUT_PLANE_IMAGE 1 /* image `index` + 1 (0-based; clamped to the images there are) */
#define ZO_CUT_PLANE_ASCAN 2 /* one line per image: A-scan `index` of each */

/* Builds the plane into `buffer` (`buffer_bytes` bytes, -10006 when the plane does not fit)
 * and writes its data type, its lines (`width`) and the samples per line (`height`). A plane
 * other than the three is -10007. Changes no stale record. */
ZO_API ZoErr zoRequestCutPlane(SessionHandle handle, int32_t index, int32_t plane, RequestPrefs prefs,
                               uint32_t buffer_bytes, void* buffer, uint32_t* data_type, uint32_t* width,
                               uint32_t* height);

/* Copies packet `packet_number`'s 1,024 payload bytes into `payload` (host memory of 1,024
 * bytes) and its header into `header`; a packet that was dropped gives 1,024 zero bytes and an
 * all-zero header. Main DAQ sessions only (-10009). */
ZO_API ZoErr zoRequestPacket(SessionHandle handle, int64_t packet_number, void* payload, PacketHeader* header);

/* ---- Ethernet capture ---- */

/* The pcap library's counters (24 bytes); counters the library does not keep read 0. */
typedef struct PcapStats {
    uint32_t received;
    uint32_t dropped;
    uint32_t interface_dropped;
    uint32_t captured;
    uint32_t sent;
    uint32_t network_dropped;
} PcapStats;

/* Fills `stats` while an Ethernet capture runs (-7003 when the library cannot tell). With no
 * interface or another one, returns 0 and leaves `stats` as it was. */
ZO_API ZoErr zoGetPcapStats(SessionHandle handle, PcapStats* stats);

/* ---- PCIe board ---- */

/* The DMA reader's counters (24 bytes): buffers taken in its latest polling pass, since it
 * started, and the most in one pass. Written by the reader while the host reads them: a pass
 * may be seen half counted. */
typedef struct DmaStats {
    uint64_t last_pass_buffers;
    uint64_t total_buffers;
    uint64_t max_pass_buffers;
} DmaStats;
ZO_STATIC_ASSERT(sizeof(DmaStats) == 24 && offsetof(DmaStats, total_buffers) == 8 &&
                     offsetof(DmaStats, max_pass_buffers) == 16,
                 "DmaStats layout");

/* Copies the PCIe interface's counters into `stats` (host memory of 24 bytes). -7022 without a
 * capture interface; -10009 "PCIe DAQ is not an Zolvo device." for another interface; -10007
 * for a null `stats`. */
ZO_API ZoErr zoGetDMAstats(SessionHandle handle, DmaStats* stats);

/* The file name of the PCIe driver kit library, "wdapi1600.dll": a constant text owned by the
 * library, valid as long as it is loaded. Needs no session; never fails. */
ZO_API const char* zoGetPCIeDriverVersion(void);

/* ---- PCIe device control ----
 *
 * These work on the PCIe device of the session's capture interface: the main DAQ's PCIe board,
 * or the auxiliary digitizer (which queues each as a task of its own). Without a capture
 * interface, or with one that has no such device (Ethernet), they return -7022 with no detail.
 * The board keeps its imaging and pipeline state in its own registers. The calls of this
 * section and of the two below are not serialised against each other: a host must not run two
 * of them on one board at the same time. */

/* Imaging modes of zoImagingCntrlPCIe: 0 stops; any value with bit 15 set (ZO_IMAGING_LIVE)
 * images continuously; 1 to 32,767 records a burst of that many images, which the board
 * counts and ends. Every call first stops what runs. Burst calls take about 20 ms. */
#define ZO_IMAGING_OFF 0
#define ZO_IMAGING_LIVE (-1)
ZO_API ZoErr zoImagingCntrlPCIe(SessionHandle handle, int16_t mode);

/* Selects the processing pipeline mode (1 to 8; 10 and above, and negative values, act as 7)
 * and the channel kind (0 to 3). -10009 for mode 8 with kind 3 and for modes 1 to 3 with kind
 * 2; -10007 for modes 0 and 9 and for kinds outside 0 to 3; the board is not touched then. */
ZO_API ZoErr zoPipelineMode(SessionHandle handle, int32_t pipeline_mode, int32_t channel_kind);

/* Hands two window-function tables to the device. `which` 0 and 1: the host's tables; 2 and 3:
 * the host's tables, first saved to "PrimTrig.bin" (2) or "SecoTrig.bin" (3) in the data
 * folder; 4 and 5: the tables of those files (the host's are not read and may be null); any
 * other value: two empty tables. For 0 to 3 `first_table` and `second_table` must hold
 * `length` values each; a null table with a positive length is -10007, a negative length
 * -10004. The file is written or read before the device is asked, so it is saved even when the
 * device then refuses (the main DAQ's board has no window functions: -10009). -5043/-5044
 * when the file cannot be written, -5042/-5048 when it cannot be read. */
ZO_API ZoErr zoWriteWindowFunctionPCIe(SessionHandle handle, uint32_t which, const int16_t* first_table,
                                       const int16_t* second_table, int32_t length);

/* Sets the four trigger delays, then the trigger edge. The main DAQ's board has neither: it
 * returns -10009 and the edge is not sent. */
ZO_API ZoErr zoConfigTriggersPCIe(SessionHandle handle, int32_t delay1, int32_t delay2, int32_t delay3,
                                  int32_t delay4, int32_t edge);

/* ---- PCIe board registers ----
 *
 * Only on the main DAQ's PCIe board: -7022 without a capture interface, -10009 "PCIe DAQ is not
 * an Zolvo device." with another. Board registers are 32-bit (register n at byte offset
 * 4 x n); a register the board does not have is -7029 / -7030 with the driver's text. FPGA
 * registers are 16-bit, reached through the board's indirect port: one that stays busy is
 * -7029 (write) or -7030 (read) "PCIe DAQ not responding.". Where a call takes `use_enable`,
 * non-zero sets the board's register enable around the access; the plain FPGA calls always do
 * and wait up to 20 polls. A bit `value` of non-zero sets the bit. Output pointers must point
 * to the size of their type; a null one is -10007. */
ZO_API ZoErr zoWritePCIeFPGAreg(SessionHandle handle, uint32_t reg, uint32_t value);
/* `bit` 32 or above: -10007, nothing written. */
ZO_API ZoErr zoWritePCIeRegSingleBit(SessionHandle handle, uint32_t reg, uint8_t bit, uint8_t value);
ZO_API ZoErr zoReadPCIeFPGAreg(SessionHandle handle, uint32_t reg, uint32_t* value);
ZO_API ZoErr zoWriteFPGAreg(SessionHandle handle, uint16_t reg, uint16_t value);
ZO_API ZoErr zoReadFPGAreg(SessionHandle handle, uint16_t reg, uint16_t* value);
/* `bit` 16 or above: -10007, nothing written. */
ZO_API ZoErr zoWriteFPGAregBIT(SessionHandle handle, uint16_t reg, uint8_t bit, uint8_t value);
/* With the host's poll limit: 0 polls always fails, after the register number and the value
 * have been written. */
ZO_API ZoErr zoWriteFPGAregAdv(SessionHandle handle, uint16_t reg, uint16_t value, uint32_t max_polls,
                               int32_t use_enable);
ZO_API ZoErr zoReadFPGAregAdv(SessionHandle handle, uint16_t reg, uint16_t* value, uint32_t max_polls,
                              int32_t use_enable);
/* All `count` words of `data` to FPGA register `reg`, in order. A null `data` or a count of 0
 * is -10007 (no detail), even without a board. */
ZO_API ZoErr zoMultiWriteFPGAreg(SessionHandle handle, uint16_t reg, const uint16_t* data, uint32_t count,
                                 uint32_t max_polls, int32_t use_enable);
/* FPGA register 17 := 0, then all `count` words of `data` to register `reg`. A null `data` or
 * a count of 0 or less is -10007 (no detail), even without a board. */
ZO_API ZoErr zoWriteFPGAarray(SessionHandle handle, uint16_t reg, const uint16_t* data, int32_t count);
/* CPLD register `reg` (board register 112 + `reg`) := `value`. */
ZO_API ZoErr zoWriteCPLDreg(SessionHandle handle, uint16_t reg, uint16_t value);

/* ---- PCIe board configuration flash ----
 *
 * The flash that holds the board's FPGA configuration: 8,388,608 16-bit words (16 MiB) at word
 * addresses 0 to 0x7FFFFF, programmed in blocks of 32 words. Only on the main DAQ's PCIe board
 * (-7022 without an interface, -10009 with another). A range of words that does not lie inside
 * the flash is -10007 before the board is touched. Each call runs on the calling thread and
 * reports its progress through the flash callback (zoRegisterFlashCallback) on that thread,
 * inside the call. The callback may call the session's other functions; zoSelectInterface and
 * zoStopSession from there would wait for the call they run in and return -10007 instead.
 * Failures: -7041 for an invalid status (the status as detail) or, with no detail, a chip that
 * does not get ready within 50 polls; -7037 a reset that fails ("status=" and the status, or
 * "Timed-out waiting for flash reset." after 59 attempts 10 ms apart); -7042 an erase that
 * fails (the status, or "Timed-out waiting for flash chip erase." after 59 attempts 3 s apart,
 * about three minutes; each attempt that times out is reported with progress the attempt
 * number and total 20); -7039 "Flash programming failed at addr: " and the block's word
 * address; -7029 / -7030 a register access. Statuses and addresses in details are "0X" and
 * upper-case hexadecimal digits. A sequence that fails leaves the flash as far as it got. */

/* Writes the bitstream file `path` (a NUL-terminated file name) into the flash from word
 * address `start_address`: erases the whole chip, programs the file two bytes to a word (first
 * byte low) in blocks of 64 bytes (the last filled with 0xFF), reads it all back and compares.
 * On success `*file_size` := the file's size in bytes. Refused before anything is erased: a
 * file that cannot be opened (-5042 "Failed to open binary file."), an empty one or one that
 * ends before its size (-5048), one that does not fit the flash from `start_address` (-10007);
 * a size that cannot be had is -10004. -7040 "Verification of the uploaded bitstream has
 * failed." when the read-back differs. Progress messages, in order: those of the erase,
 * "Uploading bitstream...", "Sector: 0X<n>, Addr: 0X<address>" after block 0 and every
 * 4,096th block (progress n, total the number of blocks), "Upload successful. Verifying
 * contents...", "Reading from flash.", "Verification successful. Upload operation complete.".
 * `path` and `file_size` must not be null (-10007). */
ZO_API ZoErr zoUploadBitstream(SessionHandle handle, const char* path, uint32_t start_address, uint64_t* file_size);

/* Reads `word_count` words from `start_address` into `words` (host memory of 2 x `word_count`
 * bytes; may be null only for 0 words). Reports "Reading from flash." first. */
ZO_API ZoErr zoReadFromFlash(SessionHandle handle, uint32_t start_address, uint32_t word_count, uint16_t* words);

/* Programs the `word_count` words of `words` from `start_address` in blocks of 32, the last
 * block filled with 0xFFFF; no erase and no read-back, so bits that are 0 in the flash stay 0.
 * Only the given words are read; `words` may be null only for 0 words. The whole blocks must
 * lie inside the flash. Reports "Sector: ..." progress as zoUploadBitstream. */
ZO_API ZoErr zoWriteToFlash(SessionHandle handle, uint32_t start_address, uint32_t word_count,
                            const uint16_t* words);

/* One status read at word address `address`: `*status` := the status word once its ready bit
 * (0x80) is set. */
ZO_API ZoErr zoGetFlashStatus(SessionHandle handle, uint32_t address, uint16_t* status);

/* Resets the flash interface and waits for the chip ("...resetting flash..." after each
 * attempt that times out, then "Flash reset successfully."). */
ZO_API ZoErr zoResetFlash(SessionHandle handle);

/* Resets, then erases the whole chip ("...erasing flash..." after each attempt that times
 * out, then "Flash erased successfully."). */
ZO_API ZoErr zoEraseFlashChip(SessionHandle handle);

/* ---- Auxiliary digitizer ---- */

/* Reconfigures the digitizer of an auxiliary session (interface 1 selected): `image_option`,
 * A-scans per image (bit 0 is cleared: an odd count gives the even count below it), the
 * A-scan configuration and samples per A-scan. Only queues the change and returns 0: the
 * digitizer stops, is reconfigured, the buffer takes the new image size (its images are gone)
 * and imaging restarts if it ran; a failure there is not reported. -7022 when the session has
 * no PCIe or digitizer interface; -10009 on the main DAQ's PCIe board. */
ZO_API ZoErr aqSetImageWidth(SessionHandle handle, int32_t image_option, int32_t ascans_per_image,
                             int32_t ascan_config, int32_t ascan_length);

/* ---- Callback registration ---- */

/* Each replaces the session's previous callback of its kind; a null callback unregisters
 * (deliveries still queued are then dropped). `user` is passed back unchanged. */
ZO_API ZoErr zoRegisterDAQCallback(SessionHandle handle, DAQCallback callback, void* user);
ZO_API ZoErr zoRegisterNewImageCallback(SessionHandle handle, NewImageCallback callback, void* user);
ZO_API ZoErr zoRegisterExportCallback(SessionHandle handle, ExportCallback callback, void* user);

/* Posts the current live-capture state (LIVE_CAPTURE_STARTED or _STOPPED) to the DAQ callback,
 * behind the callbacks already waiting. -5004 when no DAQ callback is registered. */
ZO_API ZoErr zoReportImagingState(SessionHandle handle);

/* The flash callback is kept by the session's PCIe board and reports the progress of the flash
 * exports on the thread that calls them; selecting a capture interface again drops it. -7022
 * without a capture interface, -10009 when the interface is not the main DAQ's PCIe board. */
ZO_API ZoErr zoRegisterFlashCallback(SessionHandle handle, FlashCallback callback, void* user);

/* ---- LabVIEW event adapters ----
 *
 * Each registers, in place of a host function, an adapter that posts every callback as a
 * LabVIEW user event with PostLVUserEvent. `refnum` points to the user-event refnum LabVIEW
 * created; its value is copied at registration (the variable need not outlive the call). A
 * null `refnum` returns -10007 at once and leaves the last error as it was; a refnum of 0
 * unregisters. Otherwise the results are those of the registration export of the same kind.
 * Data posted per callback: the DAQ and export adapters a uint32 (the event, or the image
 * number or failure code); the new-image adapter the 24-byte NewImageInfo; the flash adapter
 * a 24-byte LVFlashEvent. Without a LabVIEW run time in the process nothing is posted. */

/* The flash adapter's event data. `message` is a LabVIEW string handle: a pointer to a
 * pointer to a block holding the length n as an int32, the n characters and a NUL. The
 * adapter releases the handle once the event is posted (LabVIEW keeps its own copy). */
typedef struct LVFlashEvent {
    uint32_t progress;
    uint32_t total;
    uint32_t reserved; /* 0 */
    uint32_t padding;
    void* message;
} LVFlashEvent;
ZO_STATIC_ASSERT(sizeof(LVFlashEvent) == 24 && offsetof(LVFlashEvent, message) == 16, "LVFlashEvent layout");

ZO_API ZoErr zoRegisterDAQLabVIEWCallback(SessionHandle handle, const uint32_t* refnum);
ZO_API ZoErr zoRegisterExportLabVIEWCallback(SessionHandle handle, const uint32_t* refnum);
ZO_API ZoErr zoRegisterNewImageLabVIEWCallback(SessionHandle handle, const uint32_t* refnum);
ZO_API ZoErr zoRegisterFlashLabVIEWCallback(SessionHandle handle, const uint32_t* refnum);

/* Names the LabVIEW run-time module in which PostLVUserEvent and DSNewHandle are looked up:
 * a handle the host got from dlopen, which must stay loaded while adapters are registered.
 * Null (the start state) looks in the process first, then loads the run-time library by name.
 * The lookup is made when an adapter first posts, and again after every call. */
ZO_API void SetLVRTModule(void* module);

/* ---- Packet save files ----
 *
 * Common rules: `path` is a NUL-terminated file name (bytes as the file system takes them);
 * `count` receives the number of packet records written or read, also when the call fails.
 * A null `path` or `count` returns -10007 with its name as detail. -5046 while data arrive.
 *
 * In an auxiliary digitizer session the file holds whole images instead (each behind seven
 * text lines: A-scans, samples per A-scan, data type, seconds, microseconds, data bytes, burst
 * flag) and `count` counts images. Both are refused with -5046 also while the digitizer
 * acquires between images. A save writes every image still held, ignores `full_buffer` and
 * creates no folder; -9996 when older images were already overwritten (the file holds the
 * rest). A load replaces the buffer's images and image size with the file's, numbered from 1:
 * -5040 for another file, -5047 for a sample type it cannot hold, -5048 for a header that is
 * not an image the buffer can hold, data cut short, or a file larger than the buffer (loaded
 * images stay), -5025 when more images follow than the buffer holds. */

/* Writes the session's packets to `path` (its folder is made when missing). A non-zero
 * `full_buffer` writes every packet the buffer holds, oldest first; 0 writes the burst record
 * (from the first packet of frame 0 to the newest), or, when it is no longer whole, the whole
 * buffer after what was written of it and returns -9996. -5043 when the file cannot be
 * created, -5044 when a record cannot be written (`count` says how many are in the file). */
ZO_API ZoErr zoSaveFile(SessionHandle handle, const char* path, uint8_t full_buffer, int32_t* count);

/* Loads a packet save file into the session's buffer through the same assembly as live data,
 * also in a session without a capture interface, and returns once the packets are filed.
 * Live data arriving meanwhile are dropped. -5042 when the file cannot be opened, -5040 when
 * it is no packet save file, -5048 at the first corrupt record (those before it are loaded),
 * -5025 when the file holds more packets than the buffer (the newest are kept). */
ZO_API ZoErr zoLoadFile(SessionHandle handle, const char* path, int32_t* count);

/* ---- Image export ----
 *
 * Exports write images of the session's buffer into `folder`, a NUL-terminated path that the
 * host owns and may release once the call has returned. The folder and its missing parents
 * are created; the files in it are named by the library alone: "image" + the image number in
 * decimal + ".bin", ".jpg", ".bmp" or ".png", "images3D.raw" and "video.avi". Files of those
 * names are replaced. Each image is first requested as `prefs` asks (its first_column and
 * column_count crop the samples of the written picture instead, and request_mode and
 * window_number are not used). Pictures show A-scans as columns, depth downwards.
 *
 * Progress goes to the export callback (the image number after each image written, or the
 * negative status code of an image that failed, which is then skipped) and to the DAQ
 * callback (EXPORT_STARTED, then EXPORT_FINISHED, EXPORT_STOPPED after a cancel with images
 * left, or EXPORT_FAILED when a background export ends on an error). A synchronous export
 * posts EXPORT_STARTED before its first image; a background export after it.
 *
 * Common failures: -5003 for a handle that is no live session, -5046 while data arrive
 * (nothing is started), -5022 with no images in the buffer, -10004 when the folder cannot be
 * created (with the system's text), -10007 naming a null pointer argument. An image of the
 * wrong sample type (-5047) or a format without its writer (-5057) ends the export; other
 * failures of an image (-5043 when its file cannot be created, -5044 when it cannot be
 * written completely, which also removes the file, request failures such as -9999) skip it.
 * A synchronous export returns the ending failure's code. Range: `first` and `last` are
 * image numbers; 0 in either exports every image, a negative `last` ends at the newest
 * image; a range with `first` after `last` writes nothing and reports a count of 0 with
 * EXPORT_STARTED and EXPORT_FINISHED. */

/* Formats (format argument). Picture formats take 8-bit images (to8bit_shift converts);
 * PNG also unsigned 16-bit ones. Any other value writes no files but reports every image. */
#define ZO_EXPORT_RAW 0        /* "imageN.bin": the requested image's bytes as they are */
#define ZO_EXPORT_JPEG 1       /* "imageN.jpg", quality 100 */
#define ZO_EXPORT_BMP 2        /* "imageN.bmp" */
#define ZO_EXPORT_PNG 3        /* "imageN.png", uncompressed */
#define ZO_EXPORT_RAW_VOLUME 4 /* "images3D.raw": every image one after another, no header */

/* Colour maps of ExportParams.colormap; every other value writes gray pictures. */
#define ZO_EXPORT_COLORMAP_SEPIA 0
#define ZO_EXPORT_COLORMAP_GRAY 1
#define ZO_EXPORT_COLORMAP_GRAY_INVERTED 2
#define ZO_EXPORT_COLORMAP_OPENCV 3 /* OpenCV's built-in map number opencv_colormap */

/* How pictures are written (40 bytes). */
typedef struct ExportParams {
    int32_t output_width;    /* picture width across A-scans; 0 = the A-scans of the image */
    int32_t output_height;   /* picture height along the samples; 0 = the samples after the crop */
    double contrast;         /* gain on 8-bit samples (1.0 leaves them) */
    double brightness;       /* offset in units of the 8-bit full scale: brightness x 256 is added */
    int32_t colormap;        /* ZO_EXPORT_COLORMAP_... */
    int32_t opencv_colormap; /* with ZO_EXPORT_COLORMAP_OPENCV */
    int32_t video_fps;       /* > 0 with formats 1 to 3 and both output sizes set: also "video.avi" (MJPG) */
    uint8_t padding[4];      /* not read */
} ExportParams;
ZO_STATIC_ASSERT(sizeof(ExportParams) == 40, "ExportParams size");
ZO_STATIC_ASSERT(offsetof(ExportParams, output_height) == 4 && offsetof(ExportParams, contrast) == 8 &&
                     offsetof(ExportParams, brightness) == 16 && offsetof(ExportParams, colormap) == 24 &&
                     offsetof(ExportParams, opencv_colormap) == 28 && offsetof(ExportParams, video_fps) == 32,
                 "ExportParams offsets");

/* Exports every image, each in its own sample type, gray and at its own size. The int32 at
 * `run_in_background` (host memory, read once, never written) chooses the background export
 * of zoExportImagesAsync when non-zero, else a synchronous one. */
ZO_API ZoErr zoExportImages(SessionHandle handle, const char* folder, const int32_t* run_in_background,
                            int32_t format);

/* Exports images `first` to `last` on the caller's thread and writes the number of images
 * written to `*count` (host memory) on success. `prefs` and `params` are read, never written. */
ZO_API ZoErr zoExportImagesAdv(SessionHandle handle, const char* folder, int32_t* count, int32_t format,
                               int32_t first, int32_t last, const RequestPrefs* prefs, const ExportParams* params);

/* As zoExportImagesAdv on the session's export thread. Returns 0 once the first image has
 * been written (or at once for an empty range), or the code of the failure that prevented it
 * (then nothing more is written and no event is posted); the export goes on in the
 * background. A background export still running is cancelled first (it posts EXPORT_STOPPED
 * when it had images left). The host's records and folder text may be released when it
 * returns. */
ZO_API ZoErr zoExportImagesAsync(SessionHandle handle, const char* folder, int32_t format, int32_t first,
                                 int32_t last, const RequestPrefs* prefs, const ExportParams* params);

/* Stops the background export before its next image (the image being written is finished)
 * and waits until its thread has ended. Returns 0, also when none runs. Synchronous exports
 * are not affected. */
ZO_API ZoErr zoCancelExport(SessionHandle handle);

/* ---- Galvo scanners ----
 *
 * The scanner exports need no session: they drive the process-wide scanner controller, which
 * the first of them creates and which watches for NI USB boards being plugged in and pulled
 * out (every 2 seconds, first at once). Device commands address the active board, the first
 * in the controller's list. zoStopSession of any session destroys the scanner controller for
 * the rest of the process (-9016 afterwards). Units: volts, percent, seconds, hertz. */

/* A galvo scan (64 bytes). Counts are even and 2 to 10,000. The X waveform spans offset_x +-
 * amplitude_x, the Y waveform offset_y +- amplitude_y; every field must be finite. */
typedef struct ScanPattern {
    int32_t samples_x;      /* samples per line */
    int32_t samples_y;      /* lines per raster */
    double amplitude_x;
    double amplitude_y;
    double offset_x;        /* also the X of SET_STATIC_POSITION */
    double offset_y;        /* also the Y of SET_STATIC_POSITION */
    double line_offset_y;   /* added to offset_y for the Y of the line waveform */
    double phase_x;         /* percent, clamped to 0..100 */
    double ramp_x;          /* percent of the X triangle spent rising, clamped to 0..100 */
} ScanPattern;
ZO_STATIC_ASSERT(sizeof(ScanPattern) == 64 && offsetof(ScanPattern, samples_y) == 4 &&
                     offsetof(ScanPattern, amplitude_x) == 8 && offsetof(ScanPattern, amplitude_y) == 16 &&
                     offsetof(ScanPattern, offset_x) == 24 && offsetof(ScanPattern, offset_y) == 32 &&
                     offsetof(ScanPattern, line_offset_y) == 40 && offsetof(ScanPattern, phase_x) == 48 &&
                     offsetof(ScanPattern, ramp_x) == 56,
                 "ScanPattern layout");

/* Scan waveforms (24 bytes), X and Y interleaved: X0, Y0, X1, Y1, ... For LOAD_USER_WAVEFORMS
 * the host fills it and owns the arrays: line_waveform must hold 2 x samples_x values and
 * raster_waveform 2 x samples_x x samples_y (the library cannot check their sizes). The
 * pattern commands fill it with the counts and views of the board's waveforms: read-only,
 * valid until the next accepted pattern or waveforms or until the board is removed. */
typedef struct ScanWaveforms {
    int32_t samples_x;
    int32_t samples_y;
    double* line_waveform;
    double* raster_waveform;
} ScanWaveforms;
ZO_STATIC_ASSERT(sizeof(ScanWaveforms) == 24 && offsetof(ScanWaveforms, line_waveform) == 8 &&
                     offsetof(ScanWaveforms, raster_waveform) == 16,
                 "ScanWaveforms layout");

/* Commands of zoScanCmd. "rounded": the value is rounded half away from zero to an int32 and
 * must be finite and within the int32 range (else -10007). */
typedef enum ScanCommand {
    DEPRECATED_0 = 0,            /* -9009 */
    DESTROY_SCANNER_SESSION = 1, /* ends the scanner controller for the process; always 0 */
    SETUP_TRIANGLE_RASTER = 2,   /* pattern required; waveforms optional, filled with views */
    LOAD_USER_WAVEFORMS = 3,     /* waveforms required */
    START_LINE_SCAN = 4,
    START_RASTER_SCAN = 5,
    SET_STATIC_POSITION = 6,     /* pattern required: its offset_x, offset_y */
    SETUP_BURST_RASTER = 7,      /* moves to the raster's start and arms one finite raster */
    START_BURST_RASTER = 8,      /* -9010 unless armed */
    WAIT_UNTIL_DONE = 9,         /* rounded value: seconds, -1 without limit */
    SET_CLOCK_SOURCE = 10,       /* rounded value: 0 external clock, else the internal timebase */
    GET_DEVICE_SERIAL = 11,      /* rounded value: list index (0 active); returns the serial as int32 */
    SELECT_DEVICE = 12,          /* rounded value: index above 0, negated serial below 0, 0 nothing */
    GET_DEVICE_COUNT = 13,       /* returns the number of boards */
    SET_VOLTAGE_SAFEGUARD = 14,  /* parks at (0, 0), then limits outputs to +-value, clamped to 0..10 V */
    SET_DIGITAL_OUT = 15,        /* rounded value: line high when non-zero */
    SET_SQUARE_WAVE_FREQ = 16,   /* hertz; 0.001 or less stops it */
    SETUP_SINE_RASTER = 17,      /* as SETUP_TRIANGLE_RASTER */
    SET_DC_OUT = 18,             /* volts, within the DC output's range */
    SET_DC_OUT_MAX = 19,
    SET_DC_OUT_MIN = 20,
    GET_DEVICE_MODEL = 21,       /* rounded value: list index; returns the model number, e.g. 6211 */
    SETUP_DUAL_SINE_RASTER = 22  /* as SETUP_TRIANGLE_RASTER */
} ScanCommand;

/* Called once per board plugged in or pulled out, on a short-lived thread of the library,
 * possibly for several changes at once: it must be thread-safe. It is told nothing about the
 * change; ask with GET_DEVICE_COUNT, GET_DEVICE_SERIAL and GET_DEVICE_MODEL. */
typedef void (*ScannerConnectCallback)(void* user_data);

/* Runs `command` (ScanCommand) with `value` and, for the commands that use them, `pattern`
 * (read only) and `waveforms` (host memory the library reads or fills as the command says;
 * a required one that is null is -9006). Returns 0, the result of commands 11, 13 and 21, or
 * a negative status. Commands after the first creation: -9015 with no board, -9014 with an
 * unsupported active board, -9011 for a number outside 0..22, -10009 for an operation the
 * active board's model lacks. No voltage beyond the board's safeguard or range and no value
 * that is not a finite number is ever written; instead: -9007 for a pattern, waveforms or
 * position beyond the safeguard (in either direction), -9006 for a pattern or waveforms with
 * a value that is not finite, -9005 for a DC value outside the output's range, -10007 for a
 * value argument that is not finite; the board keeps what it had. */
ZO_API int32_t zoScanCmd(int32_t command, double value, ScanPattern* pattern, ScanWaveforms* waveforms);

/* Creates the scanner controller if needed (starting its watcher) and sets the callback
 * that hears of boards being connected or removed; a null callback turns it off. `user_data`
 * is passed back unchanged. -9000 without NI-DAQmx, -9016 after the controller was destroyed. */
ZO_API ZoErr zoRegisterScannerConnectCallback(ScannerConnectCallback callback, void* user_data);

/* ---- LabVIEW forms of the scanner exports ---- */

/* The LabVIEW form of ScanWaveforms (24 bytes). Each array is a LabVIEW array handle: a
 * pointer to a pointer to a block holding the element count as an int32, 4 bytes of padding
 * and then the doubles, X and Y interleaved as in ScanWaveforms. The host owns both. */
typedef struct LVScanWaveforms {
    int32_t samples_x;
    int32_t samples_y;
    void** line_waveform;
    void** raster_waveform;
} LVScanWaveforms;
ZO_STATIC_ASSERT(sizeof(LVScanWaveforms) == 24 && offsetof(LVScanWaveforms, line_waveform) == 8 &&
                     offsetof(LVScanWaveforms, raster_waveform) == 16,
                 "LVScanWaveforms layout");

/* zoScanCmd for LabVIEW hosts. `pattern` is copied (read only); the command gets a
 * ScanWaveforms made of the counts of `waveforms` and the values of its two arrays, so the
 * views that the pattern commands give go there and are not passed back. A null `pattern` or
 * `waveforms` is taken as null by zoScanCmd; a null array handle (or block) as an empty array.
 * LOAD_USER_WAVEFORMS reads only what the arrays hold: a line array of fewer than 2 x
 * samples_x values or a raster array of fewer than 2 x samples_x x samples_y is -9006 ("line
 * waveform array holds n values, m needed", or "raster ..."), the board keeping what it had.
 * Results and failures otherwise as zoScanCmd. */
ZO_API int32_t zoScanCmd_LVwrapper(int32_t command, double value, ScanPattern* pattern, LVScanWaveforms* waveforms);

/* Sets, as the scanner's connect callback, an adapter that posts a LabVIEW user event without
 * data (PostLVUserEvent(refnum, NULL)) at each board plugged in or pulled out, on the
 * callback's thread. `refnum` points to the user-event refnum LabVIEW created; its value is
 * copied at registration. A refnum of 0 removes the connect callback, whichever export set
 * it. A null `refnum` returns -10007 at once and leaves the last error as it was; otherwise
 * the results are those of zoRegisterScannerConnectCallback (which creates the controller).
 * Without a LabVIEW run time in the process nothing is posted. */
ZO_API ZoErr zoRegisterScannerLabVIEWCallback(const uint32_t* refnum);

/* ---- Live display ----
 *
 * A session shows images in display windows: X11 windows drawn with OpenGL, each by a render
 * thread of its own. zoSetupDisplay creates them on the calling thread, hidden until
 * zoHideWindow shows them; they are destroyed only by zoStopSession (a close request from the
 * window manager is ignored). Windows are numbered from 1 in the order they were set up.
 * Images reach a window through the display modes of zoRequestImage, zoRequestImageAdv and
 * zoRequestCutPlane, and through zoDisplayImage; those calls return once the image is in the
 * window's texture, before it is drawn, so the host may reuse its buffer at once.
 *
 * Common rules: a handle that is not a live session returns -5003. A window number below 1
 * returns -10007, any number before the first zoSetupDisplay -8013, a number above the
 * windows there are -8016. The calls below only hand their change to the window's render
 * thread and return; a failure there is not reported. Width and height are client-area sizes
 * in pixels, clamped to 32..4000. */

/* An X11 window id (Window); 0 means none. */
typedef uintptr_t WindowHandle;

/* Window styles (zoSetupDisplay, zoUpdateWindowStyle). */
#define ZO_WINDOW_STYLE_DECORATED 0  /* title bar; a parent becomes its owner; kept above others */
#define ZO_WINDOW_STYLE_BORDERLESS 1 /* no frame; a child of the parent when one is given */

/* Show modes (zoHideWindow). Every mode but ZO_WINDOW_HIDE also shows the window, without
 * giving it the focus; ZO_WINDOW_TO_BOTTOM ends topmost. */
#define ZO_WINDOW_SHOW 0
#define ZO_WINDOW_HIDE 1
#define ZO_WINDOW_TO_TOP 2
#define ZO_WINDOW_TO_BOTTOM 3
#define ZO_WINDOW_NOT_TOPMOST 4
#define ZO_WINDOW_TOPMOST 5

/* Link modes (zoLinkWindows). */
#define ZO_LINK_DETACH 0   /* a top-level window without owner */
#define ZO_LINK_AS_CHILD 1 /* a child window of the parent, placed relative to it */
#define ZO_LINK_AS_OWNED 2 /* a top-level window owned by the parent */

/* Colour maps (zoSelectColormap); any other index shows gray. */
#define ZO_COLORMAP_SEPIA 0
#define ZO_COLORMAP_GRAY 1
#define ZO_COLORMAP_GRAY_INVERTED 2
#define ZO_COLORMAP_USER 3 /* the window's map of zoLoadUserColormap; all black until loaded */

/* Interpolation (zoSelectInterpolation); other values change nothing. */
#define ZO_INTERPOLATION_LINEAR 0
#define ZO_INTERPOLATION_NEAREST 1

/* Creates one more display window for the session: the first call window 1, each later call
 * the next number. `style` is a ZO_WINDOW_STYLE_... (else -10007); x and y place the client
 * area (relative to `parent` for a child); `parent` may be 0. A new window shows a gray
 * picture: gray colour map, brightness 0, contrast 1, linear interpolation, no scan
 * conversion, no crop. -8001 (with the X server's error as detail) when no X server can be
 * reached, -8000 to -8012 when the window or its OpenGL set-up fails; no window is created
 * then. */
ZO_API ZoErr zoSetupDisplay(SessionHandle handle, uint8_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                            WindowHandle parent);

/* Writes the number of display windows. -8013 and nothing written before zoSetupDisplay;
 * -10007 for a null `count`. */
ZO_API ZoErr zoCountWindows(SessionHandle handle, uint32_t* count);

/* Moves and resizes the window. A decorated window keeps its place and only changes its size.
 * -8014 (with the X error as detail) when the window cannot be moved, for example when the
 * host destroyed the window it was a child of. */
ZO_API ZoErr zoUpdateView(SessionHandle handle, int32_t window, int32_t x, int32_t y, int32_t width, int32_t height);

/* Cuts the given fractions of the picture away at each edge, so that the rest fills the
 * window; negative values count as 0. -10007 "Argument cannot be NaN." for a NaN (checked
 * before the window number), -10007 for a crop that leaves nothing to show (left + right or
 * top + bottom at least 1, or not finite). */
ZO_API ZoErr zoCropRect(SessionHandle handle, int32_t window, float left, float top, float bottom, float right);

/* Scan conversion: with `enable`, A-scan k of n is drawn along the radius at angle 2 pi k / n,
 * clockwise from straight up, depth `depth_start` at `inner_radius` and `depth_end` at
 * `outer_radius` (radii in units of half the window, depths as fractions of the A-scan); else
 * the plain picture, A-scans left to right. -10007 "Argument cannot be NaN." for a NaN, also
 * when `enable` is false. */
ZO_API ZoErr zoScanConvert(SessionHandle handle, int32_t window, bool enable, float inner_radius, float outer_radius,
                           float depth_start, float depth_end);

/* A ZO_INTERPOLATION_... */
ZO_API ZoErr zoSelectInterpolation(SessionHandle handle, int32_t window, uint8_t mode);

/* A ZO_COLORMAP_... */
ZO_API ZoErr zoSelectColormap(SessionHandle handle, int32_t window, int32_t index);

/* Replaces the window's user colour map with the 768 bytes at `map` (256 entries of red, green,
 * blue), which the library copies. Nothing is redrawn: the map shows at the next
 * zoSelectColormap with ZO_COLORMAP_USER. -10007 for a null `map`. */
ZO_API ZoErr zoLoadUserColormap(SessionHandle handle, int32_t window, const uint8_t* map);

/* Each sample s, as a fraction of its type's range, shows the colour-map entry that lies
 * clamp(s x contrast + brightness, 0, 1) of the way through the map. A contrast that rounds to 0 computes both from
 * the next image (its lowest to highest sample over the whole map) and keeps them; one that
 * rounds to -1 does so for every image. */
ZO_API ZoErr zoAdjustBrightnessContrast(SessionHandle handle, int32_t window, float brightness, float contrast);

/* A ZO_WINDOW_... show mode (else -10007, and nothing changes). -8015 when the stacking order
 * cannot be changed. */
ZO_API ZoErr zoHideWindow(SessionHandle handle, int32_t window, int32_t mode);

/* A ZO_WINDOW_STYLE_... (else -10007); the client area keeps its size. -8015 when the change
 * fails. */
ZO_API ZoErr zoUpdateWindowStyle(SessionHandle handle, int32_t window, uint8_t style);

/* A ZO_LINK_... (else -10007). Modes 1 and 2 need a parent: 0 gives -10007 "The window handle
 * must not be NULL." and the window stays as it is. -8015 when a step fails (for example a
 * parent that is no window); the steps before it stand. */
ZO_API ZoErr zoLinkWindows(SessionHandle handle, int32_t window, int32_t mode, WindowHandle parent);

/* The top-level window whose title is exactly `title` (NUL-terminated), of any program,
 * topmost first; 0 when there is none, when `title` is null or no X server can be reached.
 * Needs no session and records no error. */
ZO_API WindowHandle zoGetParentWindowHandle(const char* title);

/* The event pump of the display windows, for the host's loop on any thread: zoPeekWindowEvent
 * returns 1 when an event of the library's windows is waiting, else 0; zoDispatchWindowEvent
 * takes one waiting event and handles it (a close request is ignored), returning 1, or 0 when
 * none was waiting. Neither blocks, needs a session or records an error. */
ZO_API int32_t zoPeekWindowEvent(void);
ZO_API int32_t zoDispatchWindowEvent(void);

/* ---- Error texts and library information (need no session) ---- */

/* Writes the fixed text of `code` into `text`, followed by " (" detail ")" when the last
 * recorded failure has this code and a detail. At most 510 characters and a NUL: `text`
 * must hold 511 bytes. A null `text` is ignored. */
ZO_API void zoGetErrorString(int32_t code, char* text);

/* Writes 3, 8, 1, 0 and "3.8.1.0". `text` must hold 16 bytes (15 characters and a NUL).
 * Null pointers are skipped. */
ZO_API void zoGetLibVersion(int32_t* major, int32_t* minor, int32_t* patch, int32_t* build, char* text);

/* Writes the build date and time (at most 99 characters and a NUL; `text` must hold 100
 * bytes) and returns the length of the whole text, 20. A null `text` writes nothing. */
ZO_API int32_t zoGetLibBuildDateTime(char* text);

/* Returns the build configuration, 1. */
ZO_API int32_t zoGetLibBuildCfg(void);

#ifdef __cplusplus
}
#endif

#endif /* ZOLVO_IMAGING_LIB_H */
