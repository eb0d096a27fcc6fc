/*
 * Builds pcap adapter lists in memory and checks which adapter and host address
 * ChooseCaptureAdapter picks from them. Each case is plain data: AdapterList turns it into linked
 * pcap_if_t and pcap_addr_t nodes, and the test hands the head of that list to the function and
 * compares the answer with the expected one. The nodes point into the AdapterList that built them
 * and at the names in the case table, so both must live until the call has returned.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/capture/CaptureAdapter.h"

namespace zolvo {
namespace {

// One address entry of a hand-built adapter list.
struct Address {
    // NONE yields an entry whose addr pointer is null; PACKET yields one with nothing but its
    // family set.
    enum Kind { IPV4, IPV6, PACKET, NONE } kind;
    const char* text = "";  // IPv4 text; for IPV6 the four flowinfo bytes, to catch a family mix-up
};

// The name is borrowed: the list node points at the same characters, so they must outlive the
// list. The string literals in the table do.
struct Adapter {
    const char* name;
    std::vector<Address> addresses;
};

// Owns every node and socket address of a pcap_if_t list.
class AdapterList {
public:
    // Links the nodes in the order given, since the order decides which of two matches wins. An
    // empty vector leaves head null, which is the empty list in pcap's terms.
    explicit AdapterList(const std::vector<Adapter>& adapters) {
        pcap_if_t* previous = nullptr;
        for (const auto& adapter : adapters) {
            // emplace_back() value-initialises the node, so next is null until a following adapter
            // sets it, and the last node ends the list.
            pcap_if_t& node = interfaces.emplace_back();
            node.name = const_cast<char*>(adapter.name);
            node.addresses = Addresses(adapter.addresses);
            (previous ? previous->next : head) = &node;
            previous = &node;
        }
    }
    const pcap_if_t* Head() const { return head; }

private:
    // Returns null for an adapter without addresses.
    pcap_addr_t* Addresses(const std::vector<Address>& list) {
        pcap_addr_t* first = nullptr;
        pcap_addr_t* previous = nullptr;
        for (const auto& address : list) {
            pcap_addr_t& entry = entries.emplace_back();
            entry.addr = Socket(address);
            (previous ? previous->next : first) = &entry;
            previous = &entry;
        }
        return first;
    }

    sockaddr* Socket(const Address& address) {
        sockaddr_storage& storage = sockets.emplace_back();
        std::memset(&storage, 0, sizeof storage);
        switch (address.kind) {
            case Address::IPV4: {
                auto* in = reinterpret_cast<sockaddr_in*>(&storage);
                in->sin_family = AF_INET;
                // inet_pton stores the four bytes in network order, as pcap delivers them, so a
                // byte-order slip in the choice shows on any host.
                inet_pton(AF_INET, address.text, &in->sin_addr);
                break;
            }
            case Address::IPV6: {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
                in6->sin6_family = AF_INET6;
                inet_pton(AF_INET, address.text, &in6->sin6_flowinfo);
                break;
            }
            case Address::PACKET:
                reinterpret_cast<sockaddr_ll*>(&storage)->sll_family = AF_PACKET;
                break;
            case Address::NONE:
                return nullptr;
        }
        return reinterpret_cast<sockaddr*>(&storage);
    }

    pcap_if_t* head = nullptr;
    // Deques, because the nodes are linked by address while more are appended: emplace_back on a
    // deque leaves references to earlier elements valid, where a growing vector would move them.
    std::deque<pcap_if_t> interfaces;
    std::deque<pcap_addr_t> entries;
    std::deque<sockaddr_storage> sockets;
};

struct ChoiceCase {
    const char* title;
    std::vector<Adapter> adapters;
    std::optional<CaptureAdapter> expected;
};

TEST(ChooseCaptureAdapter, TakesTheFirstDaqSubnetAddressInListOrder) {
    using A = Address;
    const std::vector<ChoiceCase> cases = {
        {"the second of two adapters",
         {{"eth0", {{A::IPV4, "10.0.0.5"}}}, {"eth1", {{A::IPV4, "192.168.10.7"}}}},
         CaptureAdapter{"eth1", "192.168.10.7"}},
        {"the second address of one adapter",
         {{"eth0", {{A::IPV4, "192.168.1.3"}, {A::IPV4, "192.168.10.20"}}}},
         CaptureAdapter{"eth0", "192.168.10.20"}},
        {"the first of two matching adapters",
         {{"eth0", {{A::IPV4, "192.168.10.9"}}}, {"eth1", {{A::IPV4, "192.168.10.1"}}}},
         CaptureAdapter{"eth0", "192.168.10.9"}},
        {"packet, IPv6 and empty entries before it",
         {{"eth0", {{A::PACKET}, {A::NONE}, {A::IPV6, "192.168.10.5"}, {A::IPV4, "192.168.10.4"}}}},
         CaptureAdapter{"eth0", "192.168.10.4"}},
        {"the last byte in decimal, 255",
         {{"eth0", {{A::IPV4, "192.168.10.255"}}}},
         CaptureAdapter{"eth0", "192.168.10.255"}},
        {"the last byte in decimal, 0",
         {{"any", {}}, {"eth0", {{A::IPV4, "192.168.10.0"}}}},
         CaptureAdapter{"eth0", "192.168.10.0"}},
        {"near misses only",
         {{"eth0",
           {{A::IPV4, "192.168.11.1"},
            {A::IPV4, "192.169.10.1"},
            {A::IPV4, "193.168.10.1"},
            {A::IPV4, "10.192.168.10"},
            {A::IPV4, "1.10.168.192"}}}},
         std::nullopt},
        {"a 192.168.10.x pattern in an IPv6 entry", {{"eth0", {{A::IPV6, "192.168.10.5"}}}}, std::nullopt},
        {"adapters without addresses", {{"lo", {}}, {"eth0", {{A::NONE}}}}, std::nullopt},
        {"an empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        AdapterList list(c.adapters);
        const auto chosen = ChooseCaptureAdapter(list.Head());
        // An assertion, so that expected is not dereferenced below when only one side holds a
        // value.
        ASSERT_EQ(chosen.has_value(), c.expected.has_value());
        if (chosen) {
            EXPECT_EQ(chosen->name, c.expected->name);
            EXPECT_EQ(chosen->host_address, c.expected->host_address);
        }
    }
}

}  // namespace
}  // namespace zolvo
