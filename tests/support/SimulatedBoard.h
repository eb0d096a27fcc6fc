#pragma once
// Test support for the simulated PCIe board: a fresh board for each test (its DMA engine
// driven by hand unless a test starts the clock), the kit's log as short trace lines that
// tables written from the register sequences can be compared with, and a check that nothing
// was left open or misused.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/wdapi/WdapiControl.h"
#include "tests/support/Waiting.h"

namespace zolvo::test {

namespace wdapi = sim::wdapi;

// Firmware of either DMA protocol, with the packet slots of its buffers.
struct FirmwareProtocol {
    std::array<uint8_t, 4> version;
    uint32_t slots;
};
inline constexpr FirmwareProtocol kBothProtocols[] = {{{6, 72, 0, 0}, 455}, {{6, 71, 0, 45}, 128}};

// A board whose buffers are filled only by hand, with the index pattern (cheap to generate).
inline wdapi::BoardConfig ManualBoard(std::array<uint8_t, 4> version = {6, 72, 0, 0}) {
    wdapi::BoardConfig config;
    config.fpga_version = version;
    config.free_running = false;
    config.pattern = sim::SamplePattern::INDEX;
    return config;
}

// The `nth` call of `call` from now on (on register `reg` only, when given) fails with `status`.
inline wdapi::CallFault Failing(wdapi::Call call, uint32_t nth = 1, WdcStatus status = WDC_ERR_FAILED,
                                std::optional<uint32_t> reg = std::nullopt) {
    return {call, nth, status, reg};
}

// One line per log entry: a kit call by its name; "W<reg>=<value>" a board register write
// (register 22 without its address, which the kit chose); "R<reg>" a read; "F<reg>=<value>"
// an FPGA register write and "F<reg>?" a read; "flash <what>@<address>+<words>" what the
// flash chip carried out; "!<text>" a misuse. Numbers in decimal.
inline std::string TraceLine(const wdapi::Event& e) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal + a temporary string.
    const auto line = [](std::string head, std::initializer_list<std::string> parts) {
        for (const std::string& part : parts) head += part;
        return head;
    };
    const std::string reg = std::to_string(e.reg);
    const std::string value = std::to_string(e.value);
    switch (e.kind) {
        case wdapi::EventKind::CALL:
            return e.text;
        case wdapi::EventKind::WRITE:
            if (e.reg == 22) return "W22";
            return line("W", {reg, "=", value});
        case wdapi::EventKind::READ:
            return line("R", {reg});
        case wdapi::EventKind::FPGA_WRITE:
            return line("F", {reg, "=", value});
        case wdapi::EventKind::FPGA_READ:
            return line("F", {reg, "?"});
        case wdapi::EventKind::FLASH:
            return line("flash ", {e.text, "@", reg, "+", value});
        case wdapi::EventKind::MISUSE:
            return line("!", {e.text});
    }
    return "?";
}

inline std::vector<std::string> Trace() {
    std::vector<std::string> lines;
    for (const wdapi::Event& e : wdapi::Events()) lines.push_back(TraceLine(e));
    return lines;
}

// `count` copies of `line`, for repeated steps in an expected trace.
inline std::vector<std::string> Times(size_t count, const std::string& line) { return std::vector<std::string>(count, line); }

inline std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The trace of one access of the indirect port, with the board's default busy time of one
// read of register 6: an FPGA register read, an FPGA register write.
inline std::vector<std::string> IndirectReadTrace(uint32_t reg) {
    const std::string r = std::to_string(reg);
    return {"W24=" + r, "W23=0", "R6", "F" + r + "?", "R6", "R25"};
}
inline std::vector<std::string> IndirectWriteTrace(uint32_t reg, uint32_t value) {
    const std::string r = std::to_string(reg);
    const std::string v = std::to_string(value);
    return {"W24=" + r, "W25=" + v, "R6", "F" + r + "=" + v, "R6"};
}

// Nothing is left open or locked, the driver session is balanced, nothing was misused.
inline ::testing::AssertionResult BoardReleased() {
    const wdapi::KitCounters c = wdapi::Counters();
    if (c.driver_open || c.driver_opens != c.driver_closes)
        return ::testing::AssertionFailure() << "driver opened " << c.driver_opens << ", closed " << c.driver_closes;
    if (c.open_devices != 0) return ::testing::AssertionFailure() << "device still open";
    if (c.locked_buffers != 0 || c.locks != c.unlocks)
        return ::testing::AssertionFailure() << c.locked_buffers << " buffers still locked (" << c.locks << " locks, "
                                             << c.unlocks << " unlocks)";
    const std::vector<std::string> misuses = wdapi::Misuses();
    if (!misuses.empty()) return ::testing::AssertionFailure() << "misuse: " << misuses.front();
    return ::testing::AssertionSuccess();
}

// Resets the board before each test.
class SimulatedBoardTest : public ::testing::Test {
protected:
    void SetUp() override { wdapi::Reset(ManualBoard()); }
};

}  // namespace zolvo::test
