#pragma once
// The input of the request-exports fuzz target: calls a host makes with records of its own on a
// session that holds images. The target reads it (RequestExportsFuzzer.cpp); the seed writer
// writes it. A program is a sequence of calls: a byte naming the call (modulo the call count)
// and its record, byte for byte as the structs below lie (little-endian, no padding). A program
// cut short ends there.

#include <cstdint>

#include "ZolvoImagingLib.h"
#include "tests/fuzz/ProgramWriter.h"

namespace zolvo::fuzz::exports {

enum Call : uint8_t {
    kRequestImage,    // zoRequestImage or zoRequestImageAdv
    kRequestCutPlane,  // zoRequestCutPlane
    kExport,           // zoExportImagesAdv, zoExportImagesAsync or zoExportImages
    kLoadTable,        // zoLoad16to8LUT
    kDescribe,         // the image and frame information calls and a frame request
    kCallCount,
};

#pragma pack(push, 1)

struct RequestImageCall {
    uint32_t number;  // 0 newest; as int32 for the Adv call (negative newest)
    int16_t slack;    // host buffer bytes beyond (or, negative, short of) the image's data_bytes
    uint8_t adv;      // bit 0: zoRequestImageAdv
    RequestPrefs prefs;
};

struct RequestCutPlaneCall {
    int32_t index;
    int32_t plane;
    int16_t slack;  // host buffer bytes beyond the plane's size, as an ample request gave it
    RequestPrefs prefs;
};

// How an export runs, modulo 4.
inline constexpr uint8_t kExportAdv = 0, kExportAsync = 1, kExportSimple = 2, kExportSimpleInBackground = 3;

struct ExportCall {
    uint8_t how;
    int32_t format;
    int32_t first;
    int32_t last;
    RequestPrefs prefs;
    ExportParams params;
};

struct LoadTableCall {
    int32_t table;
    uint8_t seed;  // entry i is (i >> 8) + seed
};

struct DescribeCall {
    int32_t number;  // image and frame number
    int16_t slack;   // host buffer bytes beyond the frame's data_bytes
};

#pragma pack(pop)

using ProgramWriter = fuzz::ProgramWriter<Call>;

}  // namespace zolvo::fuzz::exports
