/* A pcap library for the capture's failure table: it offers one adapter, standin0 with
 * 192.168.10.9, and fails the call that ZOLVO_PCAP_FAIL names ("findalldevs", "create",
 * "set_snaplen", "set_timeout", "set_buffer_size", "activate", "setmintocopy", "compile",
 * "setfilter", "stats"). pcap_closed() tells how many handles were closed. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

/* Nothing here sets it back, so a test that uses several handles has to compare the count before
   and after. */
static int closed;
/* Shared by all handles, as there is one flag and one handle address. It is volatile so that each
   dispatch reads it anew after pcap_breakloop has set it. */
static volatile int broken;
/* The adapter list is made of these static objects, which is why pcap_freealldevs has nothing to
   free. */
static struct sockaddr_in address;
static struct pcap_addr adapter_address;
static pcap_if_t adapter;
/* Lends its address as a non-null handle; its contents are never read. */
static char handle_storage[16];

int pcap_closed(void) { return closed; }

/* Reads the environment on each call, so a test can choose another failing step without loading
   the library again. With the variable unset nothing fails. */
static int fails(const char* call) {
    const char* named = getenv("ZOLVO_PCAP_FAIL");
    return named && strcmp(named, call) == 0;
}

int pcap_findalldevs(pcap_if_t** list, char* errbuf) {
    if (fails("findalldevs")) {
        strcpy(errbuf, "stand-in: no adapter list");
        return -1;
    }
    /* Fills in the same values on each call, so the list can be asked for repeatedly. */
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.10.9", &address.sin_addr);
    adapter_address.addr = (struct sockaddr*)&address;
    adapter.name = "standin0";
    adapter.addresses = &adapter_address;
    *list = &adapter;
    return 0;
}

void pcap_freealldevs(pcap_if_t* list) { (void)list; }

pcap_t* pcap_create(const char* name, char* errbuf) {
    (void)name;
    if (fails("create")) {
        strcpy(errbuf, "stand-in: cannot open standin0");
        return NULL;
    }
    /* Clears a break left by an earlier handle; otherwise the first dispatch on the new one would
       end at once. */
    broken = 0;
    return (pcap_t*)handle_storage;
}

/* -1 is PCAP_ERROR, the failure result shared by the set-up calls below. */
static int step(const char* call) { return fails(call) ? -1 : 0; }
int pcap_set_snaplen(pcap_t* p, int v) { (void)p; (void)v; return step("set_snaplen"); }
int pcap_set_timeout(pcap_t* p, int v) { (void)p; (void)v; return step("set_timeout"); }
int pcap_set_buffer_size(pcap_t* p, int v) { (void)p; (void)v; return step("set_buffer_size"); }
int pcap_activate(pcap_t* p) { (void)p; return step("activate"); }
int pcap_setmintocopy(pcap_t* p, int v) { (void)p; (void)v; return step("setmintocopy"); }
int pcap_compile(pcap_t* p, struct bpf_program* f, const char* s, int o, bpf_u_int32 m) {
    (void)p; (void)s; (void)o; (void)m;
    /* The program is emptied even when the step then fails, so the caller never holds
       uninitialised pointers. */
    f->bf_len = 0;
    f->bf_insns = NULL;
    return step("compile");
}
void pcap_freecode(struct bpf_program* f) { (void)f; }
int pcap_setfilter(pcap_t* p, struct bpf_program* f) { (void)p; (void)f; return step("setfilter"); }
char* pcap_geterr(pcap_t* p) { (void)p; return "stand-in: the step failed"; }
void pcap_close(pcap_t* p) { (void)p; ++closed; }
int pcap_stats(pcap_t* p, struct pcap_stat* s) {
    (void)p;
    /* The counters are left unwritten on failure. On success they differ from one another (5, 1,
       2), so a mix-up of the fields shows. */
    if (fails("stats")) return -1;
    s->ps_recv = 5;
    s->ps_drop = 1;
    s->ps_ifdrop = 2;
    return 0;
}
int pcap_next_ex(pcap_t* p, struct pcap_pkthdr** h, const u_char** d) { (void)p; (void)h; (void)d; return -1; }
int pcap_loop(pcap_t* p, int c, pcap_handler f, u_char* u) { (void)p; (void)c; (void)f; (void)u; return -1; }
void pcap_breakloop(pcap_t* p) { (void)p; broken = 1; }
int pcap_setnonblock(pcap_t* p, int n, char* e) { (void)p; (void)n; (void)e; return 0; }
int pcap_getnonblock(pcap_t* p, char* e) { (void)p; (void)e; return 0; }
/* An idle link: returns after a short wait, at once once broken. */
int pcap_dispatch(pcap_t* p, int c, pcap_handler f, u_char* u) {
    (void)p; (void)c; (void)f; (void)u;
    /* PCAP_ERROR_BREAK is distinct from the -1 of a real error. The flag stays set, so later
       dispatches also end at once until pcap_create clears it. */
    if (broken) return PCAP_ERROR_BREAK;
    /* 1,000,000 ns is 1 ms: enough to keep a capture loop from spinning. The 0 returned afterwards
       means that no packets came. */
    struct timespec wait = {0, 1000000};
    nanosleep(&wait, NULL);
    return 0;
}
