#pragma once
// One NI USB board found by the scanner's watcher. A board class is made of capability
// classes over this one virtual base: each capability owns its DAQmx tasks and overrides
// some of the operations; the others refuse with CAPABILITY_NOT_SUPPORTED (empty detail).
//
// Threads: host threads run the operations (zoScanCmd); the watcher builds a board and drops
// it when it is pulled out. Boards are shared-owned, so a command that holds one keeps it
// alive after its removal; every operation takes the board's in-use lock with a 250 ms try
// (MUTEX_TIMEOUT, never waiting longer) and refuses a removed board with DEVICE_NOT_FOUND.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "ZolvoImagingLib.h"
#include "scanner/DAQmxApi.h"

namespace zolvo {

class ScannerController;

inline constexpr std::chrono::milliseconds kScannerLockTimeout{250};

// Takes a scanner lock (the device list's or a board's) with the 250 ms try.
std::unique_lock<std::timed_mutex> LockScannerMutex(std::timed_mutex& mutex);

// What one poll learns of a board.
struct DeviceInfo {
    std::string product_type;  // as DAQmx reports it, such as "USB-6211"
    std::string device_name;   // one entry of the system's device list
    uint32_t serial_number = 0;
};

class ZoDAQmxDevice {
public:
    virtual ~ZoDAQmxDevice();
    ZoDAQmxDevice(const ZoDAQmxDevice&) = delete;
    ZoDAQmxDevice& operator=(const ZoDAQmxDevice&) = delete;

    // Galvo output. `out`, when not null, receives the counts and views of the waveforms in force.
    virtual void SetupPattern(const ScanPattern* pattern, int32_t type, ScanWaveforms* out);
    virtual void MoveToRasterStart();
    virtual void SetStaticPosition(double x_volts, double y_volts);
    virtual void ArmBurst();
    virtual void LoadUserWaveforms(const ScanWaveforms* waveforms);
    virtual void ConfigureAndStart(int32_t type, bool continuous);  // type 0 line, 1 raster
    virtual void StartBurstRaster();
    virtual void SetClockMode(int32_t mode);  // 0 external clock, 1 internal timebase
    virtual void SetVoltageSafeguard(double volts);
    virtual void WaitUntilDone(double seconds);
    // The other outputs.
    virtual void SetDigitalOut(bool on);
    virtual void SetSquareWaveFrequency(double hertz);
    virtual void SetDCOutput(double volts);
    virtual void SetDCOutputMax(double volts);
    virtual void SetDCOutputMin(double volts);

    bool Supported() const { return supported; }
    const std::string& ProductType() const { return product_type; }
    const std::string& DeviceName() const { return device_name; }
    uint32_t SerialNumber() const { return serial_number; }

    // The watcher found the board gone: operations from now on refuse it.
    void MarkRemoved() { removed.store(true); }

protected:
    // Resets the board (up to ten tries, 2 s apart; DEVICE_RESET_FAILED), before any
    // capability is built. Only the board classes call it: they initialise the virtual base.
    ZoDAQmxDevice(const ScannerController& controller, const DeviceInfo& info);
    // For the capabilities' own initialisers of the virtual base, which never run.
    ZoDAQmxDevice() = default;

    // The in-use lock, held for one operation.
    std::unique_lock<std::timed_mutex> LockForOperation() const;
    const DAQmxApi& Api() const;

    bool supported = false;
    const ScannerController* controller = nullptr;
    std::string product_type;
    std::string device_name;
    uint32_t serial_number = 0;

private:
    void Reset() const;

    mutable std::timed_mutex in_use_mutex;
    std::atomic<bool> removed{false};
};

// A refusal of a value that is not a finite number: INVALID_ARGUMENTS naming it.
void RequireFiniteValue(double value, const char* what);

}  // namespace zolvo
