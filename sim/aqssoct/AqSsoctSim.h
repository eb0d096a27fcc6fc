#pragma once
/*
 * The simulated auxiliary digitizer driver (libAqSsoct_64.so): the driver's 20 entry points
 * over one simulated instrument that produces images, and a control interface for tests and
 * benchmarks.
 *
 * The instrument is found through the simulated VISA library (the resource names it lists)
 * and can be open in one session at a time. It keeps what it is configured with (channels,
 * attributes, trigger, A-scan and image configuration, FFT windows), and while acquiring
 * produces images from a deterministic source: sample j of A-scan a of the n-th image of an
 * acquisition (n from 1) is AqSim_Sample(n, a, j). Images come free-running at a set rate
 * (an instrument memory of 16 images; older ones are lost and counted as overruns) or, in
 * manual mode, when a test makes them ready. A fetch never writes more samples than the
 * capacity it is given.
 *
 * Every call is logged (AqSimLog_*, in the VISA library) before it does anything, can be held
 * until a test releases it, and can be made to fail with an injected status without doing
 * anything (also without writing its outputs).
 *
 * State is guarded by one mutex; a fetch generates its samples outside it.
 */

#include <stdint.h>

#include "sim/aqvisa/AqVisaSim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes of the simulated driver: 0 success, negative failure ---- */
#define AQSIM_SUCCESS 0
#define AQSIM_ERROR_RESOURCE_NOT_FOUND (-3001)
#define AQSIM_ERROR_INVALID_SESSION (-3002)
#define AQSIM_ERROR_NOT_CONFIGURED (-3003)
#define AQSIM_ERROR_NO_DATA (-3004)
#define AQSIM_ERROR_BAD_ARGUMENT (-3005)
#define AQSIM_ERROR_RESOURCE_BUSY (-3006)
#define AQSIM_ERROR_CALIBRATION_REQUIRED ((int32_t)0xBFFA4805)
/* A status the driver has no text for (AqSsoct_error_message fails on it). */
#define AQSIM_ERROR_WITHOUT_TEXT (-3999)

/* ---- The 20 entry points, in the order the library resolves them ----
 * Text arguments naming no channel may be "" or null. Booleans are 0 or 1. */
AQSIM_API int32_t AqSsoct_InitWithOptions(const char* resource, uint16_t id_query, uint16_t reset,
                                          const char* options, uint32_t* session);
AQSIM_API int32_t AqSsoct_SelfCalibrate(uint32_t session);
/* Writes the memory one image takes: configured A-scan length x `ascans` + `header_samples`
 * (plus any padding set by AqSim_SetMemoryQuery). */
AQSIM_API int32_t AqSsoct_QueryMinDataMemory(uint32_t session, int32_t format, int32_t header_samples, int64_t ascans,
                                             int64_t* memory);
AQSIM_API int32_t AqSsoct_AScanStart(uint32_t session);
/* With an image ready: writes min(capacity, A-scans x A-scan length) samples of the next
 * image to `destination` and the outputs (samples written, format code, bytes per sample,
 * A-scan length, overruns so far, A-scans, time in ns). Without one: A-scans 0 and
 * AQSIM_ERROR_NO_DATA. Free-running, it waits up to 2 ms for an image that is about due. */
AQSIM_API int32_t AqSsoct_FetchImageInt16(uint32_t session, const char* channel, int64_t ascans, int64_t capacity,
                                          int16_t* destination, int64_t* samples_written, int32_t* format,
                                          int32_t* sample_bytes, int32_t* ascan_length, int32_t* report,
                                          int64_t* ascans_fetched, int64_t* time_ns);
AQSIM_API int32_t AqSsoct_AScanAbort(uint32_t session);
AQSIM_API int32_t AqSsoct_close(uint32_t session);
AQSIM_API int32_t AqSsoct_ConfigureChannel(uint32_t session, const char* channel, double range, double offset);
AQSIM_API int32_t AqSsoct_SetAttributeViInt32(uint32_t session, const char* repcap, int32_t attribute, int32_t value);
AQSIM_API int32_t AqSsoct_SetAttributeViReal64(uint32_t session, const char* repcap, int32_t attribute, double value);
/* format 0, 6 or 8. */
AQSIM_API int32_t AqSsoct_ImageConfigure(uint32_t session, int32_t format, int64_t ascan_length, int32_t ascans,
                                         int32_t option, int32_t a, int32_t b, int32_t c, int32_t d);
