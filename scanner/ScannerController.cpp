/*
 * Keeps a list of connected boards in step with what DAQmx reports, and hands those boards to
 * callers on other threads. A timer handler on the event-loop thread reads the device-name text,
 * and when it differs from the last completed poll, queries each named board, drops the missing
 * ones and adds the new ones, starting a notification per change. The front of the list is the
 * active board, so selecting a board only reorders the list. Shutdown must come before the timer
 * and the boards are released, which is why the destructor begins with it.
 */
#include "scanner/ScannerController.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <boost/asio/post.hpp>

#include "scanner/DAQmxBoards.h"

namespace zolvo {

namespace {

constexpr uint32_t kNameBufferSize = 100;
// Upper bound on the size DAQmx may ask for, so that an absurd answer ends the poll instead of
// causing a huge allocation.
constexpr int32_t kLargestNameList = 65536;
constexpr std::chrono::seconds kNotificationWait{2};

// Set on the threads that run notifications, so that a shutdown started from one of them
// does not wait for itself.
thread_local bool on_notification_thread = false;

}  // namespace

// The notifications still running; shared with their threads, which may outlive the controller.
struct ScannerController::Notifications {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;

    void Finished() {
        std::lock_guard lock(mutex);
        --running;
        idle.notify_all();
    }
};

ScannerController::ScannerController(ScannerSettings settings)
    : api(settings.library), timing(settings.timing), notifications(std::make_shared<Notifications>()) {
    // Set before the timer is armed and the thread started: PollDevices returns without polling or
    // re-arming while this is false.
    running.store(true);
    poll_timer = std::make_unique<boost::asio::steady_timer>(io_context);
    // Armed before the thread starts, because io_context.run() returns at once when it has no
    // pending work.
    ArmTimer(std::chrono::steady_clock::duration::zero());
    // Runs until the watcher stops re-arming its timer.
    io_thread = boost::thread([this] {
        try {
            io_context.run();
        } catch (...) {
            // Only re-arming the timer can throw (out of memory): the watcher ends, and says why.
            std::lock_guard lock(failure_mutex);
            last_poll_failure = ZoErrorMessage(UNKNOWN_ERROR, "the device watcher stopped: its timer could not be set");
        }
    });
}

ScannerController::~ScannerController() {
    Shutdown();
    poll_timer.reset();
    // The boards are swapped out under the lock but released after it, so their destructors run
    // without list_mutex held and while `api` still exists.
    std::vector<std::shared_ptr<ZoDAQmxDevice>> boards;
    {
        std::lock_guard lock(list_mutex);
        boards.swap(devices);
    }
    boards.clear();  // their tasks are stopped and cleared
}

void ScannerController::Shutdown() noexcept {
    std::call_once(shutdown_once, [this]() noexcept {
        {
            // The flag changes under stop_mutex so that a sleeper in SleepUnlessStopping cannot
            // test it, find it still true and then miss the notification that follows.
            std::lock_guard lock(stop_mutex);
            running.store(false);
        }
        stop_signal.notify_all();
        try {
            // Serialised with the watcher's handler, which may be re-arming the timer now.
            boost::asio::post(io_context, [this] { poll_timer->cancel(); });
            if (io_thread.joinable()) {
                if (io_thread.get_id() == boost::this_thread::get_id()) {
                    io_thread.detach();  // cannot join itself; the watcher never destroys its controller
                } else {
                    io_thread.join();
                }
            }
        } catch (...) {
            // Fallback when the cancel could not be posted or the join failed: the loop is told to
            // stop and the thread is let go rather than waited for.
            io_context.stop();
            if (io_thread.joinable()) io_thread.detach();
        }
        std::unique_lock lock(notifications->mutex);
        // A notification that calls Shutdown is itself still counted. With two running and one of
        // them calling, the wait ends once the count falls to 1.
        const int own = on_notification_thread ? 1 : 0;
        notifications->idle.wait_for(lock, kNotificationWait, [&] { return notifications->running <= own; });
    });
}

bool ScannerController::SleepUnlessStopping(std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(stop_mutex);
    return !stop_signal.wait_until(lock, until, [this] { return !running.load(); });
}

// Each completed wait arms at most one successor, so there is a single chain of polls and two
// never overlap.
void ScannerController::ArmTimer(std::chrono::steady_clock::duration delay) {
    poll_timer->expires_after(delay);
    poll_timer->async_wait([this](const boost::system::error_code& error) { PollDevices(error); });
}

void ScannerController::PollDevices(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted || !running.load()) return;
    // Stored even after a poll that succeeds, so an earlier failure is cleared as soon as one gets
    // through.
    ZoErrorMessage failure;
    try {
        Poll();
    } catch (ZoErr code) {
        failure = ZoErrorMessage(code);
    } catch (const ZoErrorMessage& message) {
        failure = message;
    } catch (const std::exception& exception) {
        failure = ZoErrorMessage(UNKNOWN_ERROR, exception.what());
    } catch (...) {
        failure = ZoErrorMessage(UNKNOWN_ERROR);
    }
    {
        std::lock_guard lock(failure_mutex);
        last_poll_failure = std::move(failure);
    }
    // Armed only after the poll has ended: with a 2000 ms period, a poll that takes 500 ms puts
    // the starts about 2500 ms apart. An exception from here leaves through io_context.run() to
    // the handler in the constructor.
    if (running.load()) ArmTimer(timing.poll_period);
}

