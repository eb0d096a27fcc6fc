/*
 * Test support for C programs that use the library as a host does: a DAQ cable made of two
 * network namespaces joined by a veth pair, and software boards that send the DAQ's UDP
 * stream over it to the capture adapter (192.168.10.1), where a session's Ethernet capture
 * receives it. Sample values are those of the board's pattern, asked for by image, A-scan and
 * sample. Needs root and iproute2; set-up failures say why.
 *
 * Boards send 1,024-byte A-scans (512 16-bit samples, one packet per A-scan, 256 packets per
 * frame), packet and frame numbers from 1, the first image boundary at A-scan 0, image n
 * holding stream A-scans (n - 1) x image_width to n x image_width - 1. JPEG boards send frames
 * of 1,024 8-bit samples per A-scan as one JPEG picture each.
 */
#ifndef ZOLVO_TEST_DAQ_FEED_H
#define ZOLVO_TEST_DAQ_FEED_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DAQFEED_API __attribute__((visibility("default")))

typedef struct DaqFeedLink DaqFeedLink;
typedef struct DaqFeedBoard DaqFeedBoard;

typedef struct DaqFeedConfig {
    uint32_t image_width;      /* A-scans from boundary to boundary; 0: no boundaries */
    int little_endian_samples; /* else big-endian, as the board sends by default */
    int jpeg;
} DaqFeedConfig;

/* The namespaces and the veth pair; NULL with the reason in `why` (at least `why_bytes`). */
DAQFEED_API DaqFeedLink* daqfeed_link_create(char* why, size_t why_bytes);
/* Removes the namespaces. */
DAQFEED_API void daqfeed_link_destroy(DaqFeedLink* link);
/* Forks; the child joins the capture namespace, runs body(context) and exits with its result.
 * Returns that exit status, or -1 when the child did not exit normally. Call only while the
 * process runs no other thread. */
DAQFEED_API int daqfeed_run_in_capture(const DaqFeedLink* link, int (*body)(void* context), void* context);

/* A board sending from the sender namespace; NULL when its socket cannot be opened. */
DAQFEED_API DaqFeedBoard* daqfeed_board_create(const DaqFeedLink* link, const DaqFeedConfig* config);
DAQFEED_API void daqfeed_board_destroy(DaqFeedBoard* board);
/* Sends up to and including the frame that closes the current image; -1 when a send fails. */
DAQFEED_API int64_t daqfeed_send_image(DaqFeedBoard* board);
/* Sends the rest of the current frame, or the next whole one. */
DAQFEED_API int64_t daqfeed_send_frame(DaqFeedBoard* board);
/* As daqfeed_send_frame, but datagram `lost` of them (0-based, not the last one) is lost on
 * the way: the session sees a gap. */
DAQFEED_API int64_t daqfeed_send_frame_losing(DaqFeedBoard* board, uint32_t lost);
/* Sends frame after frame from a thread of its own, about 100,000 packets per second, until
 * daqfeed_stop, which returns the datagrams sent meanwhile (-1 when a send failed). */
DAQFEED_API int daqfeed_start(DaqFeedBoard* board);
DAQFEED_API int64_t daqfeed_stop(DaqFeedBoard* board);
/* The numbers of the last packet sent and of its frame; 0 before any. */
DAQFEED_API uint32_t daqfeed_last_packet(const DaqFeedBoard* board);
DAQFEED_API uint32_t daqfeed_last_frame(const DaqFeedBoard* board);
/* The sample sent at sample `sample` of A-scan `ascan` of image `image`. */
DAQFEED_API int64_t daqfeed_sample(const DaqFeedBoard* board, uint32_t image, uint32_t ascan, uint32_t sample);

#ifdef __cplusplus
}
#endif

#endif /* ZOLVO_TEST_DAQ_FEED_H */
