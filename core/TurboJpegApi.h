#pragma once
// The TurboJPEG entry points, resolved by name from the library loaded at run time. The
// header is used for types and constants only; the library is never linked.

#include <turbojpeg.h>

#include <string>

#include "core/LibraryHandle.h"

namespace zolvo {

struct TurboJpegApi {
    // Loads `library_name` (normally "turbojpeg.dll") and resolves the nine entry points in
    // a fixed order: -5050 when it cannot be loaded, -5051 with the first missing name.
    explicit TurboJpegApi(const std::string& library_name);

    LibraryHandle library;  // first: released after everything that calls through it
    decltype(&::tjInitDecompress) tjInitDecompress = nullptr;
    decltype(&::tjInitCompress) tjInitCompress = nullptr;
    decltype(&::tjDecompress2) tjDecompress2 = nullptr;
    decltype(&::tjCompress2) tjCompress2 = nullptr;
    decltype(&::tjDecompressHeader3) tjDecompressHeader3 = nullptr;
    decltype(&::tjDestroy) tjDestroy = nullptr;
    decltype(&::tjGetErrorStr2) tjGetErrorStr2 = nullptr;
    decltype(&::tjSaveImage) tjSaveImage = nullptr;
    decltype(&::tjFree) tjFree = nullptr;
};

}  // namespace zolvo
