/*
 * A host that ends its process while sessions are open: it calls exit() with the status it is
 * given, from inside one of a session's callbacks or from its main thread, while other threads
 * call the exports and, in some cases, a stop is under way. The process must end with that
 * status: an abort, a signal or a hang (ended by the alarm set at the start) shows as another.
 * Uses the public header only, as a host does.
 *
 *   session_exit_host <case> <status>
 *
 * Cases: in-daq-callback, in-callback-during-stop, in-callback-with-busy-hosts,
 * main-with-open-sessions, in-new-image-callback-while-capturing (needs the DAQ test link;
 * exits 77 when it cannot be made).
 */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ZolvoImagingLib.h"
#include "tests/engine/api/DaqFeed.h"

#define SKIPPED 77
#define WRONG_END 99  /* the process went on where it should have ended */
#define HANG_GUARD_SECONDS 60
#define BUSY_HOSTS 4

static int exit_status;
static SessionHandle session;
static SessionHandle other_session;
static atomic_int callback_entered;
static atomic_long host_calls;

static void pause_a_millisecond(void) {
    struct timespec wait = {0, 1000000};
    nanosleep(&wait, NULL);
}

static void wait_for_the_end(void) {
    for (;;) pause();
}

/* A few calls of each kind on `handle`; their results do not matter here. */
static void call_exports(SessionHandle handle) {
    uint32_t u[10];
    uint64_t q[2];
    char text[255];
    int32_t selected;
    ImageInfo info;
    static _Thread_local uint8_t samples[1 << 16];
    RequestPrefs prefs;
    memset(&prefs, 0, sizeof prefs);
    prefs.average_count = 1;
    zoGetStatus(handle, &u[0], &u[1], &u[2], &u[3], &u[4], &u[5]);
    zoGetStatusAdv(handle, &u[0], &u[1], &u[2], &u[3], &u[4], &u[5], &u[6], &u[7], &q[0], &q[1]);
    zoGetMessage(handle, text);
    zoGetSelectedInterface(handle, &selected);
    zoGetImageInfo(handle, 0, &info);
    zoRequestImage(handle, 0, prefs, sizeof samples, samples, &info);
    zoReportImagingState(handle);
    ++host_calls;
}

static void* busy_host(void* unused) {
    (void)unused;
    for (;;) {
        call_exports(session);
        call_exports(other_session);
    }
    return NULL;
}

static void start_busy_hosts(void) {
    pthread_t thread;
    int i;
    for (i = 0; i < BUSY_HOSTS; ++i) pthread_create(&thread, NULL, busy_host, NULL);
    while (host_calls < 100) pause_a_millisecond();
}

static void exit_in_callback(uint32_t event, void* user) {
    (void)event;
    (void)user;
    exit(exit_status);
}

/* Calls exports from the callback until the stop under way refuses them, then exits. */
static void exit_once_the_stop_refuses(uint32_t event, void* user) {
    char text[255];
    (void)event;
    (void)user;
    callback_entered = 1;
    while (zoGetMessage(session, text) != -5003) pause_a_millisecond();
    exit(exit_status);
}

/* Calls exports on its session from the callback thread, as hosts do. */
static void calling_callback(uint32_t event, void* user) {
    (void)event;
    call_exports(*(SessionHandle*)user);
}

static int start(SessionHandle* handle) {
    if (zoStartSession(handle, 1.0f) != 0) {
        fprintf(stderr, "no session\n");
        return 0;
    }
    return 1;
}

static int in_daq_callback(void) {
    if (!start(&session)) return 1;
    zoRegisterDAQCallback(session, exit_in_callback, NULL);
    zoReportImagingState(session);
    wait_for_the_end();
    return WRONG_END;
}

static int in_callback_during_stop(void) {
    if (!start(&session)) return 1;
    zoRegisterDAQCallback(session, exit_once_the_stop_refuses, NULL);
    zoReportImagingState(session);
    while (!callback_entered) pause_a_millisecond();
    /* Waits for the callback thread, which ends the process instead. */
    zoStopSession(session);
    return WRONG_END;
}

static int in_callback_with_busy_hosts(void) {
    if (!start(&session) || !start(&other_session)) return 1;
    zoRegisterDAQCallback(other_session, calling_callback, &other_session);
    start_busy_hosts();
    zoRegisterDAQCallback(session, exit_in_callback, NULL);
    wait_for_the_end();
    return WRONG_END;
}

static int main_with_open_sessions(void) {
    if (!start(&session) || !start(&other_session)) return 1;
    zoRegisterDAQCallback(session, calling_callback, &session);
    zoRegisterDAQCallback(other_session, calling_callback, &other_session);
    start_busy_hosts();
    exit(exit_status);
}

/* ---- A session capturing a board's stream ---- */

static void exit_in_new_image_callback(NewImageInfo info, void* user) {
    (void)info;
    (void)user;
    exit(exit_status);
}

static int capture_until_an_image(void* context) {
    const DaqFeedLink* link = (const DaqFeedLink*)context;
    DaqFeedConfig config = {300, 1, 0};
    DaqFeedBoard* board;
    alarm(HANG_GUARD_SECONDS); /* not inherited by the forked child */
    if (!start(&session) || !start(&other_session)) return 1;
    if (zoSelectInterface(session, ZO_INTERFACE_ETHERNET) != 0) {
        fprintf(stderr, "no Ethernet capture\n");
        return 1;
    }
    zoRegisterDAQCallback(other_session, calling_callback, &other_session);
    start_busy_hosts();
    board = daqfeed_board_create(link, &config);
    if (!board || daqfeed_start(board) != 0) {
        fprintf(stderr, "no board\n");
        return 1;
    }
    zoRegisterNewImageCallback(session, exit_in_new_image_callback, NULL);
    wait_for_the_end();
    return WRONG_END;
}

static int in_new_image_callback_while_capturing(void) {
    char why[512] = "";
    DaqFeedLink* link = daqfeed_link_create(why, sizeof why);
    int status;
    if (!link) {
        printf("skipped: no DAQ test link: %s\n", why);
        return SKIPPED;
    }
    status = daqfeed_run_in_capture(link, capture_until_an_image, link);
    daqfeed_link_destroy(link);
    return status;
}

int main(int argc, char** argv) {
    static const struct {
        const char* name;
        int (*run)(void);
    } cases[] = {
        {"in-daq-callback", in_daq_callback},
        {"in-callback-during-stop", in_callback_during_stop},
        {"in-callback-with-busy-hosts", in_callback_with_busy_hosts},
        {"main-with-open-sessions", main_with_open_sessions},
        {"in-new-image-callback-while-capturing", in_new_image_callback_while_capturing},
    };
    size_t i;
    if (argc != 3) {
        fprintf(stderr, "usage: session_exit_host <case> <status>\n");
        return 2;
    }
    exit_status = atoi(argv[2]);
    alarm(HANG_GUARD_SECONDS);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        if (strcmp(argv[1], cases[i].name) == 0) return cases[i].run();
    fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
}
