// The test build's seam of the file replacement (zu_replace_seams.h), driven by
// useNamedReplacementFiles.
#include "zu_replace_testing.h"

#include <atomic>

#include "zu_replace_seams.h"

namespace zu_replace {
namespace {

std::atomic<bool> g_namedReplacementFiles{false};

}  // namespace

bool triesUnnamedFiles() { return !g_namedReplacementFiles.load(); }

void useNamedReplacementFiles(bool named) { g_namedReplacementFiles.store(named); }

}  // namespace zu_replace
