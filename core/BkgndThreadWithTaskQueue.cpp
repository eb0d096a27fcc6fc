/*
 * Feeds a single worker thread from a mutex-guarded deque and carries its results back to the
 * owner. Posts of all three kinds meet in Push, which inserts and signals; WaitForTask moves the
 * front entry out, and ExecuteGuarded runs it outside the lock. Start-up outcomes travel once
 * through the promise and future, later task failures through a separate slot with its own mutex.
 * The thread ends through its stop token, set either by an exit task or by JoinWorker.
 */
#include "core/BkgndThreadWithTaskQueue.h"

#include <exception>
#include <utility>

namespace zolvo {

// Runs on the worker itself, so it just raises the stop flag; joining is left to the owner.
void ExitThreadTask::Execute(TaskContext& context) { context.owner.RequestStop(); }

BkgndThreadWithTaskQueue::BkgndThreadWithTaskQueue() : startup_future(startup_promise.get_future()) {}

BkgndThreadWithTaskQueue::~BkgndThreadWithTaskQueue() {
    // Join before any member goes: the worker uses the queue, mutex and condition variable.
    JoinWorker();
    // Tasks that never ran are destroyed here, on the destroying thread.
    tasks.clear();
}

void BkgndThreadWithTaskQueue::JoinWorker() {
    // Makes a repeated call harmless: after StopWorker or a failed handshake the base destructor
    // comes here again with nothing to join.
    if (worker.joinable()) {
        worker.request_stop();
        worker.join();
    }
}

void BkgndThreadWithTaskQueue::PushTask(std::unique_ptr<ZoTask> task) { Push(std::move(task), Place::Back); }

void BkgndThreadWithTaskQueue::PushTaskFront(std::unique_ptr<ZoTask> task) { Push(std::move(task), Place::Front); }

void BkgndThreadWithTaskQueue::PushTaskAhead(std::unique_ptr<ZoTask> task) { Push(std::move(task), Place::Ahead); }

void BkgndThreadWithTaskQueue::Push(std::unique_ptr<ZoTask> task, Place place) {
    {
        std::lock_guard lock(queue_mutex);
        switch (place) {
            case Place::Back:
                tasks.push_back({std::move(task), false});
                break;
            case Place::Front:
                tasks.push_front({std::move(task), true});
                break;
            case Place::Ahead: {
                // Entries flagged ahead form a prefix of the deque, so the first unflagged one
                // marks the place: with F and A1 flagged before ordinary B, posting A2 gives F,
                // A1, A2, B.
                auto at = tasks.begin();
                while (at != tasks.end() && at->ahead) ++at;
                tasks.insert(at, {std::move(task), true});
                break;
            }
        }
    }
    queue_cv.notify_one();
}

size_t BkgndThreadWithTaskQueue::QueuedTasks() const {
    std::lock_guard lock(queue_mutex);
    return tasks.size();
}

ZoErrorMessage BkgndThreadWithTaskQueue::WaitStartupResult(std::future<ZoErrorMessage>& future) {
    return future.get();
}

void BkgndThreadWithTaskQueue::SetStartupResult(std::promise<ZoErrorMessage>& promise, ZoErrorMessage result) {
    promise.set_value(std::move(result));
}

ZoErrorMessage BkgndThreadWithTaskQueue::StartupFailureFromCurrentException(const std::string& detail) {
    return StartupFailureFromCurrentException(detail, detail);
}

ZoErrorMessage BkgndThreadWithTaskQueue::StartupFailureFromCurrentException(const std::string& detail,
                                                                            const std::string& unknown_detail) {
    try {
        // Rethrows the exception being handled; with none active this would terminate the program.
        throw;
    } catch (ZoErr code) {
        return ZoErrorMessage(code, detail, 0);
    } catch (const ZoErrorMessage& message) {
        return message;
    } catch (...) {
        return ZoErrorMessage(UNKNOWN_ERROR, unknown_detail, 0);
    }
}

void BkgndThreadWithTaskQueue::StartWorker() {
    worker = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

ZoErrorMessage BkgndThreadWithTaskQueue::StartWorkerWithHandshake() {
    StartWorker();
    // Blocks until Run calls SetStartupResult, so Run has to report on its failure paths too.
    ZoErrorMessage result = WaitStartupResult(startup_future);
    if (result.code != NO_ERROR) {
        // Run returns after reporting a failure; wait for it so the unwinding of the
        // derived object cannot race with the tail of the thread.
        JoinWorker();
        throw result;
    }
    return result;
}

void BkgndThreadWithTaskQueue::StopWorker(std::unique_ptr<ZoTask> exit_task, bool front) {
    if (!worker.joinable()) return;
    // No stop is requested here; the join relies on the exit task doing so. At the back it lets
    // earlier tasks run first, at the front it overtakes them.
    Push(std::move(exit_task), front ? Place::Front : Place::Back);
    worker.join();
}

BkgndThreadWithTaskQueue::TaskOrigin BkgndThreadWithTaskQueue::WaitForTask(
    std::stop_token stop, std::unique_ptr<ZoTask>& task, std::optional<std::chrono::microseconds> timeout,
    size_t* remaining) {
    std::unique_lock lock(queue_mutex);
    auto ready = [this] { return !tasks.empty(); };
    // Both waits return the predicate's value, so a queued task is still handed out when stop has
    // been requested.
    bool have = timeout ? queue_cv.wait_for(lock, stop, *timeout, ready) : queue_cv.wait(lock, stop, ready);
    if (!have) return stop.stop_requested() ? TaskOrigin::Stopped : TaskOrigin::TimedOut;
    task = std::move(tasks.front().task);
    tasks.pop_front();
    if (remaining) *remaining = tasks.size();
    return TaskOrigin::Task;
}

void BkgndThreadWithTaskQueue::ExecuteGuarded(ZoTask& task, TaskContext& context) {
    try {
        task.Execute(context);
    } catch (...) {
        ZoErrorMessage failure = StartupFailureFromCurrentException("task failed");
        std::lock_guard lock(failure_mutex);
        // Keeps the latest failure: one not yet taken is overwritten.
        task_failure = std::move(failure);
    }
}

void BkgndThreadWithTaskQueue::RunTaskLoop(std::stop_token stop, TaskContext& context) {
    while (!stop.stop_requested()) {
        std::unique_ptr<ZoTask> task;
        if (WaitForTask(stop, task) != TaskOrigin::Task) break;
        ExecuteGuarded(*task, context);
    }
}

std::optional<ZoErrorMessage> BkgndThreadWithTaskQueue::TakeTaskFailure() {
    std::lock_guard lock(failure_mutex);
    // Empties the slot, so a failure is handed out once.
    return std::exchange(task_failure, std::nullopt);
}

}  // namespace zolvo
