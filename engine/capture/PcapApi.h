#pragma once
// The pcap entry points, resolved by name from the pcap library loaded at run time. The
// header is used for types only; the library is never linked.
//
// pcap_setmintocopy exists only in the Windows pcap libraries. Where it is absent the
// capture skips that step: Linux libpcap (not in immediate mode) hands packets over in
// whole TPACKET_V3 blocks of its kernel buffer, or when the read timeout retires a block,
// which batches at least as coarsely as the 16-packet minimum copy.

#include <pcap/pcap.h>

#include <string>

#include "core/LibraryHandle.h"

namespace zolvo {

struct PcapApi {
    using SetMinToCopy = int(pcap_t*, int);

    // Loads `library_name` (normally "wpcap.dll") and resolves the 19 entry points in a
    // fixed order: -7000 when it cannot be loaded, -7001 with the first missing name.
    // pcap_setmintocopy and pcap_freecode may be missing (null).
    explicit PcapApi(const std::string& library_name);

    // The binding's one check: a non-zero `result` of a call on `handle` raises `code` with
    // the handle's last error text.
    void Check(int result, pcap_t* handle, ZoErr code) const;
    // The text the library left in an error buffer of PCAP_ERRBUF_SIZE bytes.
    static std::string ErrorBufferText(const char* buffer);

    LibraryHandle library;  // first: released after everything that calls through it
    decltype(&::pcap_findalldevs) pcap_findalldevs = nullptr;
    decltype(&::pcap_create) pcap_create = nullptr;
    decltype(&::pcap_activate) pcap_activate = nullptr;
    decltype(&::pcap_set_snaplen) pcap_set_snaplen = nullptr;
    decltype(&::pcap_set_timeout) pcap_set_timeout = nullptr;
    decltype(&::pcap_set_buffer_size) pcap_set_buffer_size = nullptr;
    decltype(&::pcap_compile) pcap_compile = nullptr;
    decltype(&::pcap_setfilter) pcap_setfilter = nullptr;
    decltype(&::pcap_freealldevs) pcap_freealldevs = nullptr;
    decltype(&::pcap_geterr) pcap_geterr = nullptr;
    decltype(&::pcap_close) pcap_close = nullptr;
    decltype(&::pcap_stats) pcap_stats = nullptr;
    SetMinToCopy* pcap_setmintocopy = nullptr;
    decltype(&::pcap_next_ex) pcap_next_ex = nullptr;
    decltype(&::pcap_loop) pcap_loop = nullptr;
    decltype(&::pcap_breakloop) pcap_breakloop = nullptr;
    decltype(&::pcap_setnonblock) pcap_setnonblock = nullptr;
    decltype(&::pcap_getnonblock) pcap_getnonblock = nullptr;
    decltype(&::pcap_dispatch) pcap_dispatch = nullptr;
    // Frees the program pcap_compile builds; without it each capture set-up would leak it.
    decltype(&::pcap_freecode) pcap_freecode = nullptr;
};

}  // namespace zolvo
