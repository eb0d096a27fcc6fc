#include "auxdaq/VisaLibrary.h"

#include <array>

#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

constexpr size_t kDescriptionBytes = 256;

// A VISA that leaves its buffer unterminated must not make the copy read past it.
std::string DescriptionOf(std::array<char, kDescriptionBytes>& buffer) {
    buffer.back() = '\0';
    return buffer.data();
}

}  // namespace

const VisaApi& VisaLibrary::Bind() {
    if (library) return api;
    LibraryHandle handle(name, AUX_DAQ_LIBRARY_NOT_FOUND, AUX_DAQ_LIBRARY_NOT_FOUND);
    VisaApi bound;
    handle.Resolve(bound.viOpenDefaultRM, "viOpenDefaultRM");
    handle.Resolve(bound.viFindRsrc, "viFindRsrc");
    handle.Resolve(bound.viFindNext, "viFindNext");
    handle.Resolve(bound.viClose, "viClose");
    library.emplace(std::move(handle));
    api = bound;
    return api;
}

int32_t FindVisaResource(VisaLibrary& visa, std::string& resource) {
    resource.clear();
    const VisaApi* api = nullptr;
    try {
        api = &visa.Bind();
    } catch (const ZoErrorMessage&) {
        return AUX_DAQ_LIBRARY_NOT_FOUND;
    }
    visa::Object manager = 0;
    if (api->viOpenDefaultRM(&manager) < 0) return NO_ERROR;  // nothing found: opening the session fails
    std::array<char, kDescriptionBytes> description{};
    visa::Object list = 0;
    uint32_t count = 0;
    if (api->viFindRsrc(manager, visa::kDigitizerExpression, &list, &count, description.data()) >= 0 && count > 0) {
        // The name is taken after every successful call: a failing viFindNext may leave
        // anything in the buffer. The last instrument found is the one used. A list gives
        // `count` names, so a VISA that never reports the end cannot keep the search going.
        resource = DescriptionOf(description);
        for (uint32_t i = 0; i < count && api->viFindNext(list, description.data()) >= 0; ++i)
            resource = DescriptionOf(description);
        api->viClose(list);
    }
    api->viClose(manager);
    return NO_ERROR;
}

}  // namespace zolvo
