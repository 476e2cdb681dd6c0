// The facts of a report that are missing because zucollect does not run as root: the
// framework's live readers read files, and some of those only root may read. They answer
// such a file as "PATH could not be read" or mark it "readable": false, or (process 1's
// environment, a source of container detection) leave it out without a word.
//
// A fact counts when the file it names exists but this process may not read it (EACCES),
// so a file that is simply missing is not blamed on the missing privilege. Plain
// functions; one thread.
#pragma once

#include <string>
#include <vector>

#include "zu/zu_json.h"

// The facts of `report` (read below `systemRoot`) that need root, each as "PRODUCT METHOD
// (PATH)" or, for process 1's environment, "container detection (PATH)"; in report order,
// each once.
std::vector<std::string> zcFactsNeedingRoot(const ZuJson& report, const std::string& systemRoot);

// The note zucollect prints on stderr for them, one line without its newline.
std::string zcRootNote(const std::vector<std::string>& facts);
