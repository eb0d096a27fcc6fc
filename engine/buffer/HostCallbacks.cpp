#include "engine/buffer/HostCallbacks.h"

#include "engine/buffer/ImageBuffer.h"

namespace zolvo {
namespace {

// The tasks are posted to image buffers only. A static cast: it reads no type information,
// which the derived constructor may still be writing when the first task runs.
ImageBuffer& BufferOf(TaskContext& context) { return static_cast<ImageBuffer&>(context.owner); }

}  // namespace

void ExecuteImagingCallbackTask::Execute(TaskContext& context) {
    const auto callback = BufferOf(context).daq_callback.Get();
    if (callback.function != nullptr) callback.function(event, callback.user);
}

void ExecuteNewImageCallbackTask::Execute(TaskContext& context) {
    ImageBuffer& buffer = BufferOf(context);
    const auto callback = buffer.new_image_callback.Get();
    if (callback.function == nullptr) return;
    info.callbacks_pending = buffer.callbacks_pending.load(std::memory_order_relaxed);
    callback.function(info, callback.user);
}

void ExecuteExportingCallbackTask::Execute(TaskContext& context) {
    const auto callback = BufferOf(context).export_callback.Get();
    if (callback.function != nullptr) callback.function(image_number, callback.user);
}

}  // namespace zolvo
