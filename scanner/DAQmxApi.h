#pragma once
// The DAQmx entry points, resolved by name from the library loaded at run time, and the
// binding's one check of their statuses. The stand-in's header gives the types only; the
// library is never linked.

#include <cstdint>
#include <string>

#include "core/LibraryHandle.h"
#include "core/ZoErr.h"
#include "sim/nicaiu/DAQmx.h"

namespace zolvo {

// How a failed call is reported: a bare code, or the code with DAQmx's description of the
// status as detail and the status as native code.
enum class DAQmxFailure { BARE, WITH_TEXT };

struct DAQmxApi {
    // Loads `library_name` (normally "nicaiu.dll"): -9000 with the file tried when it cannot be
    // loaded, -9001 with the first missing name in the fixed order of the members below.
    explicit DAQmxApi(const std::string& library_name);

    // DAQmx's description of `status` followed by "(status)", without a space between.
    std::string ErrorText(int32_t status) const;
    // A non-zero `status` raises `code` in the given form.
    void Check(int32_t status, ZoErr code, DAQmxFailure form) const;

    LibraryHandle library;  // first: released after everything that calls through it
    decltype(&::DAQmxGetSysDevNames) DAQmxGetSysDevNames = nullptr;
    decltype(&::DAQmxCreateTask) DAQmxCreateTask = nullptr;
    decltype(&::DAQmxCreateCOPulseChanTicks) DAQmxCreateCOPulseChanTicks = nullptr;
    decltype(&::DAQmxCreateCOPulseChanFreq) DAQmxCreateCOPulseChanFreq = nullptr;
    decltype(&::DAQmxCfgImplicitTiming) DAQmxCfgImplicitTiming = nullptr;
    decltype(&::DAQmxCreateAOVoltageChan) DAQmxCreateAOVoltageChan = nullptr;
    decltype(&::DAQmxCfgSampClkTiming) DAQmxCfgSampClkTiming = nullptr;
    decltype(&::DAQmxCfgDigEdgeStartTrig) DAQmxCfgDigEdgeStartTrig = nullptr;
    decltype(&::DAQmxStopTask) DAQmxStopTask = nullptr;
    decltype(&::DAQmxSetCOPulseHighTicks) DAQmxSetCOPulseHighTicks = nullptr;
    decltype(&::DAQmxSetCOPulseLowTicks) DAQmxSetCOPulseLowTicks = nullptr;
    decltype(&::DAQmxSetCOPulseFreq) DAQmxSetCOPulseFreq = nullptr;
    decltype(&::DAQmxWriteAnalogF64) DAQmxWriteAnalogF64 = nullptr;
    decltype(&::DAQmxStartTask) DAQmxStartTask = nullptr;
    decltype(&::DAQmxClearTask) DAQmxClearTask = nullptr;
    decltype(&::DAQmxGetDevProductType) DAQmxGetDevProductType = nullptr;
    decltype(&::DAQmxGetDevSerialNum) DAQmxGetDevSerialNum = nullptr;
    decltype(&::DAQmxResetDevice) DAQmxResetDevice = nullptr;
    decltype(&::DAQmxSetSampTimingType) DAQmxSetSampTimingType = nullptr;
    decltype(&::DAQmxSetSampQuantSampMode) DAQmxSetSampQuantSampMode = nullptr;
    decltype(&::DAQmxSetSampQuantSampPerChan) DAQmxSetSampQuantSampPerChan = nullptr;
    decltype(&::DAQmxSetStartTrigType) DAQmxSetStartTrigType = nullptr;
    decltype(&::DAQmxWaitUntilTaskDone) DAQmxWaitUntilTaskDone = nullptr;
    decltype(&::DAQmxGetErrorString) DAQmxGetErrorString = nullptr;
    decltype(&::DAQmxSelfTestDevice) DAQmxSelfTestDevice = nullptr;
    decltype(&::DAQmxSetCOCtrTimebaseSrc) DAQmxSetCOCtrTimebaseSrc = nullptr;
    decltype(&::DAQmxCreateDOChan) DAQmxCreateDOChan = nullptr;
    decltype(&::DAQmxWriteDigitalU8) DAQmxWriteDigitalU8 = nullptr;
    decltype(&::DAQmxWriteAnalogScalarF64) DAQmxWriteAnalogScalarF64 = nullptr;
    decltype(&::DAQmxSetAOMax) DAQmxSetAOMax = nullptr;
    decltype(&::DAQmxSetAOMin) DAQmxSetAOMin = nullptr;
};

}  // namespace zolvo
