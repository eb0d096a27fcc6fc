#pragma once
// The board outputs beside the galvo: a counter square wave, a general-purpose digital line
// and a DC analog output. Each owns one DAQmx task, built when the board is found.

#include <string>

#include "scanner/DAQmxTask.h"
#include "scanner/ZoDAQmxDevice.h"

namespace zolvo {

// A 50 % duty-cycle pulse train on a counter; off until a frequency above 0.001 Hz is set.
class ZoSquarewaveOutCapability : public virtual ZoDAQmxDevice {
public:
    void SetSquareWaveFrequency(double hertz) override;

protected:
    explicit ZoSquarewaveOutCapability(const char* counter_suffix);

private:
    DAQmxTask task;
    std::string channel;
};

class ZoDigitalOutCapability : public virtual ZoDAQmxDevice {
public:
    void SetDigitalOut(bool on) override;

protected:
    explicit ZoDigitalOutCapability(const char* line_suffix);

private:
    DAQmxTask task;
    std::string lines;
};

// A voltage output within [range_min, range_max]; SetDCOutputMax and SetDCOutputMin narrow
// or widen it within the model's range. A value outside the range in force is refused before
// anything is written.
class ZoDCAnalogOutCapability : public virtual ZoDAQmxDevice {
public:
    void SetDCOutput(double volts) override;
    void SetDCOutputMax(double volts) override;
    void SetDCOutputMin(double volts) override;

protected:
    ZoDCAnalogOutCapability(const char* output_suffix, double range_min, double range_max);

private:
    void SetLimit(double volts, bool maximum);

    DAQmxTask task;
    std::string channel;
    double range_min;
    double range_max;
};

}  // namespace zolvo
