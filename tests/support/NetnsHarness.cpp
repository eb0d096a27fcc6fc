/*
 * Gives tests a private network: two Linux network namespaces joined by a virtual Ethernet pair,
 * with one end for capturing and the other for sending. Each set-up step runs the ip program, and
 * its failures surface as NetnsUnavailable. A namespace is deleted by the destructor of the object
 * that made it, and those left by dead processes are removed when the first new one is made. Code
 * enters a namespace only in a forked child or on a short-lived thread, so the calling thread
 * stays where it was. The UDP sender uses such a thread just to create its socket.
 */
#include "tests/support/NetnsHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

namespace zolvo::test {

namespace {

// The ip program keeps a file here for each named namespace; opening it gives the descriptor that
// setns needs.
constexpr const char* kNamespaceDir = "/var/run/netns/";
constexpr const char* kNamePrefix = "zotest-";
// Both addresses have the locally administered bit set (0x02 in the first byte). They are fixed so
// that the neighbour entries can be written without asking the network.
constexpr const char* kCaptureMac = "02:00:00:0a:00:01";
constexpr const char* kSenderMac = "02:00:00:0a:00:02";

std::string Joined(const std::vector<std::string>& arguments) {
    std::string text = "ip";
    for (const auto& argument : arguments) text += " " + argument;
    return text;
}

// Reads what the child writes until it closes the pipe; the child's own run bounds this.
std::string ReadAll(int fd) {
    std::string text;
    char chunk[512];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // End of file and a real read error both end here with the text gathered so far; only
            // an interrupted read is tried again.
            return text;
        }
    }
}

// Returns the exit status, 0 to 255, or -1 if the child was ended by a signal or could not be
// waited for, so -1 cannot be mistaken for a status.
int WaitForExit(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) std::fprintf(stderr, "child %d ended by signal %d\n", child, WTERMSIG(status));
    return -1;
}

// The pid in "zotest-<pid>-..."; 0 for any other name.
pid_t OwnerOf(const std::string& name) {
    if (name.rfind(kNamePrefix, 0) != 0) return 0;
    // strtol stops at the first character that is no digit: "zotest-123-0-cap" gives 123, and a
    // name without digits after the prefix gives 0.
    return static_cast<pid_t>(std::strtol(name.c_str() + std::strlen(kNamePrefix), nullptr, 10));
}

// Namespaces of test processes that died before their clean-up ran.
void RemoveAbandonedNamespaces() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(kNamespaceDir, error)) {
            const std::string name = entry.path().filename();
            const pid_t owner = OwnerOf(name);
            // Signal 0 delivers nothing and only asks whether the process exists. Just ESRCH
            // counts as dead; a process we may not signal fails with EPERM and keeps its
            // namespace.
            if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) {
                try {
                    // A failure is ignored, since another test process may be removing the same
                    // namespace at the same moment.
                    RunIp({"netns", "delete", name});
                } catch (const NetnsUnavailable&) {
                }
            }
        }
    });
}

// setns moves only the calling thread, and nothing here moves it back. Call it just on a thread or
// in a child that ends afterwards.
void JoinNamespace(const std::string& name) {
    const std::string path = kNamespaceDir + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    const int joined = setns(fd, CLONE_NEWNET);
    // errno is saved first because close may overwrite it.
    const int saved = errno;
    close(fd);
    if (joined != 0) throw std::system_error(saved, std::generic_category(), "setns " + path);
}

sockaddr_in Ipv4(const std::string& address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return result;
}

}  // namespace

void RunIp(const std::vector<std::string>& arguments) {
    if (geteuid() != 0) throw NetnsUnavailable("network namespaces need root");
    std::vector<char*> argv;
    std::string program = "ip";
    argv.push_back(program.data());
    // The spawn call takes pointers to mutable characters, so the arguments are copied. The copies
    // must not change once their pointers are in argv.
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps the pipe out of other programs started meanwhile; a stray copy of the
    // write end would keep ReadAll waiting. The child still gets its output, because dup2 clears
    // the flag on the duplicates.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw NetnsUnavailable("pipe: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading, or the pipe would never report end
    // of file.
    close(pipe_fds[1]);
    // The spawn call returns its error number directly, so errno is not consulted.
    if (spawned != 0) {
        close(pipe_fds[0]);
        throw NetnsUnavailable("cannot run ip (iproute2): " + std::string(std::strerror(spawned)));
    }
    // The output is drained before the wait: a child that filled the pipe would block and never
    // exit.
    const std::string output = ReadAll(pipe_fds[0]);
    close(pipe_fds[0]);
    const int status = WaitForExit(child);
    if (status == 127) throw NetnsUnavailable("cannot run ip (iproute2)");
    if (status != 0) throw NetnsUnavailable(Joined(arguments) + " failed: " + output);
}

