#pragma once
// Network namespaces made by a test for real Ethernet capture, and removed by it.
//
// `TestNamespace` is one namespace with its loopback up, named "zotest-<pid>-<n>-<role>" so
// that concurrent test processes never collide; its destructor deletes it, and creating one
// first deletes namespaces left behind by test processes that no longer exist. `DaqLink`
// is the DAQ's cable: a capture namespace whose adapter "host0" has 192.168.10.1/24 and a
// sender namespace whose "daq0" has 192.168.10.2/24, joined by a veth pair with fixed MAC
// addresses and permanent neighbour entries (no ARP exchange delays the first datagrams).
// No IPv6 address is generated on either end, so the link carries only what a test sends.
//
// Code runs inside a namespace in a forked child (`RunInChild`: the whole process joins,
// as the library would see a host) or on a short-lived thread (`RunOnThread`: enough to
// open a socket there, which stays in that namespace). Fork only while the calling process
// runs no other thread. Every wait is bounded by the child's own work; set-up failures
// throw `NetnsUnavailable` with the reason, after removing what was made.
//
// Needs root and iproute2's `ip`. Traffic to 192.168.10.x goes only between namespaces
// made here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zolvo::test {

class NetnsUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `ip` with `arguments`; throws NetnsUnavailable with its output when it fails.
void RunIp(const std::vector<std::string>& arguments);

class TestNamespace {
public:
    explicit TestNamespace(const std::string& role);
    ~TestNamespace();
    TestNamespace(const TestNamespace&) = delete;
    TestNamespace& operator=(const TestNamespace&) = delete;

    const std::string& Name() const { return name; }

    // Forks; the child joins this namespace, runs `body` and exits with its result (125
    // when joining fails, 126 when `body` throws, 124 when a sanitized build finds a leak).
    // Returns the child's exit status, or -1 when it did not exit normally (the signal is
    // printed).
    int RunInChild(const std::function<int()>& body) const;
    // Runs `body` on a new thread that has joined this namespace, and waits for it.
    void RunOnThread(const std::function<void()>& body) const;

private:
    std::string name;
};

class DaqLink {
public:
    static constexpr const char* kCaptureAddress = "192.168.10.1";
    static constexpr const char* kSenderAddress = "192.168.10.2";
    static constexpr const char* kCaptureAdapter = "host0";
    static constexpr const char* kSenderAdapter = "daq0";
    static constexpr uint16_t kDaqPort = 2377;

    DaqLink();

    const TestNamespace& Capture() const { return *capture; }
    const TestNamespace& Sender() const { return *sender; }

    // Adds another address of the 192.168.10.0/24 net on the sender's adapter, e.g.
    // "192.168.10.3", to send from.
    void AddSenderAddress(const std::string& address);

private:
    std::unique_ptr<TestNamespace> capture;
    std::unique_ptr<TestNamespace> sender;
};

// A UDP socket in the sender namespace, bound to `source` (an address of daq0), that sends
// datagrams to the capture adapter. The kernel adds the 42 bytes of framing.
class UdpSender {
public:
    UdpSender(const DaqLink& link, const std::string& source = DaqLink::kSenderAddress);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // One datagram to 192.168.10.1:`port`; false when the kernel refused it.
    bool Send(const uint8_t* payload, size_t length, uint16_t port = DaqLink::kDaqPort) const;
    int Descriptor() const { return socket_fd; }

private:
    int socket_fd = -1;
};

}  // namespace zolvo::test
