#pragma once
// The image buffer's two 16-to-8-bit tables (request shift -1 and -2). A host may replace a
// table while another thread converts through it, so tables are immutable once published
// and swapped whole: a conversion takes its table when it starts and keeps it alive to the
// end, and a replacement affects only later conversions.

#include <atomic>
#include <cstddef>
#include <memory>

#include "core/SampleKernels.h"

namespace zolvo {

class LookupTableList {
public:
    static constexpr size_t kTables = 2;

    // Table 1 maps a sample to its high byte, table 2 to 255 minus that.
    LookupTableList();

    // index 0 is table 1, index 1 table 2. Both throw invalid_arguments for another index;
    // Replace also for a null table.
    std::shared_ptr<const LookupTable> Table(size_t index) const;
    void Replace(size_t index, std::shared_ptr<const LookupTable> table);

private:
    std::atomic<std::shared_ptr<const LookupTable>> tables_[kTables];
};

}  // namespace zolvo
