#pragma once
// The network adapter wired to the DAQ: the first one, in the pcap library's order, with an
// IPv4 address 192.168.10.x.

#include <pcap/pcap.h>

#include <optional>
#include <string>

namespace zolvo {

struct PcapApi;

struct CaptureAdapter {
    std::string name;          // the pcap library's name, used to open the adapter
    std::string host_address;  // "192.168.10." + the address's last byte in decimal
};

// Adapters in list order and, within each, addresses in list order: the first AF_INET
// address whose bytes are 192, 168, 10, x. Nothing else in the list is looked at.
std::optional<CaptureAdapter> ChooseCaptureAdapter(const pcap_if_t* adapters);

// Asks the library for its adapter list and chooses from it. A failed list is -7003 with
// the library's text; no matching adapter is the bare NETWORK_ADAPTER_NOT_DETECTED. The list
// is freed in every case.
CaptureAdapter FindCaptureAdapter(const PcapApi& pcap);

}  // namespace zolvo
