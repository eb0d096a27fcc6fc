#pragma once
// Sample content of the stream: a pure function of (image, A-scan of the image, sample), so
// that what was sent can be asked for again at any time. The bulk fill and the single value
// share one definition per pattern and give the same numbers.

#include <cstdint>
#include <vector>

#include "sim/daqstream/DaqStream.h"

namespace zolvo::sim {

class PatternGenerator {
public:
    PatternGenerator(SamplePattern pattern, SampleType type, uint32_t ascan_length);

    // The sample as its type reads it.
    int64_t Value(uint32_t image, uint32_t ascan, uint32_t sample) const;
    // Writes samples `first` .. `first` + `count` - 1 of one A-scan, `order` byte order.
    void Fill(uint8_t* destination, ByteOrder order, AscanId id, uint32_t first, uint32_t count) const;

private:
    struct IndexTerms {
        uint32_t base;
        uint32_t step;  // odd: the 256 values of an 8-bit run are all different
    };
    struct BScanTerms {
        int32_t surface;  // depth of the tissue surface in this A-scan
        uint32_t seed;    // of its speckle
    };
    static IndexTerms IndexOf(uint32_t image, uint32_t ascan);
    BScanTerms BScanOf(uint32_t image, uint32_t ascan) const;
    uint32_t BScanValue(BScanTerms terms, uint32_t sample) const;
    uint32_t Raw(uint32_t image, uint32_t ascan, uint32_t sample) const;
    template <class U>
    void FillAs(uint8_t* destination, bool swap, AscanId id, uint32_t first, uint32_t count) const;

    SamplePattern pattern;
    SampleType type;
    uint32_t ascan_length;
    uint32_t full_scale;
    uint32_t noise_floor;
    std::vector<uint32_t> depth_profile;  // B-scan intensity by depth below the surface
};

}  // namespace zolvo::sim
