// The test build's switch of the file replacement (library zureplace_testing): make the
// temporary under its name at once, as where the file system lacks O_TMPFILE.
// Process-wide; any thread.
#pragma once

namespace zu_replace {

void useNamedReplacementFiles(bool named);

}  // namespace zu_replace
