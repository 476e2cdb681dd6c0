// The seam of the file replacement: whether a temporary is first made without a name
// (O_TMPFILE). The shipped code always tries (zu_replace_seams.cpp); the test build of the
// library (zureplace_testing, testing/) can have it make the temporary under its name at
// once, as where the file system lacks O_TMPFILE, so that both ways are tested on one file
// system. The replacement's code is the same object code in both.
#pragma once

namespace zu_replace {

bool triesUnnamedFiles();

}  // namespace zu_replace
