// The driver's 20 entry points over the simulated instrument. Each logs itself first, may be
// held or failed by a test, then checks its session and arguments as a driver would.
//
// Built once as the stand-in, and again by the tests with AQSIM_OMITTED_ENTRY set to the
// number of one entry point (in the library's resolution order) that the build leaves out.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "sim/aqssoct/AqSimInstrument.h"
#include "sim/aqssoct/AqSsoctSim.h"

#ifndef AQSIM_OMITTED_ENTRY
// Implements the simulated driver's C functions as thin wrappers around the one Instrument object.
// A call first goes through Enter, which gets the function name, the arguments as text and the
// session, and a status coming back from it ends the call at once. Most functions then hand a
// lambda to OnSession, which takes the instrument's mutex, checks the session and runs the lambda
// on the shared state. Opening, fetching and error texts do their own locking. A session must be
// opened first, and an image configured before a memory query or a start is accepted. The default
// of 0 matches no guard, so no function is left out.
#define AQSIM_OMITTED_ENTRY 0
#endif

using zolvo::sim::aqssoct::Arguments;
using zolvo::sim::aqssoct::FetchPlan;
using zolvo::sim::aqssoct::Instrument;

namespace {

// Apart from AqSsoct_GetAttributeViSession, which accepts any id, the attribute functions take
// only the ids meant for them: the first five here go to the Int32 setter, kAttributeInvert to the
// Boolean setter, kAttributeCalibrationRequired to the Boolean getter and kAttributeControlIo to
// the string setter. An id sent to another of these is refused as a bad argument.
constexpr int32_t kAttributeDelayFirst = 1150002;
constexpr int32_t kAttributeDelaySecond = 1150003;
constexpr int32_t kAttributeMode = 1150015;
constexpr int32_t kAttributeTriggerSource = 1150026;
constexpr int32_t kAttributeWindowState = 1150029;
constexpr int32_t kAttributeInvert = 1150032;
constexpr int32_t kAttributeCalibrationRequired = 1150034;
constexpr int32_t kAttributeControlIo = 1150042;

// Turns null into "", so both spellings give the same attribute key and the same logged text.
// Building a std::string straight from a null pointer would be undefined behaviour.
std::string Repcap(const char* repcap) { return repcap ? repcap : ""; }

// The result indexes the per-channel range and offset arrays, so callers must reject -1 before
// using it. The match is exact: null, "" and "channel1" all give -1.
int ChannelIndex(const char* channel) {
    if (channel && std::strcmp(channel, "Channel1") == 0) return 0;
    if (channel && std::strcmp(channel, "Channel2") == 0) return 1;
    return -1;
}

// The Int32 setter's list of accepted ids. An id added to the constants is still refused there
// until it is added here too.
bool IsInt32Attribute(int32_t id) {
    return id == kAttributeDelayFirst || id == kAttributeDelaySecond || id == kAttributeMode ||
           id == kAttributeTriggerSource || id == kAttributeWindowState;
}

bool IsControlIo(const std::string& repcap) {
    return repcap == "ControlIO1" || repcap == "ControlIO2" || repcap == "ControlIO3";
}

// Gives null for a status without text, which includes AQSIM_SUCCESS. The texts must not be empty,
// because AqSsoct_error_message divides by their length when it fills the whole buffer.
const char* TextOf(int32_t status) {
    switch (status) {
        case AQSIM_ERROR_RESOURCE_NOT_FOUND: return "Resource not found.";
        case AQSIM_ERROR_INVALID_SESSION: return "Invalid session.";
        case AQSIM_ERROR_NOT_CONFIGURED: return "Acquisition is not configured.";
        case AQSIM_ERROR_NO_DATA: return "No data available.";
        case AQSIM_ERROR_BAD_ARGUMENT: return "Bad argument.";
        case AQSIM_ERROR_RESOURCE_BUSY: return "Resource is in use.";
        case AQSIM_ERROR_CALIBRATION_REQUIRED: return "Calibration required.";
        default: return nullptr;
    }
}

// Runs `body` under the instrument's lock once the session checks out.
template <class Body>
int32_t OnSession(uint32_t session, Body&& body) {
    Instrument& instrument = Instrument::Get();
    // Held over both the session check and the body, so no other thread can close the session
    // between the two. Callers run Enter before they get here, so a call that a test is holding
    // does not keep this lock meanwhile.
    std::lock_guard lock(instrument.mutex);
    if (!instrument.Valid(session)) return AQSIM_ERROR_INVALID_SESSION;
    return body(instrument);
}

}  // namespace

