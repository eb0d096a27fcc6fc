#pragma once
// Base of every worker-thread object: one thread with a stop request, a queue of owned
// tasks that any thread may post to, and a one-shot start-up result through which a new
// thread tells its creator whether its set-up succeeded.
//
// Only the worker takes tasks. queue_mutex guards the queue alone; tasks run and posters
// notify with it released. A stop request wakes a worker that waits on an empty queue, so
// a destructor never hangs even when no exit task was posted.
//
// Derived classes start the thread at the end of their constructor (StartWorker or
// StartWorkerWithHandshake) and stop it at the start of their destructor (StopWorker), so
// Run never sees a half-built or half-destroyed object.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/ZoErrorMessage.h"
#include "core/ZoTask.h"

namespace zolvo {

class BkgndThreadWithTaskQueue {
public:
    BkgndThreadWithTaskQueue();
    virtual ~BkgndThreadWithTaskQueue();
    BkgndThreadWithTaskQueue(const BkgndThreadWithTaskQueue&) = delete;
    BkgndThreadWithTaskQueue& operator=(const BkgndThreadWithTaskQueue&) = delete;

    void PushTask(std::unique_ptr<ZoTask> task);
    // Ahead of everything queued now; two front posts run in the reverse order of posting.
    void PushTaskFront(std::unique_ptr<ZoTask> task);
    // Ahead of ordinary tasks but behind those already posted ahead or to the front, so
    // urgent tasks overtake the ordinary ones and still keep their own order.
    void PushTaskAhead(std::unique_ptr<ZoTask> task);

    // Used by exit tasks: the loop ends at its next check.
    void RequestStop() { worker.request_stop(); }
    bool StopRequested() const { return worker.get_stop_token().stop_requested(); }

    size_t QueuedTasks() const;

    static ZoErrorMessage WaitStartupResult(std::future<ZoErrorMessage>& future);
    static void SetStartupResult(std::promise<ZoErrorMessage>& promise, ZoErrorMessage result);

    // The start-up result of a set-up that threw: a ZoErrorMessage as it is, a bare ZoErr
    // with `detail`, anything else as -10004 with `detail`. Call from a catch block.
    static ZoErrorMessage StartupFailureFromCurrentException(const std::string& detail);
    // The same with a detail of its own for anything that is neither.
    static ZoErrorMessage StartupFailureFromCurrentException(const std::string& detail,
                                                             const std::string& unknown_detail);

protected:
    virtual void Run(std::stop_token stop) = 0;

    void StartWorker();
    // Starts the worker and waits for its start-up result: returns the success record, or
    // joins the finished thread and throws the reported failure.
    ZoErrorMessage StartWorkerWithHandshake();
    // For derived destructors: posts `exit_task` (front or back) and joins the worker.
    void StopWorker(std::unique_ptr<ZoTask> exit_task, bool front);
    void JoinWorker();

    enum class TaskOrigin { Task, Stopped, TimedOut };
    // Waits until a task is queued, stop is requested or `timeout` passes. `remaining` gets
    // the number of tasks left in the queue after this one was taken.
    TaskOrigin WaitForTask(std::stop_token stop, std::unique_ptr<ZoTask>& task,
                           std::optional<std::chrono::microseconds> timeout = std::nullopt,
                           size_t* remaining = nullptr);

    // The plain worker loop: take, run, destroy, until stopped. A task that throws does not
    // end the thread; its failure is kept for the owner (TakeTaskFailure).
    void RunTaskLoop(std::stop_token stop, TaskContext& context);
    // Runs one task, catching what it throws into the kept failure.
    void ExecuteGuarded(ZoTask& task, TaskContext& context);
    std::optional<ZoErrorMessage> TakeTaskFailure();

    std::promise<ZoErrorMessage> startup_promise;
    std::future<ZoErrorMessage> startup_future;
    std::jthread worker;

private:
    enum class Place { Back, Front, Ahead };
    struct QueuedTask {
        std::unique_ptr<ZoTask> task;
        bool ahead;  // posted to the front or ahead
    };
    void Push(std::unique_ptr<ZoTask> task, Place place);

    mutable std::mutex queue_mutex;
    std::condition_variable_any queue_cv;
    std::deque<QueuedTask> tasks;

    std::mutex failure_mutex;
    std::optional<ZoErrorMessage> task_failure;
};

}  // namespace zolvo
