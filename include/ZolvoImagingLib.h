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
