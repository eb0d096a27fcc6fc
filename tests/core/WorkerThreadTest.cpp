/*
 * Exercises a task-queue worker thread through a test subclass: the order in which queued tasks
 * run, the hand-over of start-up results, stopping, and posting from several threads. Tasks write
 * what happened to them into a shared, locked log, and the destructor of a task that never started
 * also writes there. The log therefore has to outlive the worker and its queue. Where order
 * matters, a gate holds the worker inside its first task until the test has filled the queue.
 */
#include "core/BkgndThreadWithTaskQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <stdexcept>
#include <vector>

namespace zolvo {
namespace {

// What tasks did, in order: "run N" and "drop N".
class Log {
public:
    void Add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Hands out a copy made under the lock, so the caller can compare it while a worker thread is
    // still able to add entries.
    std::vector<std::string> Entries() {
        std::lock_guard lock(mutex);
        return entries;
    }

private:
    std::mutex mutex;
    std::vector<std::string> entries;
};

// Leaves one trace of its fate: Execute logs "run N" after the body returns, and the destructor
// logs "drop N" if Execute was never entered.
class RecordingTask : public ZoTask {
public:
    RecordingTask(Log& log, int id, std::function<void()> body = {}) : log(log), id(id), body(std::move(body)) {}
    ~RecordingTask() override {
        if (!ran) log.Add("drop " + std::to_string(id));
    }
    void Execute(TaskContext&) override {
        // Set before the body, so a body that throws leaves neither a "run" nor a "drop" entry.
        ran = true;
        if (body) body();
        log.Add("run " + std::to_string(id));
    }

private:
    Log& log;
    int id;
    std::function<void()> body;
    bool ran = false;
};

class TestExitTask final : public ExitThreadTask {};

// A worker whose set-up is given by the test; it runs the plain task loop.
class TestWorker : public BkgndThreadWithTaskQueue {
public:
    using Setup = std::function<ZoErrorMessage()>;
    // Starts the thread in the constructor body, when the members are initialised and the virtual
    // Run already resolves to this class. The test goes through this->setup because the parameter
    // of the same name has been moved from.
    explicit TestWorker(Setup setup = {}) : setup(std::move(setup)) {
        if (this->setup) {
            startup_text = StartWorkerWithHandshake().detail;
        } else {
            StartWorker();
        }
    }
    // Lets queued tasks finish, as render and digitizer workers do; tests that want the
    // bare stop request call JoinWorker first.
    ~TestWorker() override { StopWorker(std::make_unique<TestExitTask>(), false); }

    using BkgndThreadWithTaskQueue::JoinWorker;

    using BkgndThreadWithTaskQueue::TakeTaskFailure;
    // Detail text of the start-up result; stays empty when no set-up was given.
    std::string startup_text;
    std::thread::id worker_id;

private:
    // Runs on the worker thread: set-up if there is one, then its result to the waiting creator,
    // then the task loop.
    void Run(std::stop_token stop) override {
        worker_id = std::this_thread::get_id();
        if (setup) {
            ZoErrorMessage result;
            try {
                result = setup();
            } catch (...) {
                // Has to be called inside the handler, since it works from the exception in
                // flight. The text serves for exceptions that bring no error record of their own.
                result = StartupFailureFromCurrentException("set-up failed");
            }
            // Sent on success as well as failure, because the creator takes the detail text from a
            // good start too.
            SetStartupResult(startup_promise, result);
            // After a failed set-up the thread ends here and takes no task from the queue.
            if (result.code != NO_ERROR) return;
        }
        TaskContext context{*this};
        RunTaskLoop(stop, context);
    }

