#pragma once
// A unit of work posted to a worker thread. It owns copies of its parameters, runs once on
// the worker outside the queue lock and is then destroyed.

namespace zolvo {

class BkgndThreadWithTaskQueue;

// What a task is given when it runs: the owning thread object first; threads with more
// state (the render thread) extend it.
struct TaskContext {
    BkgndThreadWithTaskQueue& owner;
};

class ZoTask {
public:
    virtual ~ZoTask() = default;
    virtual void Execute(TaskContext& context) = 0;
};

// The one Execute every exit task shares: request stop on the owner's worker. Each thread
// kind derives its own named exit task from it.
class ExitThreadTask : public ZoTask {
public:
    void Execute(TaskContext& context) override;
};

}  // namespace zolvo
