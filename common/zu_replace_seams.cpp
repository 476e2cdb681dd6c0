// The shipped seam (zu_replace_seams.h): a temporary is made without a name where the file
// system can.
#include "zu_replace_seams.h"

namespace zu_replace {

bool triesUnnamedFiles() { return true; }

}  // namespace zu_replace
