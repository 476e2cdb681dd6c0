// The summary of a report for people (--summary): the system facts as aligned
// "Name: value" lines, then one line per detected product with its version, whether it
// runs ("n/a" for a product without a process of its own) and is enabled, and its main
// protective state (protection, firewall, definitions age, encryption: what the product's
// methods answered).
//
// Products are read from the report as data: their names from "sig_name", their facts
// from the methods' answers, found by the method names of the framework's static method
// database. A fact whose method failed, or that its answer could not tell, reads "could not
// read" (a failed operating-system, identity or user method too); "-" is a fact that was
// not asked or not said. The findings (zucollect_findings.h) follow the products, each with
// its status, and what they could not see, as UNKNOWN.
// Plain functions; one thread.
#pragma once

#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zucollect_findings.h"

// The summary text, each line ending in a newline. With `colour`, states are marked with
// ANSI colours (green for protecting, red for not protecting, magenta for what could not be
// read; findings red or yellow by status, unknowns magenta) and headings in bold.
std::string zcSummaryText(const ZuJson& report, const ZcJudgement& judgement, bool colour);
