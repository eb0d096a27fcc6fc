#include "core/DataType.h"

#include "core/ZoErr.h"

namespace zolvo {

bool IsLittleEndian(uint32_t code) {
    if (code > DATA_I32_SUM) throw UNKNOWN_ERROR;
    return LittleEndianFlagOf(code) != 0;
}

}  // namespace zolvo
