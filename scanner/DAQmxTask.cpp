/*
 * Creates, moves and ends one DAQmx task handle, where a null handle means nothing is owned, so a
 * moved-from object is destroyed without a DAQmx call.
 */
#include "scanner/DAQmxTask.h"

#include <utility>

namespace zolvo {

DAQmxTask::DAQmxTask(const DAQmxApi& api, ZoErr code, DAQmxFailure form) : api(&api) {
    TaskHandle created = nullptr;
    api.Check(api.DAQmxCreateTask("", &created), code, form);
    // Stored only once the status has passed; a constructor that throws runs no destructor.
    handle = created;
}

DAQmxTask::~DAQmxTask() { Release(); }

DAQmxTask::DAQmxTask(DAQmxTask&& other) noexcept
    : api(other.api), handle(std::exchange(other.handle, nullptr)) {}

DAQmxTask& DAQmxTask::operator=(DAQmxTask&& other) noexcept {
    if (this != &other) {
        Release();
        api = other.api;
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

void DAQmxTask::Release() noexcept {
    if (!handle) return;
    api->DAQmxStopTask(handle);
    api->DAQmxClearTask(handle);
    handle = nullptr;
}

}  // namespace zolvo
