#pragma once
// The FPGA's 65,536 16-bit registers behind the board's indirect port (board registers 23,
// 24 and 25), with the port's busy model: a strobe starts an access that stays busy for a set
// number of reads of board register 6 and completes on the first read that finds it idle. A
// read's data are latched into register 25 only then, so a library that reads too early
// gets the previous value. A strobe while an access is busy completes that one first (unless
// the port is stuck, when it is lost). Registers 0 and 1 hold the firmware version and ignore
// writes. The caller serialises every call (the kit's mutex).

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/wdapi/EventLog.h"

namespace zolvo::sim::wdapi {

class IndirectRegisters {
public:
    explicit IndirectRegisters(EventLog& log) : log(log), registers(kRegisters, 0) {}

    void PowerOn(const std::array<uint8_t, 4>& version, uint16_t pipeline_field, uint32_t busy_reads);

    // Strobes for FPGA register `reg`: an indirect write of `value`, an indirect read.
    void StartWrite(uint16_t reg, uint16_t value);
    void StartRead(uint16_t reg);
    // A read of board register 6: true while the access is still busy.
    bool PollBusy();
    uint16_t LatchedData() const { return latched; }
    void SetBusyReads(uint32_t reads) { busy_reads = reads; }

    uint16_t Peek(uint16_t reg) const { return registers[reg]; }
    void Poke(uint16_t reg, uint16_t value) { registers[reg] = value; }
    std::vector<uint16_t> Writes(uint16_t reg) const;

private:
    static constexpr size_t kRegisters = 65536;
    struct Access {
        bool active = false;
        bool write = false;
        uint16_t reg = 0;
        uint16_t value = 0;
    };
    void Start(Access access);
    void Complete();

    EventLog& log;
    std::vector<uint16_t> registers;
    std::map<uint16_t, std::vector<uint16_t>> writes;
    Access pending;
    uint32_t busy_reads = 1;
    uint32_t busy_left = 0;
    uint16_t latched = 0;
};

}  // namespace zolvo::sim::wdapi
