/*
 * The DAQmx entry points the scanner library calls, with the values and statuses it passes
 * and reads. The project's own declaration of the stand-in library libnicaiu.so; the scanner
 * binding takes its function-pointer types from here and never links the library.
 *
 * Conventions: a status is 0 on success, negative for an error and positive for a warning.
 * Texts are NUL-terminated; a text output of `size` bytes is refused when the text and its
 * NUL do not fit. Booleans are 32-bit (0 false, anything else true).
 */
#ifndef ZOLVO_SIM_DAQMX_H
#define ZOLVO_SIM_DAQMX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DAQMX_API __attribute__((visibility("default")))

/* A task: a set of channels on one device with its timing and trigger. */
typedef void* TaskHandle;

/* Values of the arguments. */
enum {
    DAQMX_VAL_LOW = 10214,               /* idle state of a counter output */
    DAQMX_VAL_CONTINUOUS_SAMPLES = 10123,
    DAQMX_VAL_FINITE_SAMPLES = 10178,
    DAQMX_VAL_RISING = 10280,
    DAQMX_VAL_VOLTS = 10348,
    DAQMX_VAL_DIGITAL_EDGE = 10150,      /* start trigger type */
    DAQMX_VAL_NO_TRIGGER = 10230,        /* start trigger type */
    DAQMX_VAL_SAMPLE_CLOCK = 10388,      /* sample timing type */
    DAQMX_VAL_ON_DEMAND = 10390,         /* sample timing type */
    DAQMX_VAL_HERTZ = 10373,
    DAQMX_VAL_GROUP_BY_CHANNEL = 0,      /* data layout */
    DAQMX_VAL_GROUP_BY_SCAN = 1,         /* data layout: X, Y, X, Y, ... */
    DAQMX_VAL_CHAN_PER_LINE = 0,         /* line grouping */
};
#define DAQMX_VAL_WAIT_INFINITELY (-1.0)

/* Statuses with a fixed meaning. */
enum {
    DAQMX_ERROR_VALUE_OUT_OF_RANGE = -200561,   /* a written sample lies outside its channel's range */
    DAQMX_WARNING_STOPPED_BEFORE_DONE = 200010, /* a finite generation was stopped before its end */
};

/* Devices. */
DAQMX_API int32_t DAQmxGetSysDevNames(char* names, uint32_t size); /* (NULL, 0): the size needed */
DAQMX_API int32_t DAQmxGetDevProductType(const char* device, char* product, uint32_t size);
DAQMX_API int32_t DAQmxGetDevSerialNum(const char* device, uint32_t* serial);
DAQMX_API int32_t DAQmxResetDevice(const char* device);
DAQMX_API int32_t DAQmxSelfTestDevice(const char* device);

/* Tasks and channels. */
DAQMX_API int32_t DAQmxCreateTask(const char* name, TaskHandle* task);
DAQMX_API int32_t DAQmxClearTask(TaskHandle task);
DAQMX_API int32_t DAQmxCreateAOVoltageChan(TaskHandle task, const char* physical_channel, const char* name,
                                           double min_volts, double max_volts, int32_t units,
                                           const char* custom_scale);
DAQMX_API int32_t DAQmxCreateCOPulseChanTicks(TaskHandle task, const char* counter, const char* name,
                                              const char* source_terminal, int32_t idle_state, int32_t initial_delay,
                                              int32_t low_ticks, int32_t high_ticks);
DAQMX_API int32_t DAQmxCreateCOPulseChanFreq(TaskHandle task, const char* counter, const char* name, int32_t units,
                                             int32_t idle_state, double initial_delay, double frequency,
                                             double duty_cycle);
DAQMX_API int32_t DAQmxCreateDOChan(TaskHandle task, const char* lines, const char* name, int32_t line_grouping);

/* Timing and triggers. */
DAQMX_API int32_t DAQmxCfgImplicitTiming(TaskHandle task, int32_t sample_mode, uint64_t samples_per_channel);
DAQMX_API int32_t DAQmxCfgSampClkTiming(TaskHandle task, const char* source, double rate, int32_t active_edge,
                                        int32_t sample_mode, uint64_t samples_per_channel);
DAQMX_API int32_t DAQmxCfgDigEdgeStartTrig(TaskHandle task, const char* source, int32_t edge);
DAQMX_API int32_t DAQmxSetStartTrigType(TaskHandle task, int32_t type);
DAQMX_API int32_t DAQmxSetSampTimingType(TaskHandle task, int32_t type);
DAQMX_API int32_t DAQmxSetSampQuantSampMode(TaskHandle task, int32_t mode);
DAQMX_API int32_t DAQmxSetSampQuantSampPerChan(TaskHandle task, uint64_t samples_per_channel);

/* Channel attributes; `channel` is a channel's name, a physical channel or range, or "" for all. */
DAQMX_API int32_t DAQmxSetCOPulseHighTicks(TaskHandle task, const char* channel, uint32_t ticks);
DAQMX_API int32_t DAQmxSetCOPulseLowTicks(TaskHandle task, const char* channel, uint32_t ticks);
DAQMX_API int32_t DAQmxSetCOPulseFreq(TaskHandle task, const char* channel, double frequency);
DAQMX_API int32_t DAQmxSetCOCtrTimebaseSrc(TaskHandle task, const char* channel, const char* terminal);
DAQMX_API int32_t DAQmxSetAOMax(TaskHandle task, const char* channel, double volts);
DAQMX_API int32_t DAQmxSetAOMin(TaskHandle task, const char* channel, double volts);

/* Running. A timeout of DAQMX_VAL_WAIT_INFINITELY waits without limit. */
DAQMX_API int32_t DAQmxStartTask(TaskHandle task);
DAQMX_API int32_t DAQmxStopTask(TaskHandle task);
DAQMX_API int32_t DAQmxWaitUntilTaskDone(TaskHandle task, double seconds);

/* Writes; `written` receives the samples per channel written and may be NULL; `reserved` must be NULL. */
DAQMX_API int32_t DAQmxWriteAnalogF64(TaskHandle task, int32_t samples_per_channel, uint32_t auto_start,
                                      double timeout, uint32_t data_layout, const double* data, int32_t* written,
                                      uint32_t* reserved);
DAQMX_API int32_t DAQmxWriteAnalogScalarF64(TaskHandle task, uint32_t auto_start, double timeout, double value,
                                            uint32_t* reserved);
DAQMX_API int32_t DAQmxWriteDigitalU8(TaskHandle task, int32_t samples_per_channel, uint32_t auto_start,
                                      double timeout, uint32_t data_layout, const uint8_t* data, int32_t* written,
                                      uint32_t* reserved);

/* The description of a status, truncated to `size` - 1 characters and always NUL-terminated. */
DAQMX_API int32_t DAQmxGetErrorString(int32_t status, char* text, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZOLVO_SIM_DAQMX_H */
