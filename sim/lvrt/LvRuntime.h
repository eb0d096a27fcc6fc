/*
 * The LabVIEW run time's entry points that the library's event adapters call, as this
 * stand-in provides them (liblvrt.so). A user event is addressed by its refnum, a non-zero
 * uint32 the run time hands out; the data posted must match the event's type, and the run time
 * copies them (a string handle inside them included), so the caller keeps ownership of what
 * it passed. A handle is a pointer to a pointer to a block of memory.
 */
#ifndef ZOLVO_SIM_LV_RUNTIME_H
#define ZOLVO_SIM_LV_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LVRT_API __attribute__((visibility("default")))

/* 0 when the event was posted; 1 for an unknown refnum or data missing for a typed event. */
LVRT_API int32_t PostLVUserEvent(uint32_t refnum, void* data);

/* A new handle to a block of `size` bytes, whose content is not cleared; null when none can
 * be had. */
LVRT_API void** DSNewHandle(size_t size);

/* Releases a handle from DSNewHandle: 0, or 1 for a handle the run time does not know. */
LVRT_API int32_t DSDisposeHandle(void** handle);

#ifdef __cplusplus
}
#endif

#endif /* ZOLVO_SIM_LV_RUNTIME_H */
