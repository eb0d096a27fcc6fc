/*
 * Walks the pcap library's adapter list and tests IPv4 address bytes until one matches.
 * FindCaptureAdapter obtains and owns the list, while ChooseCaptureAdapter only searches it and
 * calls nothing in the library. The result holds its own strings, so it stays valid after the list
 * is freed.
 */
#include "engine/capture/CaptureAdapter.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/ZoErrorMessage.h"
#include "engine/capture/PcapApi.h"

namespace zolvo {

namespace {

// The last byte of a 192.168.10.x address, compared in network byte order.
std::optional<uint8_t> DaqSubnetHost(const sockaddr* address) {
    if (!address || address->sa_family != AF_INET) return std::nullopt;
    uint8_t bytes[4];
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, sizeof bytes);
    if (bytes[0] != 192 || bytes[1] != 168 || bytes[2] != 10) return std::nullopt;
    return bytes[3];
}

}  // namespace

std::optional<CaptureAdapter> ChooseCaptureAdapter(const pcap_if_t* adapters) {
    for (const pcap_if_t* adapter = adapters; adapter; adapter = adapter->next) {
        for (const pcap_addr_t* entry = adapter->addresses; entry; entry = entry->next) {
            if (auto host = DaqSubnetHost(entry->addr)) {
                return CaptureAdapter{adapter->name ? adapter->name : "", "192.168.10." + std::to_string(*host)};
            }
        }
    }
    return std::nullopt;
}

CaptureAdapter FindCaptureAdapter(const PcapApi& pcap) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* list = nullptr;
    if (pcap.pcap_findalldevs(&list, error) < 0)
        throw ZoErrorMessage(PACKET_CAPTURE_ERROR, PcapApi::ErrorBufferText(error));
    auto free_list = [&pcap](pcap_if_t* head) { pcap.pcap_freealldevs(head); };
    // Owned before the search, so the throw below frees the list too. An empty list arrives here
    // as null and ends in that throw.
    std::unique_ptr<pcap_if_t, decltype(free_list)> owned(list, free_list);
    auto adapter = ChooseCaptureAdapter(list);
    if (!adapter) throw NETWORK_ADAPTER_NOT_DETECTED;
    return *std::move(adapter);
}

}  // namespace zolvo
