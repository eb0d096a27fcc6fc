#pragma once
// A driver's fetch whose answers a test sets, for the buffer's tests: FetchImage can then be
// given every answer a driver could give, on the test's own thread.

#include <algorithm>
#include <cstdint>

#include "auxdaq/AqSsoctApi.h"
#include "tests/auxdaq/AqSimFixture.h"

namespace zolvo::aqtest {

// A driver's fetch whose answers the test sets. Sample (a, j) of the n-th image it delivers is
// n * 1000 + a * 10 + j, modulo 2^15.
struct FakeFetch {
    int64_t ascans = kAscans;
    int32_t ascan_length = kAscanLength;
    int32_t format = 8;
    int32_t report = 0;
    bool writes_outputs = true;
    int64_t delivered = 0;
    int64_t last_capacity = -1;
    int64_t calls = 0;

    static int16_t Sample(int64_t image, int64_t a, int64_t j) {
        return static_cast<int16_t>((image * 1000 + a * 10 + j) & 0x7FFF);
    }
};
inline FakeFetch fake;

inline int32_t FetchFromFake(aqssoct::Session, const char*, int64_t ascans, int64_t capacity, int16_t* destination,
                      int64_t* written, int32_t* format, int32_t* sample_bytes, int32_t* ascan_length, int32_t* report,
                      int64_t* ascans_fetched, int64_t*) {
    ++fake.calls;
    fake.last_capacity = capacity;
    if (!fake.writes_outputs) return -1;
    const int64_t image = ++fake.delivered;
    const int64_t samples = std::min(capacity, ascans * fake.ascan_length);
    for (int64_t i = 0; i < samples; ++i)
        destination[i] = FakeFetch::Sample(image, i / fake.ascan_length, i % fake.ascan_length);
    *written = samples;
    *format = fake.format;
    *sample_bytes = 2;
    *ascan_length = fake.ascan_length;
    *report = fake.report;
    *ascans_fetched = fake.ascans;
    return 0;
}

}  // namespace zolvo::aqtest
