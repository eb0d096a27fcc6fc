#pragma once
// What the auxiliary digitizer tests share: a data folder of the process's own (the worker
// reads "acq_defaults.txt" and the window files from it), the simulated driver reset before
// each test, and readers of the driver's call log.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/ArrayPairFile.h"
#include "core/ZoErrorMessage.h"
#include "core/SharedDefinitions.h"
#include "sim/aqssoct/AqSsoctSim.h"

namespace zolvo {

// Failures print as their code and detail.
inline void PrintTo(const ZoErrorMessage& message, std::ostream* out) {
    *out << "{" << message.code << ", \"" << message.detail << "\", " << message.native_code << "}";
}

}  // namespace zolvo

namespace zolvo::aqtest {

// The test geometry: 64 A-scans of 256 samples (32 KiB an image).
inline constexpr int32_t kAscanLength = 256;
inline constexpr int32_t kAscans = 64;

// The nine values of "acq_defaults.txt".
struct Defaults {
    int32_t ascan_config = 1024;
    int32_t ascan_length = kAscanLength;
    int32_t channel1_range_flag = 1;
    int32_t trigger_c = 10;
    int32_t trigger_d = 20;
    int32_t trigger_a = 30;
    int32_t trigger_b = 40;
    int32_t ascans_per_image = kAscans;
    int32_t trigger_edge = 0;
};

inline std::filesystem::path DataFolderForTests() { return DataFolder(); }

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void WriteDefaults(const Defaults& d) {
    WriteText(DataFolder() / "acq_defaults.txt",
              std::to_string(d.ascan_config) + " " + std::to_string(d.ascan_length) + " " +
                  std::to_string(d.channel1_range_flag) + "\n" + std::to_string(d.trigger_c) + " " +
                  std::to_string(d.trigger_d) + " " + std::to_string(d.trigger_a) + " " + std::to_string(d.trigger_b) +
                  "\n" + std::to_string(d.ascans_per_image) + " " + std::to_string(d.trigger_edge) + "\n");
}

// Window tables of `length` values: A[i] = base + i, B[i] = -(base + i).
inline std::vector<int16_t> Ramp(int32_t length, int16_t base, int16_t sign = 1) {
    std::vector<int16_t> values(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) values[static_cast<size_t>(i)] = static_cast<int16_t>(sign * (base + i));
    return values;
}

inline void WriteWindows(int32_t length) {
    WriteArrayPair(Ramp(length, 100), Ramp(length, 100, -1), DataFolder() / "PrimTrig.bin");
    WriteArrayPair(Ramp(length, 500), Ramp(length, 500, -1), DataFolder() / "SecoTrig.bin");
}

inline void RemoveDataFile(const char* name) { std::filesystem::remove(DataFolder() / name); }

// One logged call as "function(arguments)".
inline std::string CallText(const AqSimCall& call) {
    return std::string(call.function) + "(" + call.arguments + ")";
}

inline std::vector<AqSimCall> Calls(int64_t from = 0) {
    std::vector<AqSimCall> calls;
    AqSimCall call{};
    for (int64_t i = from; AqSimLog_Get(i, &call) == 0; ++i) calls.push_back(call);
    return calls;
}

inline std::vector<std::string> CallTexts(int64_t from = 0) {
    std::vector<std::string> texts;
    for (const AqSimCall& call : Calls(from)) texts.push_back(CallText(call));
    return texts;
}

// The calls from `from` on whose function is not one of `ignored` (the fetch polls, say).
inline std::vector<std::string> CallTextsWithout(const std::vector<std::string>& ignored, int64_t from = 0) {
    std::vector<std::string> texts;
    for (const AqSimCall& call : Calls(from)) {
        bool skip = false;
        for (const std::string& name : ignored) skip = skip || name == call.function;
        if (!skip) texts.push_back(CallText(call));
    }
    return texts;
}

inline int64_t ThisThread() { return static_cast<int64_t>(syscall(SYS_gettid)); }

// Waits for a condition another thread brings about; the bound only ends a test that fails.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// What `call` threw: a failure record as it is, a bare code with the detail "(bare)".
inline ZoErrorMessage FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ZoErrorMessage& failure) {
        return failure;
    } catch (ZoErr code) {
        return ZoErrorMessage(code, "(bare)", 0);
    }
    return {};
}

inline bool WaitForCall(const char* function, int64_t count = 1) {
    return AqSimLog_WaitFor(function, count, 30000) == 1;
}

// Every test starts from a reset instrument and the standard data files.
class AqSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        AqSim_Reset();
        WriteDefaults(Defaults{});
        WriteWindows(kAscanLength);
    }
};

}  // namespace zolvo::aqtest