void ScannerController::Poll() {
    std::string names = ReadDeviceNames();
    if (names == device_names) return;
    std::vector<DeviceInfo> found;
    // All boards are queried before devices_mutex is taken, so a failed query throws with the list
    // untouched.
    for (const std::string& name : SplitDeviceNames(names)) found.push_back(QueryDeviceInfo(name));
    {
        std::unique_lock lock = LockScannerMutex(devices_mutex);
        // If either step throws, device_names keeps its old text and the next poll repeats both.
        // That is harmless, since boards already removed or added are skipped.
        RemoveMissing(found);
        AddNew(found);
    }
    // Only a poll that got through is remembered; any other is repeated in full.
    if (running.load()) device_names = std::move(names);
}

std::string ScannerController::ReadDeviceNames() const {
    std::vector<char> text(kNameBufferSize, '\0');
    int32_t status = api.DAQmxGetSysDevNames(text.data(), kNameBufferSize);
    if (status != 0) {
        // A list longer than the usual buffer: ask for the size it needs and read it again.
        const int32_t needed = api.DAQmxGetSysDevNames(nullptr, 0);
        // A required size of 100 or less, which includes negative error codes, means the first
        // call did not fail for lack of room. A needed size of 150, for example, leads to a second
        // read with a 150-byte buffer.
        if (needed <= static_cast<int32_t>(kNameBufferSize) || needed > kLargestNameList) throw DEVICE_QUERY_FAILED;
        text.assign(static_cast<size_t>(needed), '\0');
        status = api.DAQmxGetSysDevNames(text.data(), static_cast<uint32_t>(needed));
        if (status != 0) throw DEVICE_QUERY_FAILED;
    }
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

DeviceInfo ScannerController::QueryDeviceInfo(const std::string& name) const {
    DeviceInfo info;
    info.device_name = name;
    char product[kNameBufferSize] = {};
    if (api.DAQmxGetDevProductType(name.c_str(), product, kNameBufferSize) != 0) throw DEVICE_QUERY_FAILED;
    info.product_type.assign(product, strnlen(product, kNameBufferSize));
    if (api.DAQmxGetDevSerialNum(name.c_str(), &info.serial_number) != 0) throw DEVICE_QUERY_FAILED;
    return info;
}

void ScannerController::RemoveMissing(const std::vector<DeviceInfo>& found) {
    std::vector<std::shared_ptr<ZoDAQmxDevice>> listed;
    {
        std::lock_guard lock(list_mutex);
        // Works on a copy, since the loop erases from `devices` and calls into boards and Notify,
        // none of which should happen while iterating it under list_mutex.
        listed = devices;
    }
    for (const std::shared_ptr<ZoDAQmxDevice>& device : listed) {
        const bool present = std::any_of(found.begin(), found.end(), [&](const DeviceInfo& info) {
            return info.serial_number == device->SerialNumber();
        });
        if (present) continue;
        // A command still using the board keeps it until it returns; from now on it refuses.
        device->MarkRemoved();
        {
            std::lock_guard lock(list_mutex);
            // Erasing the front board makes the next one in the list active.
            std::erase(devices, device);
        }
        Notify();
    }
}

void ScannerController::AddNew(const std::vector<DeviceInfo>& found) {
    for (const DeviceInfo& info : found) {
        if (!running.load()) return;
        if (Listed(info.serial_number)) continue;  // also a serial seen twice in this poll
        // Built before list_mutex is taken, so readers of the list do not wait while the board is
        // set up.
        std::shared_ptr<ZoDAQmxDevice> device = MakeDAQmxDevice(*this, info);
        {
            std::lock_guard lock(list_mutex);
            devices.push_back(std::move(device));
        }
        Notify();
    }
}

bool ScannerController::Listed(uint32_t serial) const {
    std::lock_guard lock(list_mutex);
    return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d->SerialNumber() == serial; });
}

