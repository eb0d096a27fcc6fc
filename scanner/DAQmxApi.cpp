/*
 * Binds the DAQmx driver at run time and turns its status codes into exceptions. The constructor
 * loads the library and fills the function pointers, so a constructed object has its entry points
 * ready to call. Callers pass the status of a DAQmx call to Check, which returns on zero and
 * otherwise throws, asking ErrorText for the driver's wording when the failure form wants it.
 */
#include "scanner/DAQmxApi.h"

#include <array>
#include <cstring>

#include "core/ZoErrorMessage.h"

namespace zolvo {

DAQmxApi::DAQmxApi(const std::string& library_name)
    : library(library_name, DAQMX_LIBRARY_NOT_FOUND, DAQMX_FUNCTION_MISSING) {
    // The names mean the member pointers here, not the global functions they hide. This runs in
    // the body because the members' null defaults are applied after library is built and would
    // wipe pointers set any earlier.
    library.Resolve(DAQmxGetSysDevNames, "DAQmxGetSysDevNames");
    library.Resolve(DAQmxCreateTask, "DAQmxCreateTask");
    library.Resolve(DAQmxCreateCOPulseChanTicks, "DAQmxCreateCOPulseChanTicks");
    library.Resolve(DAQmxCreateCOPulseChanFreq, "DAQmxCreateCOPulseChanFreq");
    library.Resolve(DAQmxCfgImplicitTiming, "DAQmxCfgImplicitTiming");
    library.Resolve(DAQmxCreateAOVoltageChan, "DAQmxCreateAOVoltageChan");
    library.Resolve(DAQmxCfgSampClkTiming, "DAQmxCfgSampClkTiming");
    library.Resolve(DAQmxCfgDigEdgeStartTrig, "DAQmxCfgDigEdgeStartTrig");
    library.Resolve(DAQmxStopTask, "DAQmxStopTask");
    library.Resolve(DAQmxSetCOPulseHighTicks, "DAQmxSetCOPulseHighTicks");
    library.Resolve(DAQmxSetCOPulseLowTicks, "DAQmxSetCOPulseLowTicks");
    library.Resolve(DAQmxSetCOPulseFreq, "DAQmxSetCOPulseFreq");
    library.Resolve(DAQmxWriteAnalogF64, "DAQmxWriteAnalogF64");
    library.Resolve(DAQmxStartTask, "DAQmxStartTask");
    library.Resolve(DAQmxClearTask, "DAQmxClearTask");
    library.Resolve(DAQmxGetDevProductType, "DAQmxGetDevProductType");
    library.Resolve(DAQmxGetDevSerialNum, "DAQmxGetDevSerialNum");
    library.Resolve(DAQmxResetDevice, "DAQmxResetDevice");
    library.Resolve(DAQmxSetSampTimingType, "DAQmxSetSampTimingType");
    library.Resolve(DAQmxSetSampQuantSampMode, "DAQmxSetSampQuantSampMode");
    library.Resolve(DAQmxSetSampQuantSampPerChan, "DAQmxSetSampQuantSampPerChan");
    library.Resolve(DAQmxSetStartTrigType, "DAQmxSetStartTrigType");
    library.Resolve(DAQmxWaitUntilTaskDone, "DAQmxWaitUntilTaskDone");
    library.Resolve(DAQmxGetErrorString, "DAQmxGetErrorString");
    library.Resolve(DAQmxSelfTestDevice, "DAQmxSelfTestDevice");
    library.Resolve(DAQmxSetCOCtrTimebaseSrc, "DAQmxSetCOCtrTimebaseSrc");
    library.Resolve(DAQmxCreateDOChan, "DAQmxCreateDOChan");
    library.Resolve(DAQmxWriteDigitalU8, "DAQmxWriteDigitalU8");
    library.Resolve(DAQmxWriteAnalogScalarF64, "DAQmxWriteAnalogScalarF64");
    library.Resolve(DAQmxSetAOMax, "DAQmxSetAOMax");
    library.Resolve(DAQmxSetAOMin, "DAQmxSetAOMin");
}

std::string DAQmxApi::ErrorText(int32_t status) const {
    std::array<char, 256> text{};  // 255 characters and a NUL, zero-filled
    // Its own status is ignored: if it writes nothing, the zero-filled buffer gives empty text and
    // status -5 becomes just "(-5)".
    DAQmxGetErrorString(status, text.data(), 255);
    return std::string(text.data(), strnlen(text.data(), 255)) + "(" + std::to_string(status) + ")";
}

void DAQmxApi::Check(int32_t status, ZoErr code, DAQmxFailure form) const {
    // Positive statuses, which DAQmx uses for warnings, raise as well.
    if (status == 0) return;
    if (form == DAQmxFailure::BARE) throw code;
    throw ZoErrorMessage(code, ErrorText(status), status);
}

}  // namespace zolvo
