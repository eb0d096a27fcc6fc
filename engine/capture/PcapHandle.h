#pragma once
// An open pcap capture handle. It exists from a successful pcap_create on, so every failure
// after that point closes the handle. It calls the library through the binding owned by its
// ZoPcap, which outlives it.

#include <string>

#include "engine/capture/PcapApi.h"

namespace zolvo {

class PcapHandle {
public:
    // pcap_create on the adapter; null is -7004 with the library's text.
    PcapHandle(const PcapApi& pcap, const std::string& adapter_name);
    ~PcapHandle();
    PcapHandle(const PcapHandle&) = delete;
    PcapHandle& operator=(const PcapHandle&) = delete;

    pcap_t* get() const { return handle; }

private:
    const PcapApi& pcap;
    pcap_t* handle = nullptr;
};

}  // namespace zolvo
