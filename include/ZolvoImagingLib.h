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

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZO_API __attribute__((visibility("default")))

/* Status code: 0 success, negative failure. */
typedef int32_t ZoErr;

/* Opaque handle of a session; 0 means none. */
typedef void* SessionHandle;

/* ---- Images ---- */

/* One piece of an image's samples in the session's packet area (16 bytes): `address` is the
 * first byte, `bytes` the length. The memory belongs to the session and is valid only until
 * newer data reuse it. */
typedef struct ImageSpan {
    uint64_t address;
    uint64_t bytes;
} ImageSpan;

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
} NewImageInfo;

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
 * number names no interface or the interface is refused; zoGetMessage tells which. */
ZO_API ZoErr zoSelectInterface(SessionHandle handle, int32_t interface_number);

/* Writes 0, 1 or 2 (none). A null pointer returns -10007 at once. */
ZO_API ZoErr zoGetSelectedInterface(SessionHandle handle, int32_t* interface_number);

/* Copies the session's status text, at most 254 characters and a NUL: `text` must hold 255
 * bytes. A null `text` returns -10007 at once. */
ZO_API ZoErr zoGetMessage(SessionHandle handle, char* text);

/* Stops and releases the session; callbacks still queued are dropped. The handle is invalid
 * afterwards. Must not be called from one of the session's own callbacks (-10007). */
ZO_API ZoErr zoStopSession(SessionHandle handle);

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
