// File exports: the session's buffer written to and read from its save file.

#include <filesystem>
#include <string>

#include "ZolvoImagingLib.h"
#include "engine/api/BufferCall.h"
#include "engine/api/SessionCall.h"
#include "engine/buffer/ImageBuffer.h"

namespace zolvo {
namespace {

// The checks both exports make before the buffer's operation runs; then count := 0. The
// operation takes the read lock itself (a load waits for the packet thread while holding it).
template <class Operation>
ZoErr FileCall(SessionHandle handle, const char* path, int32_t* count, Operation&& operation) noexcept {
    return GuardedSessionCall(handle, [&](ZoLogger& session) {
        ImageBuffer& buffer = session.GetImageBuffer();
        RequireOutputs({{path, "path"}, {count, "count"}});
        if (buffer.IsLiveCapture()) throw NOT_ALLOWED_DURING_CAPTURE;
        *count = 0;
        // The name's bytes as the file system takes them.
        operation(buffer, std::filesystem::path(std::string(path)));
    });
}

}  // namespace
}  // namespace zolvo

extern "C" {

ZO_API ZoErr zoSaveFile(SessionHandle handle, const char* path, uint8_t full_buffer, int32_t* count) {
    return zolvo::FileCall(handle, path, count, [&](zolvo::ImageBuffer& buffer, const std::filesystem::path& file) {
        buffer.SaveBufferToFile(file, full_buffer != 0, count);
    });
}

ZO_API ZoErr zoLoadFile(SessionHandle handle, const char* path, int32_t* count) {
    return zolvo::FileCall(handle, path, count, [&](zolvo::ImageBuffer& buffer, const std::filesystem::path& file) {
        buffer.LoadBufferFromFile(file, *count);
    });
}

}  // extern "C"