    Setup setup;
};

// Holds the worker inside a task until released, so the test can queue behind it.
struct Gate {
    // Counts down once, so one Gate can hold only one task.
    std::latch entered{1};
    std::promise<void> open;
    // Initialised from the promise, so it must stay declared after it.
    std::shared_future<void> opened = open.get_future().share();
    // The returned function keeps a pointer to this Gate, which must outlive the task that holds
    // it.
    std::function<void()> Body() {
        return [this] {
            entered.count_down();
            opened.wait();
        };
    }
};

// Task 0 occupies the worker while each case posts, so the whole queue is in place before the next
// task is taken. That is why every expected list begins with "run 0".
TEST(WorkerThread, OrderOfBackFrontAndExitTasks) {
    struct Case {
        const char* name;
        std::function<void(TestWorker&, Log&)> post;  // posted while the worker is held
        std::vector<std::string> expected;            // log once the object is gone
    } cases[] = {
        {"back tasks run in the order posted",
         [](TestWorker& w, Log& log) {
             for (int i = 1; i <= 3; ++i) w.PushTask(std::make_unique<RecordingTask>(log, i));
             w.PushTask(std::make_unique<TestExitTask>());
         },
         {"run 0", "run 1", "run 2", "run 3"}},
        {"two front posts run in reverse order, ahead of the back",
         [](TestWorker& w, Log& log) {
             w.PushTask(std::make_unique<RecordingTask>(log, 1));
             w.PushTaskFront(std::make_unique<RecordingTask>(log, 2));
             // The queue grows from 1 to 2, 1 and then to 3, 2, 1; the exit task goes behind them.
             w.PushTaskFront(std::make_unique<RecordingTask>(log, 3));
             w.PushTask(std::make_unique<TestExitTask>());
         },
         {"run 0", "run 3", "run 2", "run 1"}},
        {"tasks posted ahead overtake the back and keep their own order, behind the front",
         [](TestWorker& w, Log& log) {
             w.PushTask(std::make_unique<RecordingTask>(log, 1));
             w.PushTaskAhead(std::make_unique<RecordingTask>(log, 2));
             w.PushTaskFront(std::make_unique<RecordingTask>(log, 3));
             // The queue was 3, 2, 1 before this post. Task 4 goes in behind task 2, which was
             // also posted ahead, but before task 1, giving 3, 2, 4, 1.
             w.PushTaskAhead(std::make_unique<RecordingTask>(log, 4));
             w.PushTask(std::make_unique<TestExitTask>());
         },
         {"run 0", "run 3", "run 2", "run 4", "run 1"}},
        {"an exit at the front goes ahead of tasks posted ahead",
         [](TestWorker& w, Log& log) {
             w.PushTaskAhead(std::make_unique<RecordingTask>(log, 1));
             w.PushTaskFront(std::make_unique<TestExitTask>());
             // Lands behind the exit and task 1, so neither 1 nor 2 runs, and they are dropped in
             // that order.
             w.PushTaskAhead(std::make_unique<RecordingTask>(log, 2));
         },
         {"run 0", "drop 1", "drop 2"}},
        {"an exit at the front drops what waits",
         [](TestWorker& w, Log& log) {
             for (int i = 1; i <= 3; ++i) w.PushTask(std::make_unique<RecordingTask>(log, i));
             w.PushTaskFront(std::make_unique<TestExitTask>());
         },
         {"run 0", "drop 1", "drop 2", "drop 3"}},
        {"an exit at the back lets waiting tasks run first",
         [](TestWorker& w, Log& log) {
             for (int i = 1; i <= 2; ++i) w.PushTask(std::make_unique<RecordingTask>(log, i));
             w.PushTask(std::make_unique<TestExitTask>());
             // Queued behind the exit, so it is destroyed without being run.
             w.PushTask(std::make_unique<RecordingTask>(log, 9));
         },
         {"run 0", "run 1", "run 2", "drop 9"}},
    };
    for (auto& c : cases) {
        Log log;
        {
            // Declared before the worker so that it is destroyed after it, as task 0 refers to it.
            Gate gate;
            TestWorker worker;
            worker.PushTask(std::make_unique<RecordingTask>(log, 0, gate.Body()));
            // Waits until task 0 has left the queue; otherwise a front post could overtake it.
            gate.entered.wait();
            c.post(worker, log);
            gate.open.set_value();
        }
        // Read after the worker is gone, because the "drop" entries may appear only when the queue
        // is destroyed.
        EXPECT_EQ(log.Entries(), c.expected) << c.name;
    }
}

TEST(WorkerThread, StartupResultReachesTheCreator) {
    struct Case {
        const char* name;
        TestWorker::Setup setup;
        ZoErrorMessage expected;
    } cases[] = {
        {"error record", [] () -> ZoErrorMessage { throw ZoErrorMessage(AUX_DAQ_LIBRARY_NOT_FOUND, "x", 3); },
         {AUX_DAQ_LIBRARY_NOT_FOUND, "x", 3}},
        {"bare code", [] () -> ZoErrorMessage { throw OPENGL_CONTEXT_CREATE_FAILED; },
         {OPENGL_CONTEXT_CREATE_FAILED, "set-up failed", 0}},
        {"other exception", [] () -> ZoErrorMessage { throw std::runtime_error("boom"); },
         {UNKNOWN_ERROR, "set-up failed", 0}},
        {"reported failure", [] { return ZoErrorMessage(WINDOW_NOT_SETUP, "w", 0); }, {WINDOW_NOT_SETUP, "w", 0}},
    };
    for (auto& c : cases) {
        try {
            // If the constructor throws, ~TestWorker does not run, so no exit task is posted and
            // clean-up is left to the base class.
            TestWorker worker(c.setup);
            ADD_FAILURE() << c.name << ": constructed";
        } catch (const ZoErrorMessage& m) {
            EXPECT_EQ(m, c.expected) << c.name;
        }
    }
    TestWorker ok([] { return ZoErrorMessage(NO_ERROR, "dev1", 0); });
    EXPECT_EQ(ok.startup_text, "dev1");
}

TEST(WorkerThread, StopRequestWakesAnIdleWorker) {
    // No exit task: destruction must still return.
    auto done = std::async(std::launch::async, [] {
        TestWorker worker;
        // Joins with nothing in the queue, so only the stop request can wake the waiting loop.
        worker.JoinWorker();
    });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(WorkerThread, AThrowingTaskDoesNotEndTheThread) {
    Log log;
    TestWorker worker;
    worker.PushTask(std::make_unique<RecordingTask>(log, 1, [] { throw ZoErrorMessage(FILE_WRITE_ERROR, "f", 0); }));
    std::promise<void> reached;
    worker.PushTask(std::make_unique<RecordingTask>(log, 2, [&] { reached.set_value(); }));
    // Task 2 runs only if the loop survived task 1, and by then the failure of task 1 has been
    // recorded.
    reached.get_future().wait();
    auto failure = worker.TakeTaskFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, FILE_WRITE_ERROR);
    EXPECT_EQ(failure->detail, "f");
}

TEST(WorkerThread, ManyPostersEachTaskRunsOnce) {
    constexpr int kPosters = 4, kEach = 5000;
    std::atomic<int> runs{0};
    struct Count : ZoTask {
        std::atomic<int>& runs;
        explicit Count(std::atomic<int>& r) : runs(r) {}
        // Relaxed order is enough: the total is read only after the worker has been stopped.
        void Execute(TaskContext&) override { runs.fetch_add(1, std::memory_order_relaxed); }
    };
    {
        TestWorker worker;
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) worker.PushTask(std::make_unique<Count>(runs));
            });
        }
        // The posters must finish before the worker's destructor queues its exit task, or later
        // posts would land behind it. All 4 x 5,000 = 20,000 tasks are then ahead of the exit.
        for (auto& t : posters) t.join();
    }
    EXPECT_EQ(runs.load(), kPosters * kEach);
}

TEST(WorkerThread, ATaskMayPostToItsOwnQueue) {
    Log log;
    // Declared before the worker, whose destructor lets queued tasks finish, so it is still there
    // when task 2 sets it.
    std::promise<void> second_ran;
    TestWorker worker;
    worker.PushTask(std::make_unique<RecordingTask>(log, 1, [&] {
        // Posts from the worker thread in the middle of Execute, so PushTask must not wait for the
        // running task to end.
        worker.PushTask(std::make_unique<RecordingTask>(log, 2, [&] { second_ran.set_value(); }));
    }));
    EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace zolvo
