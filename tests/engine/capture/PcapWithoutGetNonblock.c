/* A pcap library that lacks pcap_getnonblock (and, like Linux libpcap, pcap_setmintocopy).
 * Loading must fail before any of these is called, so they only need to exist. */
int pcap_findalldevs(void) { return -1; }
int pcap_create(void) { return 0; }
int pcap_activate(void) { return -1; }
int pcap_set_snaplen(void) { return -1; }
int pcap_set_timeout(void) { return -1; }
int pcap_set_buffer_size(void) { return -1; }
int pcap_compile(void) { return -1; }
int pcap_setfilter(void) { return -1; }
void pcap_freealldevs(void) {}
int pcap_geterr(void) { return 0; }
void pcap_close(void) {}
int pcap_stats(void) { return -1; }
int pcap_next_ex(void) { return -1; }
int pcap_loop(void) { return -1; }
void pcap_breakloop(void) {}
int pcap_setnonblock(void) { return -1; }
int pcap_dispatch(void) { return -1; }
