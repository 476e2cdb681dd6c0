// The shipped library's seams (zu_api_seams.h): every step runs as the framework's own
// code has it, and no thread has a script of its own.
#include "zu_api_seams.h"

void zuApiStepBegins(ZuApiStep) {}

bool zuApiThreadScript(ZuApiScript&) { return false; }