AQSIM_API int32_t AqSsoct_SetAttributeViString(uint32_t session, const char* repcap, int32_t attribute,
                                               const char* value);
AQSIM_API int32_t AqSsoct_AScanConfigure(uint32_t session, int32_t ascan_config, int32_t mode, uint16_t first_flag,
                                         uint16_t second_flag);
AQSIM_API int32_t AqSsoct_AScanConfigureTrigger(uint32_t session, double level, int32_t first, int32_t second);
AQSIM_API int32_t AqSsoct_SetAttributeViBoolean(uint32_t session, const char* repcap, int32_t attribute,
                                                uint16_t value);
/* Attribute 1150034 reads whether a calibration is required (true after opening). */
AQSIM_API int32_t AqSsoct_GetAttributeViBoolean(uint32_t session, const char* repcap, int32_t attribute,
                                                uint16_t* value);
/* index 0 or 1; count even and positive. */
AQSIM_API int32_t AqSsoct_ProcessingLoadFftWindow(uint32_t session, int32_t index, int32_t count,
                                                  const int16_t* values);
/* The text of a status into `text` (256 bytes); a status without text returns
 * AQSIM_ERROR_WITHOUT_TEXT and leaves `text` untouched. */
AQSIM_API int32_t AqSsoct_error_message(uint32_t session, int32_t status, char text[256]);
AQSIM_API int32_t AqSsoct_SendCScanSoftwareTrigger(uint32_t session);
AQSIM_API int32_t AqSsoct_GetAttributeViSession(uint32_t session, const char* repcap, int32_t attribute,
                                                uint32_t* value);

/* ---- Control (tests and benchmarks only; the library never resolves these) ---- */

/* Defaults everywhere (manual mode, nothing injected or held), the VISA library reset too. */
AQSIM_API void AqSim_Reset(void);
/* Free-running at `images_per_second`; 0 gives an image at every fetch. */
AQSIM_API void AqSim_SetFreeRunning(double images_per_second);
AQSIM_API void AqSim_SetManual(void);
/* Manual mode: `count` more images of the running acquisition are ready. */
AQSIM_API void AqSim_MakeImagesReady(int64_t count);
/* The next `calls` calls of `function` return `status` and do nothing else. */
AQSIM_API void AqSim_InjectStatus(const char* function, int32_t status, int32_t calls);
/* Fetches report `delta` more A-scans than they deliver. */
AQSIM_API void AqSim_SetFetchMismatch(int64_t delta);
/* Fetches report this A-scan length (0: the configured one). */
AQSIM_API void AqSim_SetFetchAscanLength(int32_t length);
/* The memory query adds `padding` samples, or answers `override_memory` when it is not 0. */
AQSIM_API void AqSim_SetMemoryQuery(int64_t padding, int64_t override_memory);
/* Whether an opened instrument requires a calibration (default 1); also sets it now. */
AQSIM_API void AqSim_SetCalibrationRequired(int32_t required);
/* Calls of `function` wait, once logged, until released. */
AQSIM_API void AqSim_HoldCalls(const char* function);
AQSIM_API void AqSim_ReleaseCalls(const char* function);
/* AqSsoct_error_message fills all 256 bytes with no terminator. */
AQSIM_API void AqSim_SetUnterminatedErrorText(int32_t on);

AQSIM_API int32_t AqSim_SessionsOpened(void); /* since the reset */
AQSIM_API int32_t AqSim_SessionOpen(void);    /* 1 while a session is open */
AQSIM_API int32_t AqSim_IsAcquiring(void);
AQSIM_API int64_t AqSim_ImagesDelivered(void); /* by fetches of the running or last acquisition */
AQSIM_API int64_t AqSim_Overruns(void);
/* The last capacity a fetch was given. */
AQSIM_API int64_t AqSim_LastFetchCapacity(void);
/* Copies FFT window `index` (up to `capacity` values) and returns its length; -1 if never loaded. */
AQSIM_API int32_t AqSim_FftWindow(int32_t index, int16_t* values, int32_t capacity);
/* The image source. */
AQSIM_API int16_t AqSim_Sample(int64_t image, int64_t ascan, int64_t sample);

#ifdef __cplusplus
}
#endif
