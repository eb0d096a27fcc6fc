/*
 * Control interface of the LabVIEW run-time stand-in, for tests and the demo: creates the
 * user events that LabVIEW programs would create, records every event posted (with a deep
 * copy of its data, string handles included), counts handles, and injects failures.
 *
 * Thread-safe: events may be posted from any thread while a test reads them back.
 */
#ifndef ZOLVO_SIM_LV_RUNTIME_CONTROL_H
#define ZOLVO_SIM_LV_RUNTIME_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "sim/lvrt/LvRuntime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The data type of a user event, which says how much PostLVUserEvent copies. */
typedef enum LvrtEventType {
    LVRT_EVENT_VOID = 0,      /* no data: the pointer is not read */
    LVRT_EVENT_U32 = 1,       /* a uint32 */
    LVRT_EVENT_NEW_IMAGE = 2, /* the library's 24-byte new-image record */
    LVRT_EVENT_FLASH = 3      /* the 24-byte flash record, a string handle at offset 16 */
} LvrtEventType;

/* One posted event as recorded. `data` holds the bytes posted (`data_bytes` of them) and
 * `data_null` is 1 when the data pointer was null (which only an event without data allows).
 * For a flash event the string handle's block is copied too: `string_length` is the int32 at
 * its start, `string` the characters (at most 255, NUL-terminated here) and
 * `string_terminated` 1 when the block held a NUL right after them. */
typedef struct LvrtEvent {
    uint32_t refnum;
    uint32_t type;
    uint32_t data_bytes;
    uint8_t data[24];
    int32_t string_length;
    int32_t string_terminated;
    char string[256];
    int32_t data_null;
} LvrtEvent;

/* What the run time has been asked, since the last reset. */
typedef struct LvrtStats {
    uint64_t posts;            /* PostLVUserEvent calls */
    uint64_t posts_refused;    /* of those, refused (unknown refnum, missing data) */
    uint64_t handles_created;
    uint64_t handles_refused;  /* DSNewHandle calls answered with null */
    uint64_t handles_disposed;
    int64_t handles_live;      /* created and not disposed (not reset) */
} LvrtStats;

/* Forgets the user events, the recorded events, the counts and the failures set. */
LVRT_API void lvrt_reset(void);

/* A new user event of `type`; its refnum is never 0. */
LVRT_API uint32_t lvrt_create_user_event(LvrtEventType type);
/* Later posts to the refnum are refused. */
LVRT_API void lvrt_destroy_user_event(uint32_t refnum);

/* Events recorded for `refnum` (0: for every refnum). */
LVRT_API size_t lvrt_event_count(uint32_t refnum);
/* Waits until `count` events are recorded for `refnum` (0: all refnums) or `timeout_ms`
 * passes; 1 when they are there. */
LVRT_API int lvrt_wait_for_events(uint32_t refnum, size_t count, uint32_t timeout_ms);
/* Copies the `index`th event recorded for `refnum` (0: all refnums, in posting order) into
 * `event`; 0 when there is no such event. */
LVRT_API int lvrt_get_event(uint32_t refnum, size_t index, LvrtEvent* event);

LVRT_API LvrtStats lvrt_stats(void);

/* The next `count` DSNewHandle calls return null. */
LVRT_API void lvrt_fail_new_handles(uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* ZOLVO_SIM_LV_RUNTIME_CONTROL_H */
