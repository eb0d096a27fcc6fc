#pragma once
// The one process-wide scanner session: it binds DAQmx at run time, keeps the list of NI USB
// boards connected now and watches for boards being plugged in or pulled out, telling the
// host of each change through the connect notifier.
//
// Threads: the watcher (PollDevices) runs alone on io_thread, a Boost.Asio event loop; its
// first poll runs at once, each next one 2 s after the previous ended. Host threads read the
// list (count, FindDevice, ActiveDevice) and select the active board. Each notification runs
// on a short-lived thread of its own.
// Locks: devices_mutex (taken with a 250 ms try, MUTEX_TIMEOUT) orders the watcher's changes
// against SelectActiveDevice; list_mutex guards the vector itself and is held only to copy or
// change it, so readers never wait behind a poll. Boards are shared-owned: a command keeps
// the board it uses alive after the watcher has dropped it. Nothing is ever waited on without
// a bound except the join of io_thread, whose poll ends within one DAQmx call of Shutdown.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/thread.hpp>

#include "ZolvoImagingLib.h"
#include "core/ZoErrorMessage.h"
#include "scanner/DAQmxApi.h"
#include "scanner/ZoDAQmxDevice.h"

namespace zolvo {

struct ScannerTiming {
    std::chrono::milliseconds poll_period{2000};  // from the end of one poll to the next
    std::chrono::milliseconds reset_retry{2000};  // between the resets of a board that failed one
};

struct ScannerSettings {
    std::string library = "nicaiu.dll";
    ScannerTiming timing;
};

// What a board change runs; empty when nobody listens.
using ConnectNotifier = std::function<void()>;

class ScannerController {
public:
    // Loads DAQmx (-9000, -9001) and starts the watcher; returns before the first poll.
    explicit ScannerController(ScannerSettings settings = {});
    ~ScannerController();
    ScannerController(const ScannerController&) = delete;
    ScannerController& operator=(const ScannerController&) = delete;

    // Stops the watcher: a reset wait under way ends, a poll under way finishes, io_thread is
    // joined; then waits up to 2 s for notifications still running (not for the calling one).
    // Idempotent; the destructor runs it too.
    void Shutdown() noexcept;

    const DAQmxApi& Api() const { return api; }
    const ScannerTiming& Timing() const { return timing; }
    // Sleeps until `until`; false at once when the controller is stopping.
    bool SleepUnlessStopping(std::chrono::steady_clock::time_point until) const;

    uint32_t DeviceCount() const;
    // The board at `index` (0 = active); DEVICE_NOT_FOUND beyond the list.
    std::shared_ptr<ZoDAQmxDevice> FindDevice(uint32_t index) const;
    // The active board, null when none is listed.
    std::shared_ptr<ZoDAQmxDevice> ActiveDevice() const;
    // 0 changes nothing; above 0 swaps that index with the active board; below 0 makes the
    // board with the negated serial number active. DEVICE_NOT_FOUND, MUTEX_TIMEOUT.
    void SelectActiveDevice(int32_t value);

    std::string DAQmxErrorText(int32_t status) const { return api.ErrorText(status); }

    // A null callback turns notification off.
    void SetConnectCallback(ScannerConnectCallback callback, void* user_data);
    void SetConnectNotifier(ConnectNotifier notifier);

    // Why the last poll ended early (code NO_ERROR when it did not). The host is not told;
    // the poll is repeated in full after the period.
    ZoErrorMessage LastPollFailure() const;

    // The names of a device-name list, split at ',' and ' ' (runs count as one).
    static std::vector<std::string> SplitDeviceNames(std::string_view names);

private:
    struct Notifications;

    void PollDevices(const boost::system::error_code& error);
    void Poll();
    std::string ReadDeviceNames() const;
    DeviceInfo QueryDeviceInfo(const std::string& name) const;
    void RemoveMissing(const std::vector<DeviceInfo>& found);
    void AddNew(const std::vector<DeviceInfo>& found);
    bool Listed(uint32_t serial) const;
    void Notify();
    void ArmTimer(std::chrono::steady_clock::duration delay);

    DAQmxApi api;  // first: released after everything that calls through it
    const ScannerTiming timing;
    std::atomic<bool> running{false};
    mutable std::mutex stop_mutex;
    mutable std::condition_variable stop_signal;
    std::once_flag shutdown_once;
    boost::asio::io_context io_context;
    std::unique_ptr<boost::asio::steady_timer> poll_timer;
    boost::thread io_thread;

    std::string device_names;  // watcher only: the text of the last poll that got through
    std::timed_mutex devices_mutex;
    mutable std::mutex list_mutex;
    std::vector<std::shared_ptr<ZoDAQmxDevice>> devices;
    mutable std::mutex failure_mutex;
    ZoErrorMessage last_poll_failure;

    std::mutex notifier_mutex;
    ConnectNotifier notifier;
    std::shared_ptr<Notifications> notifications;
};

}  // namespace zolvo
