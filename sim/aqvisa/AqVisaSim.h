#pragma once
/*
 * The simulated VISA library (libAqLio_64.so): the four VISA functions the library uses to
 * find the auxiliary digitizer, over a list of instrument resource names that tests set.
 *
 * It also holds the call log that it shares with the simulated digitizer driver (which links
 * it, as a real instrument driver sits on VISA): every call of either library is recorded
 * with its arguments, the vendor session it was made on and the calling thread, so tests can
 * compare whole call sequences and check which thread made them.
 *
 * Everything here is guarded by one mutex: any thread may call any function.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AQSIM_API __attribute__((visibility("default")))

/* ---- VISA ----
 * Status: 0 success, negative failure. Object ids are never 0. */
#define AQSIM_VISA_SUCCESS 0
#define AQSIM_VISA_NOT_FOUND (-2001)      /* nothing (more) matches the expression */
#define AQSIM_VISA_INVALID_OBJECT (-2002) /* an id that is not an open manager or list */
#define AQSIM_VISA_NULL_ARGUMENT (-2003)

/* Opens a resource manager; writes its id. */
AQSIM_API int32_t viOpenDefaultRM(uint32_t* manager);
/* Lists the resources that match `expression` ('?' one character, '*' any run): at least one
 * writes the first into `description` (256 bytes), the count, and a list id for viFindNext;
 * none returns AQSIM_VISA_NOT_FOUND with `count` 0 and `description` untouched. */
AQSIM_API int32_t viFindRsrc(uint32_t manager, const char* expression, uint32_t* list, uint32_t* count,
                             char description[256]);
/* The next match of the list into `description`; exhausted: AQSIM_VISA_NOT_FOUND, with
 * `description` untouched unless AqSimVisa_SetClobberOnFailure is on. */
AQSIM_API int32_t viFindNext(uint32_t list, char description[256]);
/* Closes a list or a resource manager. */
AQSIM_API int32_t viClose(uint32_t object);

/* ---- Control (tests and benchmarks only; the library never resolves these) ---- */

/* One resource "PXI3::0::0::INSTR", clobbering off, no object open, the log empty and on. */
AQSIM_API void AqSimVisa_Reset(void);
/* The instrument resources, separated by '\n'; "" for none. */
AQSIM_API void AqSimVisa_SetResources(const char* names);
/* 1 when `name` is one of the resources. */
AQSIM_API int32_t AqSimVisa_HasResource(const char* name);
/* A failing viFindNext overwrites the description buffer (a VISA that scribbles on failure). */
AQSIM_API void AqSimVisa_SetClobberOnFailure(int32_t on);
/* Managers and lists opened and not yet closed. */
AQSIM_API int32_t AqSimVisa_OpenObjects(void);

/* ---- Call log ---- */

typedef struct AqSimCall {
    char function[64];
    char arguments[192]; /* as "a, b, c": strings quoted, reals in %g, the session left out */
    uint32_t session;    /* the vendor session the call was made on, 0 for VISA calls */
    int64_t thread;      /* the calling thread's kernel id */
} AqSimCall;

/* Appends a call. The log keeps the first 100,000 calls; counts go on beyond. */
AQSIM_API void AqSimLog_Append(const char* function, const char* arguments, uint32_t session);
AQSIM_API int64_t AqSimLog_Count(void);
/* Calls of `function` logged so far, also beyond the kept ones. */
AQSIM_API int64_t AqSimLog_CountOf(const char* function);
/* Copies call `index` (0 = first); -1 when there is none. */
AQSIM_API int32_t AqSimLog_Get(int64_t index, AqSimCall* call);
AQSIM_API void AqSimLog_Clear(void);
/* Waits until `function` has been called at least `count` times in all, at most `timeout_ms`:
 * 1 when it has, 0 on time-out. For tests that must know a call was made. */
AQSIM_API int32_t AqSimLog_WaitFor(const char* function, int64_t count, int32_t timeout_ms);
/* Logging on (1) or off (0); counts go on either way. */
AQSIM_API void AqSimLog_SetEnabled(int32_t on);

#ifdef __cplusplus
}
#endif
