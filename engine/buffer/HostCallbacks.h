#pragma once
// The host callbacks an image buffer delivers, and the tasks that carry each delivery to
// the buffer's callback thread. A slot is read when its task runs, not when it was posted,
// so unregistering also drops deliveries still queued.
//
// A registration is one function with its user data (CallbackSlot), stored and read as a unit.
//
// The tasks are posted only to an ImageBuffer's callback queue; each Execute receives that
// buffer as its owner.

#include <cstddef>
#include <cstdint>

#include "ZolvoImagingLib.h"
#include "core/ZoTask.h"
#include "engine/buffer/CallbackSlot.h"

namespace zolvo {

static_assert(sizeof(NewImageInfo) == 24 && offsetof(NewImageInfo, image_number) == 8 &&
              offsetof(NewImageInfo, data_bytes) == 12 && offsetof(NewImageInfo, callbacks_pending) == 16);
static_assert(sizeof(ImageSpan) == 16 && offsetof(ImageSpan, bytes) == 8);

// Calls the DAQ callback registered when the task runs with the event.
class ExecuteImagingCallbackTask final : public ZoTask {
public:
    explicit ExecuteImagingCallbackTask(uint32_t event) : event(event) {}
    void Execute(TaskContext& context) override;

private:
    uint32_t event;
};

// Calls the new-image callback registered when the task runs, with the record and the
// buffer's count of callbacks still waiting behind this one.
class ExecuteNewImageCallbackTask final : public ZoTask {
public:
    explicit ExecuteNewImageCallbackTask(NewImageInfo info) : info(info) {}
    void Execute(TaskContext& context) override;

private:
    NewImageInfo info;
};

// Calls the export callback registered when the task runs with the image number (or a
// failure's status code in its place).
class ExecuteExportingCallbackTask final : public ZoTask {
public:
    explicit ExecuteExportingCallbackTask(uint32_t image_number) : image_number(image_number) {}
    void Execute(TaskContext& context) override;

private:
    uint32_t image_number;
};

// Ends the callback thread; posted at the front, so tasks still queued are dropped unrun.
class ExitCallbackThreadTask final : public ExitThreadTask {};

}  // namespace zolvo
