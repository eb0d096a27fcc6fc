/*
 * Builds the two default tables and hands out or swaps shared pointers to them atomically, so
 * readers take no lock of their own here.
 */
#include "core/LookupTableList.h"

#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

std::shared_ptr<const LookupTable> MakeHighByteTable(bool inverted) {
    auto table = std::make_shared<LookupTable>();
    for (size_t s = 0; s < table->size(); ++s) {
        // For s = 0x1234 the high byte is 0x12 = 18, so the plain table holds 18 and the inverted
        // one 237.
        const auto high = static_cast<uint8_t>(s >> 8);
        (*table)[s] = inverted ? static_cast<uint8_t>(255 - high) : high;
    }
    return table;
}

void CheckIndex(size_t index) {
    if (index >= LookupTableList::kTables) throw ZOception::invalid_arguments("lookup table index is invalid");
}

}  // namespace

LookupTableList::LookupTableList() {
    tables_[0].store(MakeHighByteTable(false));
    tables_[1].store(MakeHighByteTable(true));
}

std::shared_ptr<const LookupTable> LookupTableList::Table(size_t index) const {
    CheckIndex(index);
    // Pairs with the release store in Replace: whoever sees the new pointer also sees the filled
    // table.
    return tables_[index].load(std::memory_order_acquire);
}

void LookupTableList::Replace(size_t index, std::shared_ptr<const LookupTable> table) {
    CheckIndex(index);
    if (!table) throw ZOception::invalid_arguments("lookup table is missing");
    tables_[index].store(std::move(table), std::memory_order_release);
}

}  // namespace zolvo
