#pragma once
// The second base of typed images and typed frames: where their samples start and in which
// byte order they are stored. Samples are never owned.

#include <cstdint>

#include "core/DataType.h"

namespace zolvo {

template <SampleType T>
struct TypedData {
    T* data = nullptr;          // the first sample; null when the object has none
    int32_t little_endian = 1;  // 0 for samples stored big-endian (DataType codes 1 to 4)
};

}  // namespace zolvo