extern "C" {

#if AQSIM_OMITTED_ENTRY != 1
AQSIM_API int32_t AqSsoct_InitWithOptions(const char* resource, uint16_t id_query, uint16_t reset,
                                          const char* options, uint32_t* session) {
    Instrument& instrument = Instrument::Get();
    // There is no session yet, so the call is logged under session 0.
    if (auto injected = instrument.Enter(__func__, Arguments(resource, id_query, reset, options), 0)) return *injected;
    if (!session) return AQSIM_ERROR_BAD_ARGUMENT;
    // A null resource counts as not found, not as a bad argument. The lookup takes the VISA
    // library's own mutex and is finished before the instrument's mutex is taken, so the two are
    // not nested here.
    if (!resource || !AqSimVisa_HasResource(resource)) return AQSIM_ERROR_RESOURCE_NOT_FOUND;
    std::lock_guard lock(instrument.mutex);
    // One session at a time: a second open is refused, even for the same resource, until
    // AqSsoct_close clears the flag. The refusal comes before any state changes, so the running
    // session is undisturbed.
    if (instrument.open) return AQSIM_ERROR_RESOURCE_BUSY;
    instrument.open = true;
    // The number moves on with each successful open: the first session is 0x1001, the next 0x1002.
    // A handle kept from a closed session therefore differs from the current one.
    instrument.session = 0x1000u + static_cast<uint32_t>(++instrument.sessions_opened);
    instrument.resource = resource;
    instrument.options = options ? options : "";
    // Taken from the test's setting at each open, so a calibration done in an earlier session does
    // not carry over.
    instrument.calibration_required = instrument.control.calibration_required_on_open;
    instrument.acquisition = {};
    *session = instrument.session;
    return AQSIM_SUCCESS;
}
#endif

#if AQSIM_OMITTED_ENTRY != 2
AQSIM_API int32_t AqSsoct_SelfCalibrate(uint32_t session) {
    if (auto injected = Instrument::Get().Enter(__func__, "", session)) return *injected;
    return OnSession(session, [](Instrument& instrument) {
        // Calibrating takes no time and always succeeds here. Its whole effect is that attribute
        // 1150034 reads 0 from now on.
        instrument.calibration_required = false;
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 3
AQSIM_API int32_t AqSsoct_QueryMinDataMemory(uint32_t session, int32_t format, int32_t header_samples, int64_t ascans,
                                             int64_t* memory) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(format, header_samples, ascans), session))
        return *injected;
    return OnSession(session, [&](Instrument& instrument) {
        if (!memory) return AQSIM_ERROR_BAD_ARGUMENT;
        // Checked before the override is looked at, so even a fixed answer set by a test needs an
        // image configuration first.
        if (!instrument.configuration.image_configured) return AQSIM_ERROR_NOT_CONFIGURED;
        // A non-zero override replaces the whole sum, padding included. Otherwise an A-scan length
        // of 1000, 500 A-scans, 16 header samples and no padding give 1000 * 500 + 16 = 500016.
        // `ascans` is the caller's argument, not the configured count, and `format` is only
        // logged.
        const auto& control = instrument.control;
        *memory = control.memory_override != 0
                      ? control.memory_override
                      : instrument.configuration.ascan_length * ascans + header_samples + control.memory_padding;
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 4
AQSIM_API int32_t AqSsoct_AScanStart(uint32_t session) {
    if (auto injected = Instrument::Get().Enter(__func__, "", session)) return *injected;
    return OnSession(session, [](Instrument& instrument) {
        // The flag is set by a successful AqSsoct_ImageConfigure, so that call has to come before
        // the start.
        if (!instrument.configuration.image_configured) return AQSIM_ERROR_NOT_CONFIGURED;
        instrument.StartAcquisition();
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 5
AQSIM_API int32_t AqSsoct_FetchImageInt16(uint32_t session, const char* channel, int64_t ascans, int64_t capacity,
                                          int16_t* destination, int64_t* samples_written, int32_t* format,
                                          int32_t* sample_bytes, int32_t* ascan_length, int32_t* report,
                                          int64_t* ascans_fetched, int64_t* time_ns) {
    Instrument& instrument = Instrument::Get();
    if (auto injected = instrument.Enter(__func__, Arguments(channel, ascans, capacity), session)) return *injected;
    // All seven outputs are required, and they are checked before an image is taken, so a call
    // with a missing output does not use one up.
    if (!samples_written || !format || !sample_bytes || !ascan_length || !report || !ascans_fetched || !time_ns)
        return AQSIM_ERROR_BAD_ARGUMENT;
    // Declared outside the locked block so that it outlives the lock. It carries what Generate
    // needs, which lets the samples be written while other threads use the instrument.
    FetchPlan plan;
    {
        // A unique_lock rather than a lock_guard, because it is passed to NextImage, which may
        // wait for an image that is about due.
        std::unique_lock lock(instrument.mutex);
        if (!instrument.Valid(session)) return AQSIM_ERROR_INVALID_SESSION;
        // The channel is only checked, not passed on to NextImage, so fetches on "Channel1" and
        // "Channel2" draw from the same run of images.
        if (ChannelIndex(channel) < 0) return AQSIM_ERROR_BAD_ARGUMENT;
        // Recorded before an image is asked for, so AqSim_LastFetchCapacity also reflects fetches
        // that end without data. A call refused for its session or channel leaves the old value.
        instrument.last_fetch_capacity = capacity;
        std::optional<FetchPlan> next = instrument.NextImage(lock);
        if (!next) {
            *ascans_fetched = 0;
            // Of the outputs, only the A-scan count has been written at this point. The others and
            // `destination` keep what the caller had in them.
            return AQSIM_ERROR_NO_DATA;
        }
        // The reported length and A-scan count in the plan are separate values that a test can
        // make differ from what is delivered, so the outputs below need not agree with the number
        // of samples written.
        plan = *next;
    }
    *samples_written = Instrument::Generate(plan, destination, capacity);
    *format = plan.format;
    *sample_bytes = 2;
    *ascan_length = plan.reported_ascan_length;
    *report = static_cast<int32_t>(plan.overruns);
    *ascans_fetched = plan.reported_ascans;
    *time_ns = zolvo::sim::aqssoct::Clock::now().time_since_epoch().count();
    return AQSIM_SUCCESS;
}
#endif

#if AQSIM_OMITTED_ENTRY != 6
AQSIM_API int32_t AqSsoct_AScanAbort(uint32_t session) {
    if (auto injected = Instrument::Get().Enter(__func__, "", session)) return *injected;
    return OnSession(session, [](Instrument& instrument) {
        // Nothing here asks whether an acquisition is running, so an abort without a start also
        // returns success.
        instrument.StopAcquisition();
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 7
AQSIM_API int32_t AqSsoct_close(uint32_t session) {
    if (auto injected = Instrument::Get().Enter(__func__, "", session)) return *injected;
    return OnSession(session, [](Instrument& instrument) {
        instrument.StopAcquisition();
        // Clearing this flag is what lets the next AqSsoct_InitWithOptions past its busy check.
        // The acquisition is stopped first, so none is left running without a session.
        instrument.open = false;
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 8
AQSIM_API int32_t AqSsoct_ConfigureChannel(uint32_t session, const char* channel, double range, double offset) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(channel, range, offset), session)) return *injected;
    return OnSession(session, [&](Instrument& instrument) {
        const int index = ChannelIndex(channel);
        if (index < 0) return AQSIM_ERROR_BAD_ARGUMENT;
        // Range and offset are stored as given, with no limits applied. The index is 0 for
        // "Channel1" and 1 for "Channel2".
        instrument.configuration.channel_range[index] = range;
        instrument.configuration.channel_offset[index] = offset;
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 9
AQSIM_API int32_t AqSsoct_SetAttributeViInt32(uint32_t session, const char* repcap, int32_t attribute, int32_t value) {
    // The temporary string from Repcap lives until Enter has returned, so the pointer taken from
    // it stays valid throughout the call.
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(Repcap(repcap).c_str(), attribute, value), session))
        return *injected;
    return OnSession(session, [&](Instrument& instrument) {
        // Unknown ids are refused, so a mistyped id in the library shows up as a failure.
        if (!IsInt32Attribute(attribute)) return AQSIM_ERROR_BAD_ARGUMENT;
        // The key is the pair of repcap and id, so one attribute can hold a different value for
        // each channel, and setting it again replaces the old value. Values are kept as text
        // because the integer, Boolean and string setters share this map: 5 is stored as "5".
        instrument.configuration.attributes[{Repcap(repcap), attribute}] = std::to_string(value);
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 10
AQSIM_API int32_t AqSsoct_SetAttributeViReal64(uint32_t session, const char* repcap, int32_t attribute,
                                               double value) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(Repcap(repcap).c_str(), attribute, value), session))
        return *injected;
    // The simulated instrument has no real-valued attribute.
    return OnSession(session, [](Instrument&) { return AQSIM_ERROR_BAD_ARGUMENT; });
}
#endif

#if AQSIM_OMITTED_ENTRY != 11
AQSIM_API int32_t AqSsoct_ImageConfigure(uint32_t session, int32_t format, int64_t ascan_length, int32_t ascans,
                                         int32_t option, int32_t a, int32_t b, int32_t c, int32_t d) {
    if (auto injected =
            Instrument::Get().Enter(__func__, Arguments(format, ascan_length, ascans, option, a, b, c, d), session))
        return *injected;
    return OnSession(session, [&](Instrument& instrument) {
        // Everything is checked before the first field is written, so a refused call leaves the
        // previous configuration whole. The arguments `a` to `d` are not stored and show up only
        // in the log.
        if ((format != 0 && format != 6 && format != 8) || ascan_length <= 0 || ascans <= 0)
            return AQSIM_ERROR_BAD_ARGUMENT;
        auto& configuration = instrument.configuration;
        configuration.image_configured = true;
        configuration.format = format;
        configuration.ascan_length = ascan_length;
        configuration.ascans = ascans;
        configuration.option = option;
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 12
AQSIM_API int32_t AqSsoct_SetAttributeViString(uint32_t session, const char* repcap, int32_t attribute,
                                               const char* value) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(Repcap(repcap).c_str(), attribute, value), session))
        return *injected;
    return OnSession(session, [&](Instrument& instrument) {
        // The repcap must be exactly "ControlIO1", "ControlIO2" or "ControlIO3". A null value is
        // refused, while an empty string is accepted and stored.
        if (attribute != kAttributeControlIo || !IsControlIo(Repcap(repcap)) || !value) return AQSIM_ERROR_BAD_ARGUMENT;
        instrument.configuration.attributes[{Repcap(repcap), attribute}] = value;
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 13
AQSIM_API int32_t AqSsoct_AScanConfigure(uint32_t session, int32_t ascan_config, int32_t mode, uint16_t first_flag,
                                         uint16_t second_flag) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(ascan_config, mode, first_flag, second_flag), session))
        return *injected;
    // Any arguments are accepted and none are kept. A test can see them only in the call log.
    return OnSession(session, [](Instrument&) { return AQSIM_SUCCESS; });
}
#endif

#if AQSIM_OMITTED_ENTRY != 14
AQSIM_API int32_t AqSsoct_AScanConfigureTrigger(uint32_t session, double level, int32_t first, int32_t second) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(level, first, second), session)) return *injected;
    // As with AqSsoct_AScanConfigure, only the session is checked. The trigger values change
    // nothing about when images arrive.
    return OnSession(session, [](Instrument&) { return AQSIM_SUCCESS; });
}
#endif

#if AQSIM_OMITTED_ENTRY != 15
AQSIM_API int32_t AqSsoct_SetAttributeViBoolean(uint32_t session, const char* repcap, int32_t attribute,
                                                uint16_t value) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(Repcap(repcap).c_str(), attribute, value), session))
        return *injected;
    return OnSession(session, [&](Instrument& instrument) {
        // The driver's Boolean is a 16-bit integer, so values above 1 can arrive and are refused.
        // The map therefore holds just "0" or "1" for this attribute.
        if (attribute != kAttributeInvert || value > 1) return AQSIM_ERROR_BAD_ARGUMENT;
        instrument.configuration.attributes[{Repcap(repcap), attribute}] = std::to_string(value);
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 16
AQSIM_API int32_t AqSsoct_GetAttributeViBoolean(uint32_t session, const char* repcap, int32_t attribute,
                                                uint16_t* value) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(Repcap(repcap).c_str(), attribute), session))
        return *injected;
    return OnSession(session, [&](Instrument& instrument) {
        // Only the calibration flag can be read back. The invert attribute can be set by the
        // function above but is refused here.
        if (!value || attribute != kAttributeCalibrationRequired) return AQSIM_ERROR_BAD_ARGUMENT;
        *value = instrument.calibration_required ? 1 : 0;
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 17
AQSIM_API int32_t AqSsoct_ProcessingLoadFftWindow(uint32_t session, int32_t index, int32_t count,
                                                  const int16_t* values) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(index, count), session)) return *injected;
    return OnSession(session, [&](Instrument& instrument) {
        // Checked before the stored window is touched, so a refused load keeps the earlier one. An
        // odd count such as 1023 is refused, 1024 is accepted.
        if ((index != 0 && index != 1) || count <= 0 || count % 2 != 0 || !values) return AQSIM_ERROR_BAD_ARGUMENT;
        // Copies the values, so the caller may free its array after the call. A second load of the
        // same index replaces the whole window, even when the new one is shorter.
        instrument.configuration.fft_window[index].emplace(values, values + count);
        return AQSIM_SUCCESS;
    });
}
#endif

#if AQSIM_OMITTED_ENTRY != 18
AQSIM_API int32_t AqSsoct_error_message(uint32_t session, int32_t status, char text[256]) {
    Instrument& instrument = Instrument::Get();
    // The session goes to Enter but is not checked afterwards, so a caller can also get the text
    // for a failed open, when it has no valid session.
    if (auto injected = instrument.Enter(__func__, Arguments(status), session)) return *injected;
    const char* message = TextOf(status);
    if (!message || !text) return AQSIM_ERROR_WITHOUT_TEXT;
    bool unterminated = false;
    {
        // The flag is copied under the lock because a test may change it from another thread. The
        // text itself is written after the lock is released.
        std::lock_guard lock(instrument.mutex);
        unterminated = instrument.control.unterminated_error_text;
    }
    if (!unterminated) {
        std::snprintf(text, 256, "%s", message);
        return AQSIM_SUCCESS;
    }
    // Every byte used and none of them a terminator.
    const size_t length = std::strlen(message);
    // Repeats the message until the buffer is full. "Bad argument." has 13 characters, so it goes
    // in 19 times (247 bytes), followed by its first 9. A caller that looks for a terminator
    // without a limit would read past the buffer.
    for (size_t i = 0; i < 256; ++i) text[i] = message[i % length];
    return AQSIM_SUCCESS;
}
#endif

#if AQSIM_OMITTED_ENTRY != 19
AQSIM_API int32_t AqSsoct_SendCScanSoftwareTrigger(uint32_t session) {
    if (auto injected = Instrument::Get().Enter(__func__, "", session)) return *injected;
    // The trigger makes no image ready. Images come from the free-running rate or from
    // AqSim_MakeImagesReady.
    return OnSession(session, [](Instrument&) { return AQSIM_SUCCESS; });
}
#endif

#if AQSIM_OMITTED_ENTRY != 20
AQSIM_API int32_t AqSsoct_GetAttributeViSession(uint32_t session, const char* repcap, int32_t attribute,
                                                uint32_t* value) {
    if (auto injected = Instrument::Get().Enter(__func__, Arguments(Repcap(repcap).c_str(), attribute), session))
        return *injected;
    // Whatever the attribute id or repcap, the answer is the number of the open session. Both are
    // only logged.
    return OnSession(session, [&](Instrument& instrument) {
        if (!value) return AQSIM_ERROR_BAD_ARGUMENT;
        *value = instrument.session;
        return AQSIM_SUCCESS;
    });
}
#endif

}  // extern "C"
