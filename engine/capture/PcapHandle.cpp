/*
 * Owns one pcap handle from its creation to its close.
 */
#include "engine/capture/PcapHandle.h"

#include "core/ZoErrorMessage.h"

namespace zolvo {

PcapHandle::PcapHandle(const PcapApi& pcap, const std::string& adapter_name) : pcap(pcap) {
    char error[PCAP_ERRBUF_SIZE] = {};
    handle = pcap.pcap_create(adapter_name.c_str(), error);
    // Throwing here means the destructor never runs, so pcap_close is not called with null.
    if (!handle) throw ZoErrorMessage(PACKET_CAPTURE_OPEN_FAILED, PcapApi::ErrorBufferText(error));
}

PcapHandle::~PcapHandle() { pcap.pcap_close(handle); }

}  // namespace zolvo
