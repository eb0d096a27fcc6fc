#pragma once
// The galvo output of a board: the two scanner mirrors as a two-channel analog output (ao0
// drives X, ao1 drives Y), clocked by an external clock on a PFI terminal or by the board's
// 100 kHz timebase, started by the rising edge of a line-sync counter pulse (ctr1) that runs
// one period per line. It keeps the waveforms in force and the voltage safeguard, which
// bounds every value that reaches the mirrors: checks are made before anything is written.

#include <cstdint>
#include <string>

#include "scanner/DAQmxTask.h"
#include "scanner/ScanWaveforms.h"
#include "scanner/ZoDAQmxDevice.h"

namespace zolvo {

class Zo2ChWaveformCapability : public virtual ZoDAQmxDevice {
public:
    // A refused pattern or waveform record leaves the waveforms in force as they were.
    void SetupPattern(const ScanPattern* pattern, int32_t type, ScanWaveforms* out) override;
    void LoadUserWaveforms(const ScanWaveforms* waveforms) override;
    void MoveToRasterStart() override;
    void SetStaticPosition(double x_volts, double y_volts) override;
    void ArmBurst() override;
    void ConfigureAndStart(int32_t type, bool continuous) override;
    void StartBurstRaster() override;
    void SetClockMode(int32_t mode) override;
    void SetVoltageSafeguard(double volts) override;
    void WaitUntilDone(double seconds) override;

protected:
    // `clock_suffix` and `trigger_suffix` are the model's terminals, such as "/PFI0".
    Zo2ChWaveformCapability(const char* clock_suffix, const char* trigger_suffix);

private:
    // Under the in-use lock: the accepted waveforms replace those in force.
    void Replace(ScanWaveformPair&& waveforms, ScanWaveforms* out);
    void WriteWaveform(int32_t type);

    DAQmxTask counter_task;
    std::string counter_channel;  // device + "/ctr1"
    DAQmxTask ao_task;
    std::string ao_channel;       // device + "/ao0:1"
    std::string clock_terminal;
    std::string trigger_terminal;
    double safeguard_volts = 10.0;
    bool burst_armed = false;
    int32_t samples_x = 4;
    int32_t samples_y = 4;
    int32_t clock_mode = 0;
    Waveform raster_waveform;
    Waveform line_waveform;
};

}  // namespace zolvo
