// The shipped seams of the live readers (zu_live_seams.h): nothing is counted, and the
// kernel resolves paths where it can.
#include "zu_live_seams.h"

namespace zu_live {

void countQuestion(RootMemory&, const char*, const std::string&, bool) {}

bool walksComponents() { return false; }

}  // namespace zu_live
