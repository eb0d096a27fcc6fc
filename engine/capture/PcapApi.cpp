/*
 * Binds the pcap library at run time and turns its failures into exceptions. Required names go
 * through library.Resolve, which raises on a missing one, while two optional names may stay null.
 * Check reads the error text from a handle; ErrorBufferText serves calls that fail before a handle
 * exists.
 */
#include "engine/capture/PcapApi.h"

#include <cstring>

#include "core/ZoErrorMessage.h"
#include "platform/DynamicLibrary.h"

namespace zolvo {

namespace {

template <class Fn>
void ResolveOptional(const LibraryHandle& library, Fn*& slot, const char* function) {
    // Looks the symbol up directly instead of through library.Resolve, so a missing name leaves
    // the slot null and raises nothing; callers must test the slot before calling.
    slot = reinterpret_cast<Fn*>(platform::FindSymbol(library.module(), function));
}

}  // namespace

PcapApi::PcapApi(const std::string& library_name)
    : library(library_name, PCAP_LIBRARY_NOT_FOUND, PCAP_FUNCTION_MISSING) {
    library.Resolve(pcap_findalldevs, "pcap_findalldevs");
    library.Resolve(pcap_create, "pcap_create");
    library.Resolve(pcap_activate, "pcap_activate");
    library.Resolve(pcap_set_snaplen, "pcap_set_snaplen");
    library.Resolve(pcap_set_timeout, "pcap_set_timeout");
    library.Resolve(pcap_set_buffer_size, "pcap_set_buffer_size");
    library.Resolve(pcap_compile, "pcap_compile");
    library.Resolve(pcap_setfilter, "pcap_setfilter");
    library.Resolve(pcap_freealldevs, "pcap_freealldevs");
    library.Resolve(pcap_geterr, "pcap_geterr");
    library.Resolve(pcap_close, "pcap_close");
    library.Resolve(pcap_stats, "pcap_stats");
    ResolveOptional(library, pcap_setmintocopy, "pcap_setmintocopy");
    library.Resolve(pcap_next_ex, "pcap_next_ex");
    library.Resolve(pcap_loop, "pcap_loop");
    library.Resolve(pcap_breakloop, "pcap_breakloop");
    library.Resolve(pcap_setnonblock, "pcap_setnonblock");
    library.Resolve(pcap_getnonblock, "pcap_getnonblock");
    library.Resolve(pcap_dispatch, "pcap_dispatch");
    ResolveOptional(library, pcap_freecode, "pcap_freecode");
}

void PcapApi::Check(int result, pcap_t* handle, ZoErr code) const {
    // Positive results raise too, so a call such as pcap_next_ex, which returns 1 for a packet,
    // cannot be checked here. The handle must still be open.
    if (result != 0) throw ZoErrorMessage(code, pcap_geterr(handle));
}

std::string PcapApi::ErrorBufferText(const char* buffer) {
    // The bounded length keeps the read inside the buffer even if no terminator is found.
    return std::string(buffer, strnlen(buffer, PCAP_ERRBUF_SIZE));
}

}  // namespace zolvo