void ScannerController::Notify() {
    ConnectNotifier copy;
    {
        std::lock_guard lock(notifier_mutex);
        // Copied so that the callback runs without notifier_mutex; a notifier replaced later does
        // not affect notifications already started.
        copy = notifier;
    }
    if (!copy) return;
    std::shared_ptr<Notifications> tracker = notifications;
    {
        std::lock_guard lock(tracker->mutex);
        // Counted before the thread exists, so Shutdown cannot see zero while one is starting. If
        // the thread cannot be created, the handler below takes the count back.
        ++tracker->running;
    }
    try {
        std::thread([copy = std::move(copy), tracker] {
            on_notification_thread = true;
            try {
                copy();
            } catch (...) {
                // A host callback that throws must not end the process.
            }
            tracker->Finished();
        }).detach();
    } catch (...) {
        tracker->Finished();
        throw;  // no thread for it: the poll records the failure
    }
}

uint32_t ScannerController::DeviceCount() const {
    std::lock_guard lock(list_mutex);
    return static_cast<uint32_t>(devices.size());
}

std::shared_ptr<ZoDAQmxDevice> ScannerController::FindDevice(uint32_t index) const {
    std::lock_guard lock(list_mutex);
    if (index >= devices.size()) throw DEVICE_NOT_FOUND;
    return devices[index];
}

std::shared_ptr<ZoDAQmxDevice> ScannerController::ActiveDevice() const {
    std::lock_guard lock(list_mutex);
    return devices.empty() ? nullptr : devices.front();
}

void ScannerController::SelectActiveDevice(int32_t value) {
    if (value == 0) return;
    // Same order as the watcher, devices_mutex before list_mutex; reversing it in one place could
    // deadlock.
    std::unique_lock order = LockScannerMutex(devices_mutex);
    std::lock_guard lock(list_mutex);
    if (value > 0) {
        const auto index = static_cast<size_t>(value);
        if (index >= devices.size()) throw DEVICE_NOT_FOUND;
        // With boards A, B, C, a value of 2 gives C, B, A: the two trade places and the rest keep
        // their index.
        std::swap(devices.front(), devices[index]);
        return;
    }
    // Negated in 64 bits: the negation of INT32_MIN does not fit in 32.
    const auto serial = static_cast<uint32_t>(-static_cast<int64_t>(value));
    auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d->SerialNumber() == serial; });
    if (it == devices.end()) throw DEVICE_NOT_FOUND;
    std::iter_swap(devices.begin(), it);
}

void ScannerController::SetConnectCallback(ScannerConnectCallback callback, void* user_data) {
    // `user_data` is kept as a bare pointer, so it must stay valid until notifications already
    // started have finished, even after the callback is replaced.
    SetConnectNotifier(callback ? ConnectNotifier([callback, user_data] { callback(user_data); }) : ConnectNotifier());
}

void ScannerController::SetConnectNotifier(ConnectNotifier replacement) {
    std::lock_guard lock(notifier_mutex);
    notifier = std::move(replacement);
}

ZoErrorMessage ScannerController::LastPollFailure() const {
    std::lock_guard lock(failure_mutex);
    return last_poll_failure;
}

std::vector<std::string> ScannerController::SplitDeviceNames(std::string_view names) {
    std::vector<std::string> split;
    size_t start = 0;
    while (start < names.size()) {
        // Without a further separator the search gives npos, cut here to the text's end. "Dev1,
        // Dev2" yields Dev1 from 0 to 4, an empty piece at 5 that is skipped, then Dev2 from 6 to
        // 10.
        const size_t end = std::min(names.find_first_of(", ", start), names.size());
        if (end > start) split.emplace_back(names.substr(start, end - start));
        start = end + 1;
    }
    return split;
}

}  // namespace zolvo
