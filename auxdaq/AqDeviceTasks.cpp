/*
 * Carries queued calls onto the worker: each Execute recovers the worker's context and calls the
 * matching operation. The three tasks that alter acquisition settings copy the current ones,
 * change their own fields and apply the whole set, which interrupts running imaging.
 */
#include "auxdaq/AqDeviceTasks.h"

#include "auxdaq/AqDeviceTaskThread.h"

namespace zolvo {
namespace {

// The tasks are posted only to the digitizer worker, which hands them its own context.
AqTaskContext& Worker(TaskContext& context) { return static_cast<AqTaskContext&>(context); }

}  // namespace

void ImagingControlTask::Execute(TaskContext& context) {
    AqTaskContext& ctx = Worker(context);
    // Loses nothing for tasks from AqDaqDevice, which takes the mode as int16.
    ctx.worker.ImagingControl(ctx, static_cast<int16_t>(mode));
}

void ChangeDataModeTask::Execute(TaskContext& context) {
    AqTaskContext& ctx = Worker(context);
    // Read when the task runs, not when it was queued, so changes applied by earlier tasks are
    // kept.
    AcquisitionSettings next = ctx.worker.Settings();
    next.pipeline_mode = pipeline_mode;
    next.channel = channel;
    ctx.worker.ConfigureAcquisition(ctx, next);
}

void WriteWindowFunctionTask::Execute(TaskContext& context) {
    AqTaskContext& ctx = Worker(context);
    ctx.worker.WriteWindowFunction(ctx, which, first, second);
}

void ConfigTrigDelaysTask::Execute(TaskContext& context) {
    AqTaskContext& ctx = Worker(context);
    ctx.worker.ConfigTrigDelays(ctx, a, b, c, d);
}

void SelectTriggerEdgeTask::Execute(TaskContext& context) {
    AqTaskContext& ctx = Worker(context);
    AcquisitionSettings next = ctx.worker.Settings();
    // Values other than 1 and 2 clear both trigger flags.
    next.trigger_edge = edge;
    ctx.worker.ConfigureAcquisition(ctx, next);
}

void SetImageWidthTask::Execute(TaskContext& context) {
    AqTaskContext& ctx = Worker(context);
    AcquisitionSettings next = ctx.worker.Settings();
    next.image_option = p1;
    next.ascans_per_image = p2;
    next.ascan_config = p3;
    next.ascan_length = p4;
    ctx.worker.ConfigureAcquisition(ctx, next);
}

}  // namespace zolvo
