#pragma once
// Counts calls of the global operator new in this test program.

#include <cstddef>

namespace zolvo::sim::test {

size_t AllocationCount();

}  // namespace zolvo::sim::test