TestNamespace::TestNamespace(const std::string& role) {
    static std::atomic<unsigned> made{0};
    RemoveAbandonedNamespaces();
    // The process id separates parallel test processes and the counter separates namespaces within
    // one. OwnerOf relies on the id coming right after the prefix.
    name = kNamePrefix + std::to_string(getpid()) + "-" + std::to_string(made++) + "-" + role;
    RunIp({"netns", "add", name});
    // A destructor does not run for an object whose constructor throws, so the namespace is
    // deleted here, and the first failure is the one passed on.
    try {
        RunIp({"-n", name, "link", "set", "lo", "up"});
    } catch (...) {
        try {
            RunIp({"netns", "delete", name});
        } catch (const NetnsUnavailable&) {
        }
        throw;
    }
}

TestNamespace::~TestNamespace() {
    try {
        RunIp({"netns", "delete", name});
    } catch (const NetnsUnavailable& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
    }
}

int TestNamespace::RunInChild(const std::function<int()>& body) const {
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        // The child reports through its exit status: 126 if the body threw, 125 if the namespace
        // could not be joined, 124 if the body returned 0 but leaked under AddressSanitizer,
        // otherwise the body's own result.
        int result = 126;
        try {
            JoinNamespace(name);
            try {
                result = body();
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "child in %s threw: %s\n", name.c_str(), failure.what());
            } catch (...) {
                std::fprintf(stderr, "child in %s threw\n", name.c_str());
            }
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s\n", failure.what());
            result = 125;
        }
#if defined(__SANITIZE_ADDRESS__)
        // _exit skips the leak check that a normal exit runs.
        if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 124;
#endif
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the exit handlers and static destructors inherited from the parent, and also
        // the flushing of streams, which is why that is done by hand.
        _exit(result);
    }
    return WaitForExit(child);
}

void TestNamespace::RunOnThread(const std::function<void()>& body) const {
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            JoinNamespace(name);
            body();
        } catch (...) {
            // An exception leaving a thread ends the process, so it is carried over and thrown
            // again in the caller after the join.
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

DaqLink::DaqLink() : capture(std::make_unique<TestNamespace>("cap")), sender(std::make_unique<TestNamespace>("daq")) {
    const std::string& cap = capture->Name();
    const std::string& daq = sender->Name();
    RunIp({"-n", cap, "link", "add", kCaptureAdapter, "address", kCaptureMac, "type", "veth", "peer", "name",
           kSenderAdapter, "address", kSenderMac, "netns", daq});
    // Without this each adapter would give itself an IPv6 link-local address once up, bringing
    // traffic the test did not send. It therefore comes before the links are raised.
    RunIp({"-n", cap, "link", "set", kCaptureAdapter, "addrgenmode", "none"});
    RunIp({"-n", daq, "link", "set", kSenderAdapter, "addrgenmode", "none"});
    RunIp({"-n", cap, "addr", "add", std::string(kCaptureAddress) + "/24", "dev", kCaptureAdapter});
    RunIp({"-n", daq, "addr", "add", std::string(kSenderAddress) + "/24", "dev", kSenderAdapter});
    RunIp({"-n", cap, "link", "set", kCaptureAdapter, "up"});
    RunIp({"-n", daq, "link", "set", kSenderAdapter, "up"});
    // Permanent neighbour entries on both sides make ARP unnecessary, so the first datagram leaves
    // without waiting for an address lookup.
    RunIp({"-n", daq, "neigh", "replace", kCaptureAddress, "lladdr", kCaptureMac, "dev", kSenderAdapter, "nud",
           "permanent"});
    RunIp({"-n", cap, "neigh", "replace", kSenderAddress, "lladdr", kSenderMac, "dev", kCaptureAdapter, "nud",
           "permanent"});
}

void DaqLink::AddSenderAddress(const std::string& address) {
    RunIp({"-n", sender->Name(), "addr", "add", address + "/24", "dev", kSenderAdapter});
    // The new address shares the sender's adapter and hardware address, so only the capture side
    // needs another neighbour entry.
    RunIp({"-n", capture->Name(), "neigh", "replace", address, "lladdr", kSenderMac, "dev", kCaptureAdapter, "nud",
           "permanent"});
}

UdpSender::UdpSender(const DaqLink& link, const std::string& source) {
    const sockaddr_in local = Ipv4(source, 0);
    int error = 0;
    // A socket belongs to the namespace of the thread that creates it and stays there when that
    // thread ends, so Send can be called from outside. errno is per thread and has to be copied on
    // the worker.
    link.Sender().RunOnThread([&] {
        socket_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_fd < 0 || bind(socket_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            error = errno;
        }
    });
    if (error != 0) {
        // The destructor will not run after the throw, so a socket that opened but could not be
        // bound is closed here.
        if (socket_fd >= 0) close(socket_fd);
        throw std::system_error(error, std::generic_category(), "UDP sender on " + source);
    }
}

UdpSender::~UdpSender() {
    if (socket_fd >= 0) close(socket_fd);
}

bool UdpSender::Send(const uint8_t* payload, size_t length, uint16_t port) const {
    const sockaddr_in destination = Ipv4(DaqLink::kCaptureAddress, port);
    const ssize_t sent =
        sendto(socket_fd, payload, length, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    // A failed send returns -1 and gives false, while an empty payload sends 0 bytes and counts as
    // success.
    return sent == static_cast<ssize_t>(length);
}

}  // namespace zolvo::test
