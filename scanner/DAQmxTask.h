#pragma once
// A DAQmx task owned by a board capability. Destroying it stops and clears the task, so that
// a board that is removed, or whose controller is destroyed, leaves no generation running
// that nothing can control any more (statuses are ignored then: the board may be gone).

#include "scanner/DAQmxApi.h"

namespace zolvo {

class DAQmxTask {
public:
    DAQmxTask() = default;
    // DAQmxCreateTask("", ...); a failure raises `code` in the given form.
    DAQmxTask(const DAQmxApi& api, ZoErr code, DAQmxFailure form);
    ~DAQmxTask();
    DAQmxTask(DAQmxTask&& other) noexcept;
    DAQmxTask& operator=(DAQmxTask&& other) noexcept;
    DAQmxTask(const DAQmxTask&) = delete;
    DAQmxTask& operator=(const DAQmxTask&) = delete;

    TaskHandle get() const { return handle; }

private:
    void Release() noexcept;

    const DAQmxApi* api = nullptr;
    TaskHandle handle = nullptr;
};

}  // namespace zolvo
