#pragma once
// The tasks AqDaqDevice queues for the digitizer worker. Each owns copies of its arguments and
// runs once on the worker with the worker's context (AqTaskContext).

#include <cstdint>
#include <utility>
#include <vector>

#include "core/ZoTask.h"

namespace zolvo {

class ImagingControlTask final : public ZoTask {
public:
    explicit ImagingControlTask(int32_t mode) : mode(mode) {}
    void Execute(TaskContext& context) override;

private:
    int32_t mode;  // taken as int16 when it runs
};

class ChangeDataModeTask final : public ZoTask {
public:
    ChangeDataModeTask(int32_t pipeline_mode, int32_t channel) : pipeline_mode(pipeline_mode), channel(channel) {}
    void Execute(TaskContext& context) override;

private:
    int32_t pipeline_mode;
    int32_t channel;
};

class WriteWindowFunctionTask final : public ZoTask {
public:
    WriteWindowFunctionTask(int32_t which, std::vector<int16_t>&& first, std::vector<int16_t>&& second)
        : which(which), first(std::move(first)), second(std::move(second)) {}
    void Execute(TaskContext& context) override;

private:
    int32_t which;
    std::vector<int16_t> first;
    std::vector<int16_t> second;
};

class ConfigTrigDelaysTask final : public ZoTask {
public:
    ConfigTrigDelaysTask(int32_t a, int32_t b, int32_t c, int32_t d) : a(a), b(b), c(c), d(d) {}
    void Execute(TaskContext& context) override;

private:
    int32_t a, b, c, d;
};

class SelectTriggerEdgeTask final : public ZoTask {
public:
    explicit SelectTriggerEdgeTask(int32_t edge) : edge(edge) {}
    void Execute(TaskContext& context) override;

private:
    int32_t edge;
};

// p2 arrives with bit 0 already cleared.
class SetImageWidthTask final : public ZoTask {
public:
    SetImageWidthTask(int32_t p1, int32_t p2, int32_t p3, int32_t p4) : p1(p1), p2(p2), p3(p3), p4(p4) {}
    void Execute(TaskContext& context) override;

private:
    int32_t p1, p2, p3, p4;
};

class ExitAcqirisThreadTask final : public ExitThreadTask {};

}  // namespace zolvo
