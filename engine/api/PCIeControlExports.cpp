// Device-control exports: imaging, pipeline mode, window functions and triggers, on whatever
// PCIe device the session's capture interface has (the main DAQ's board, or the auxiliary
// digitizer, which queues each as a task).

#include <stdexcept>
#include <vector>

#include "ZolvoImagingLib.h"
#include "core/ArrayPairFile.h"
#include "core/SharedDefinitions.h"
#include "engine/api/SessionCall.h"
#include "engine/capture/PCIeDevice.h"

namespace zolvo {
namespace {

constexpr const char* kPrimaryTableFile = "PrimTrig.bin";
constexpr const char* kSecondaryTableFile = "SecoTrig.bin";

struct WindowTables {
    std::vector<int16_t> first;
    std::vector<int16_t> second;
};

// `length` values of the host's table.
std::vector<int16_t> CopyTable(const int16_t* table, int32_t length, const char* name) {
    if (length < 0) throw std::length_error("cannot create std::vector larger than max_size()");
    if (length > 0 && !table) throw ZOception::invalid_arguments(std::string(name) + " is a null pointer");
    return std::vector<int16_t>(table, table + length);
}

// The two tables selector `which` hands to the device: the host's (0 to 3, 2 and 3 saved to
// their file first), those of a file (4 and 5; the host's are not read) or none.
WindowTables SelectWindowTables(uint32_t which, const int16_t* first, const int16_t* second, int32_t length) {
    WindowTables tables;
    if (which <= 3) {
        tables.first = CopyTable(first, length, "first_table");
        tables.second = CopyTable(second, length, "second_table");
    }
    if (which == 2 || which == 3) {
        const char* name = which == 2 ? kPrimaryTableFile : kSecondaryTableFile;
        WriteArrayPair(tables.first, tables.second, DataFilePath(name, FILE_CREATE_FAILED));
    }
    if (which == 4 || which == 5) {
        const char* name = which == 4 ? kPrimaryTableFile : kSecondaryTableFile;
        ReadArrayPair(tables.first, tables.second, DataFilePath(name, FILE_OPEN_FAILED));
    }
    return tables;
}

}  // namespace
}  // namespace zolvo

extern "C" {

ZO_API ZoErr zoImagingCntrlPCIe(SessionHandle handle, int16_t mode) {
    return zolvo::GuardedSessionCall(handle,
                                     [&](zolvo::ZoLogger& session) { session.GetPCIeDevice().ImagingControl(mode); });
}

ZO_API ZoErr zoPipelineMode(SessionHandle handle, int32_t pipeline_mode, int32_t channel_kind) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        session.GetPCIeDevice().ChangeDataMode(pipeline_mode, channel_kind);
    });
}

ZO_API ZoErr zoWriteWindowFunctionPCIe(SessionHandle handle, uint32_t which, const int16_t* first_table,
                                       const int16_t* second_table, int32_t length) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        // The file is written, or read, before the device is looked for.
        zolvo::WindowTables tables = zolvo::SelectWindowTables(which, first_table, second_table, length);
        session.GetPCIeDevice().WriteWindowFunction(static_cast<int32_t>(which), std::move(tables.first),
                                                    std::move(tables.second));
    });
}

ZO_API ZoErr zoConfigTriggersPCIe(SessionHandle handle, int32_t delay1, int32_t delay2, int32_t delay3,
                                  int32_t delay4, int32_t edge) {
    return zolvo::GuardedSessionCall(handle, [&](zolvo::ZoLogger& session) {
        session.GetPCIeDevice().ConfigTrigDelays(delay1, delay2, delay3, delay4);
        session.GetPCIeDevice().SelectTriggerEdge(edge);
    });
}

}  // extern "C"
