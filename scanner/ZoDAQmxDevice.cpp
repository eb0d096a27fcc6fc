/*
 * Provides what the capability classes share: the reset at construction, the timed board lock and
 * access to the DAQmx functions. It also gives each operation a default that refuses, so a board
 * supports exactly what its capabilities override. An operation calls LockForOperation first and
 * keeps the returned lock until it ends.
 */
#include "scanner/ZoDAQmxDevice.h"

#include <cmath>

#include "core/ZoErrorMessage.h"
#include "scanner/ScannerController.h"

namespace zolvo {

namespace {

constexpr int kResetAttempts = 10;

[[noreturn]] void NotSupported() { throw ZOception::capability_not_supported(); }

}  // namespace

std::unique_lock<std::timed_mutex> LockScannerMutex(std::timed_mutex& mutex) {
    std::unique_lock lock(mutex, std::defer_lock);
    // The lock object owns the mutex only if the try succeeds, and returning it hands that
    // ownership to the caller.
    if (!lock.try_lock_for(kScannerLockTimeout)) throw MUTEX_TIMEOUT;
    return lock;
}

void RequireFiniteValue(double value, const char* what) {
    if (!std::isfinite(value)) throw ZOception::invalid_arguments(std::string(what) + " is not a finite number");
}

ZoDAQmxDevice::ZoDAQmxDevice(const ScannerController& owner, const DeviceInfo& info)
    : controller(&owner), product_type(info.product_type), device_name(info.device_name),
      serial_number(info.serial_number) {
    // Reset uses the controller and the device name, so it runs after the initialisers. A failure
    // throws, and no board object comes into being.
    Reset();
}

ZoDAQmxDevice::~ZoDAQmxDevice() = default;

// Any status other than 0 counts as a failed try. Ten tries have nine waits between them, as the
// last failure throws at once.
void ZoDAQmxDevice::Reset() const {
    for (int attempt = 1;; ++attempt) {
        if (Api().DAQmxResetDevice(device_name.c_str()) == 0) return;
        if (attempt == kResetAttempts) throw DEVICE_RESET_FAILED;
        // The wait ends early when the controller stops, so that a board that never answers
        // cannot hold up its shutdown.
        if (!controller->SleepUnlessStopping(std::chrono::steady_clock::now() + controller->Timing().reset_retry)) {
            throw DEVICE_RESET_FAILED;
        }
    }
}

std::unique_lock<std::timed_mutex> ZoDAQmxDevice::LockForOperation() const {
    std::unique_lock lock = LockScannerMutex(in_use_mutex);
    // Tested after the lock is held, so a removal during the wait for it is noticed. MarkRemoved
    // does not take the lock, so an operation already past this test carries on.
    if (removed.load()) throw DEVICE_NOT_FOUND;
    return lock;
}

const DAQmxApi& ZoDAQmxDevice::Api() const { return controller->Api(); }

void ZoDAQmxDevice::SetupPattern(const ScanPattern*, int32_t, ScanWaveforms*) { NotSupported(); }
void ZoDAQmxDevice::MoveToRasterStart() { NotSupported(); }
void ZoDAQmxDevice::SetStaticPosition(double, double) { NotSupported(); }
void ZoDAQmxDevice::ArmBurst() { NotSupported(); }
void ZoDAQmxDevice::LoadUserWaveforms(const ScanWaveforms*) { NotSupported(); }
void ZoDAQmxDevice::ConfigureAndStart(int32_t, bool) { NotSupported(); }
void ZoDAQmxDevice::StartBurstRaster() { NotSupported(); }
void ZoDAQmxDevice::SetClockMode(int32_t) { NotSupported(); }
void ZoDAQmxDevice::SetVoltageSafeguard(double) { NotSupported(); }
void ZoDAQmxDevice::WaitUntilDone(double) { NotSupported(); }
void ZoDAQmxDevice::SetDigitalOut(bool) { NotSupported(); }
void ZoDAQmxDevice::SetSquareWaveFrequency(double) { NotSupported(); }
void ZoDAQmxDevice::SetDCOutput(double) { NotSupported(); }
void ZoDAQmxDevice::SetDCOutputMax(double) { NotSupported(); }
void ZoDAQmxDevice::SetDCOutputMin(double) { NotSupported(); }

}  // namespace zolvo
