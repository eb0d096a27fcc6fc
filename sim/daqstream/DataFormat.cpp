/*
 * Translates between 16-bit format words and the samples they describe. One direction reads a word
 * into a sample type and an A-scan length; the other builds a word from a pipeline mode or from a
 * wanted type and length. Both must agree on the class, sign and length bits, so a change to one
 * needs the same change in the other. No state is kept.
 */
#include "sim/daqstream/DataFormat.h"

#include <algorithm>
#include <string>

#include "core/ZoErrorMessage.h"

namespace zolvo::sim {

bool IsRecordLength(uint16_t record_length) {
    return std::find(wire::kRecordLengths.begin(), wire::kRecordLengths.end(), record_length) !=
           wire::kRecordLengths.end();
}

SampleType SampleTypeOf(uint16_t data_format) {
    // Compared as a whole word before the class bits are looked at, since the test pattern has a
    // fixed type whatever its bits would decode to.
    if (data_format == wire::FORMAT_TEST_PATTERN) return SampleType::U8;
    switch ((data_format >> wire::FORMAT_CLASS_SHIFT) & 3) {
        case 2:
            return (data_format & wire::FORMAT_SIGNED_16) ? SampleType::I16 : SampleType::U16;
        case 3:
            return (data_format & wire::FORMAT_SIGNED_32) ? SampleType::I32 : SampleType::U32;
        default:
            return SampleType::U8;
    }
}

uint32_t AscanLengthOf(uint16_t record_length, uint16_t data_format) {
    if (data_format == wire::FORMAT_TEST_PATTERN) return 1024;
    // Without the length bit half the record is sent: a record length of 2048 gives 1024 samples.
    return (data_format & wire::FORMAT_FULL_LENGTH) ? record_length : record_length / 2u;
}

int BytesOf(SampleType type) {
    switch (type) {
        case SampleType::U8:
            return 1;
        case SampleType::U16:
        case SampleType::I16:
            return 2;
        default:
            return 4;
    }
}

uint16_t PipelineModeFormat(int mode) {
    // Class and stage bits of each mode; bit 15 where the mode has full-length A-scans.
    static constexpr uint16_t kWords[] = {0x81EC, 0x80FE, 0x007E, 0x003E, 0x001C, 0x000C, 0x0002, 0x0000};
    // Modes count from 1 and the table from 0, so this check also keeps the index within the eight
    // entries.
    if (mode < 1 || mode > 8)
        throw ZOception::invalid_arguments("pipeline mode " + std::to_string(mode) + " is not 1..8");
    return kWords[mode - 1];
}

uint16_t SampleFormat(SampleType type, bool full_length) {
    const uint16_t length_bit = full_length ? wire::FORMAT_FULL_LENGTH : 0;
    switch (type) {
        case SampleType::U8:
            // Class 1 with no stage bit and half-length A-scans would be pipeline mode 7.
            return full_length ? 0x8002 : 0x000A;
        case SampleType::U16:
            return 0x0004 | length_bit;
        case SampleType::I16:
            return 0x0004 | wire::FORMAT_SIGNED_16 | length_bit;
        case SampleType::U32:
            return 0x0006 | length_bit;
        case SampleType::I32:
            return 0x0006 | wire::FORMAT_SIGNED_32 | length_bit;
    }
    // Reached for a value that none of the cases names.
    throw ZOception::invalid_arguments("unknown sample type");
}

}  // namespace zolvo::sim
