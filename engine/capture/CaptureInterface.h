#pragma once
// A session's source of live data: at most one per session, created and destroyed by the
// session on the host's thread. Each implementation starts its capture threads in its
// constructor and stops them and releases its hardware and library in its destructor.

#include <string>

#include "engine/capture/CaptureDevice.h"

namespace zolvo {

class ImageBuffer;
class ZoLogger;

class CaptureInterface {
public:
    // Neither pointer is owned.
    CaptureInterface(ImageBuffer* buffer, ZoLogger* session) : session(session), buffer(buffer) {}
    virtual ~CaptureInterface();
    CaptureInterface(const CaptureInterface&) = delete;
    CaptureInterface& operator=(const CaptureInterface&) = delete;

    // The device the interface embeds; it lives as long as the interface.
    virtual CaptureDevice& GetDevice() = 0;
    // Where the data come from, for the session's status text.
    virtual const std::string& GetDescription() const = 0;

protected:
    ZoLogger* const session;
    ImageBuffer* const buffer;
};

}  // namespace zolvo
