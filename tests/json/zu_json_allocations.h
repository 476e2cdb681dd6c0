// The JSON test program's own operator new and delete: they count the blocks handed out
// and not yet given back, so that a test sees a leak as a count that does not return,
// and can make one chosen allocation fail, to see std::bad_alloc pass out of a call.
// The framework libraries call these operators too. Counts are process-wide; a failure
// is armed for the calling thread only.
#pragma once

#include <cstdint>

namespace zu_json_test {

// Blocks allocated and not yet freed, in the whole process.
std::int64_t liveBlocks();

// The n-th allocation from now on the calling thread (1: the next one) throws
// std::bad_alloc; 0 disarms. Whether an armed failure came is told by failureCame().
void failAllocation(std::int64_t n);
bool failureCame();

}  // namespace zu_json_test
