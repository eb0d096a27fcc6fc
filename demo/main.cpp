// Console check of the library, as a host would use it: version and build, then a session
// that is started, asked for its status, Ethernet and PCIe capture, and stopped.

#include <cstdio>

#include "ZolvoImagingLib.h"

namespace {

void PrintStatus(const char* what, ZoErr code) {
    char text[511] = {};
    zoGetErrorString(code, text);
    std::printf("%s: %d, %s\n", what, code, text);
}

}  // namespace

int main() {
    int32_t major = 0, minor = 0, patch = 0, build = 0;
    char version[16] = {};
    zoGetLibVersion(&major, &minor, &patch, &build, version);
    char stamp[100] = {};
    zoGetLibBuildDateTime(stamp);
    std::printf("ZolvoImagingLib %s, built %s, configuration %d\n", version, stamp, zoGetLibBuildCfg());

    SessionHandle session = nullptr;
    ZoErr code = zoStartSession(&session, 64.0f);
    PrintStatus("zoStartSession", code);
    if (code != 0) return 1;

    char message[255] = {};
    zoGetMessage(session, message);
    std::printf("session: %s\n", message);

    // Needs an adapter with a 192.168.10.x address wired to the DAQ.
    PrintStatus("zoSelectInterface(Ethernet)", zoSelectInterface(session, ZO_INTERFACE_ETHERNET));
    zoGetMessage(session, message);
    std::printf("session: %s\n", message);

    // Needs the PCIe DAQ and its driver kit (here the simulated board beside the library).
    std::printf("PCIe driver kit: %s\n", zoGetPCIeDriverVersion());
    PrintStatus("zoSelectInterface(PCIe)", zoSelectInterface(session, ZO_INTERFACE_PCIE));
    zoGetMessage(session, message);
    std::printf("session: %s\n", message);
    DmaStats dma{};
    if (zoGetDMAstats(session, &dma) == 0)
        std::printf("DMA buffers taken: %llu\n", static_cast<unsigned long long>(dma.total_buffers));

    PrintStatus("zoStopSession", zoStopSession(session));
    return 0;
}
