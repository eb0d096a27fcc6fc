/*
 * Finds the read lock of whichever buffer type a session has, and checks the host's output
 * pointers.
 */
#include "engine/api/BufferCall.h"

#include <string>

#include "auxdaq/AqImageBuffer.h"

namespace zolvo {

std::shared_lock<std::shared_mutex> ReadLockOf(ImageBuffer& buffer) {
    if (auto* daq = dynamic_cast<ZoImageBuffer*>(&buffer)) return daq->ReadLock();
    if (auto* aux = dynamic_cast<AqImageBuffer*>(&buffer)) return aux->ReadLock();
    // An empty lock owns no mutex, so its destructor releases nothing.
    return {};
}

void RequireOutputs(std::initializer_list<NamedOutput> outputs) {
    for (const NamedOutput& output : outputs)
        if (output.pointer == nullptr)
            throw ZOception::invalid_arguments(std::string(output.name) + " is a null pointer");
}

}  // namespace zolvo
