/*
 * Declares the auxiliary digitizer driver's entry points as function types and gathers their
 * run-time addresses in one table, so callers reach the driver through pointers. A caller resolves
 * the table from a library handle, opens a session through the init entry and passes that session
 * to the other calls. The compiler checks arguments against these declarations but cannot compare
 * them with the driver itself, so a wrong width or parameter order here shows up only at run time.
 */
#pragma once
// The binding to the auxiliary digitizer's driver: the types of its 20 entry points and the
// table of resolved pointers, in the order they are resolved. Every entry point takes the
// vendor session first (but the one that opens it) and returns a 32-bit status, 0 success.
// Nothing here calls the driver; the worker thread does (AqDeviceTaskThread).

#include <cstdint>

#include "core/LibraryHandle.h"

namespace zolvo {

namespace aqssoct {

using Session = uint32_t;
using Status = int32_t;
using Boolean = uint16_t;

using InitWithOptions = Status(const char* resource, Boolean id_query, Boolean reset, const char* options,
                               Session* session);
using SelfCalibrate = Status(Session session);
using QueryMinDataMemory = Status(Session session, int32_t format, int32_t header_samples, int64_t ascans,
                                  int64_t* memory);
using AScanStart = Status(Session session);
using FetchImageInt16 = Status(Session session, const char* channel, int64_t ascans, int64_t capacity,
                               int16_t* destination, int64_t* samples_written, int32_t* format, int32_t* sample_bytes,
                               int32_t* ascan_length, int32_t* report, int64_t* ascans_fetched, int64_t* time);
using AScanAbort = Status(Session session);
using Close = Status(Session session);
using ConfigureChannel = Status(Session session, const char* channel, double range, double offset);
using SetAttributeViInt32 = Status(Session session, const char* repcap, int32_t attribute, int32_t value);
using SetAttributeViReal64 = Status(Session session, const char* repcap, int32_t attribute, double value);
using ImageConfigure = Status(Session session, int32_t format, int64_t ascan_length, int32_t ascans, int32_t option,
                              int32_t a, int32_t b, int32_t c, int32_t d);
using SetAttributeViString = Status(Session session, const char* repcap, int32_t attribute, const char* value);
using AScanConfigure = Status(Session session, int32_t ascan_config, int32_t mode, Boolean first_flag,
                              Boolean second_flag);
using AScanConfigureTrigger = Status(Session session, double level, int32_t first, int32_t second);
using SetAttributeViBoolean = Status(Session session, const char* repcap, int32_t attribute, Boolean value);
using GetAttributeViBoolean = Status(Session session, const char* repcap, int32_t attribute, Boolean* value);
using ProcessingLoadFftWindow = Status(Session session, int32_t index, int32_t count, const int16_t* values);
using ErrorMessage = Status(Session session, Status status, char text[256]);
using SendCScanSoftwareTrigger = Status(Session session);
using GetAttributeViSession = Status(Session session, const char* repcap, int32_t attribute, Session* value);

// Attribute ids the library sets and reads.
inline constexpr int32_t kAttributeDelayFirst = 1150002;
// These ids are all plain int32_t and do not carry the type of their value. The caller chooses the
// Int32, Real64, String, Boolean or Session entry point, and the compiler cannot catch a wrong
// choice.
inline constexpr int32_t kAttributeDelaySecond = 1150003;
inline constexpr int32_t kAttributeMode = 1150015;
inline constexpr int32_t kAttributeTriggerSource = 1150026;
inline constexpr int32_t kAttributeWindowState = 1150029;
inline constexpr int32_t kAttributeInvert = 1150032;
// An attribute id to pass in, not to be confused with kCalibrationRequired below, which is a
// status that comes back from a call.
inline constexpr int32_t kAttributeCalibrationRequired = 1150034;
inline constexpr int32_t kAttributeControlIo = 1150042;

// The status that asks for a new self-calibration.
inline constexpr Status kCalibrationRequired = static_cast<Status>(0xBFFA4805u);

}  // namespace aqssoct

// A plain set of addresses: copying it is cheap, but it does not hold the library handle, so the
// driver must stay loaded for as long as any copy is used. A default-constructed table is all null
// and must not be called through.
struct AqSsoctApi {
    aqssoct::InitWithOptions* AqSsoct_InitWithOptions = nullptr;
    aqssoct::SelfCalibrate* AqSsoct_SelfCalibrate = nullptr;
    aqssoct::QueryMinDataMemory* AqSsoct_QueryMinDataMemory = nullptr;
    aqssoct::AScanStart* AqSsoct_AScanStart = nullptr;
    // AqImageBuffer::FetchImage takes a pointer of this type as an argument, so the buffer depends
    // on this one signature and not on the table.
    aqssoct::FetchImageInt16* AqSsoct_FetchImageInt16 = nullptr;
    aqssoct::AScanAbort* AqSsoct_AScanAbort = nullptr;
    aqssoct::Close* AqSsoct_close = nullptr;
    aqssoct::ConfigureChannel* AqSsoct_ConfigureChannel = nullptr;
    aqssoct::SetAttributeViInt32* AqSsoct_SetAttributeViInt32 = nullptr;
    aqssoct::SetAttributeViReal64* AqSsoct_SetAttributeViReal64 = nullptr;
    // The A-scan length comes before the A-scan count here, and it is the 64-bit one of the two;
    // swapped arguments would still compile through implicit conversion.
    aqssoct::ImageConfigure* AqSsoct_ImageConfigure = nullptr;
    aqssoct::SetAttributeViString* AqSsoct_SetAttributeViString = nullptr;
    aqssoct::AScanConfigure* AqSsoct_AScanConfigure = nullptr;
    aqssoct::AScanConfigureTrigger* AqSsoct_AScanConfigureTrigger = nullptr;
    aqssoct::SetAttributeViBoolean* AqSsoct_SetAttributeViBoolean = nullptr;
    // The result is written as a 16-bit Boolean, so the caller needs a variable of that type, not
    // a C++ bool.
    aqssoct::GetAttributeViBoolean* AqSsoct_GetAttributeViBoolean = nullptr;
    aqssoct::ProcessingLoadFftWindow* AqSsoct_ProcessingLoadFftWindow = nullptr;
    // The 256 in the parameter is not enforced, since an array parameter is only a pointer; the
    // caller must supply a buffer of that size.
    aqssoct::ErrorMessage* AqSsoct_error_message = nullptr;
    aqssoct::SendCScanSoftwareTrigger* AqSsoct_SendCScanSoftwareTrigger = nullptr;
    aqssoct::GetAttributeViSession* AqSsoct_GetAttributeViSession = nullptr;

    // All 20 in table order; the first missing one throws AUX_DAQ_FUNCTION_MISSING with its name.
    static AqSsoctApi Resolve(const LibraryHandle& driver);
};

}  // namespace zolvo
