#pragma once
// The VISA library through which the auxiliary digitizer is found: bound on the first resource
// search, not when the capture interface is made, and released with its owner. Only the
// digitizer's worker thread uses it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/LibraryHandle.h"

namespace zolvo {

namespace visa {

using Object = uint32_t;
using Status = int32_t;  // negative: failure

using OpenDefaultRM = Status(Object* manager);
using FindRsrc = Status(Object manager, const char* expression, Object* list, uint32_t* count, char description[256]);
using FindNext = Status(Object list, char description[256]);
using Close = Status(Object object);

inline constexpr const char* kLibraryName = "AqLio_64.dll";
inline constexpr const char* kDigitizerExpression = "PXI?*::INSTR";

}  // namespace visa

struct VisaApi {
    visa::OpenDefaultRM* viOpenDefaultRM = nullptr;
    visa::FindRsrc* viFindRsrc = nullptr;
    visa::FindNext* viFindNext = nullptr;
    visa::Close* viClose = nullptr;
};

class VisaLibrary {
public:
    // `name` goes through the library-name table (or is an absolute path).
    explicit VisaLibrary(std::string name = visa::kLibraryName) : name(std::move(name)) {}

    // Loads and resolves on the first call; AUX_DAQ_LIBRARY_NOT_FOUND with the library's name
    // when it is missing or lacks an entry point (a later call tries again).
    const VisaApi& Bind();

private:
    std::string name;
    std::optional<LibraryHandle> library;
    VisaApi api;
};

// The VISA resource search: the last instrument matching "PXI?*::INSTR" into `resource`
// (empty when none matches). Returns 0, or AUX_DAQ_LIBRARY_NOT_FOUND when VISA cannot be had.
int32_t FindVisaResource(VisaLibrary& visa, std::string& resource);

}  // namespace zolvo
