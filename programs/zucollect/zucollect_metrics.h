// The report as Prometheus metrics, in the text exposition format 0.0.4 that the node
// exporter's textfile collector reads (--metrics): the collection itself, the collector's
// build, the findings of the machine's policy and the facts they could not read, the
// system's facts, and one set of series per detected product.
//
// Every family has the prefix zucollector_, base units (seconds), a "# HELP" and a
// "# TYPE" line, and appears only when it has a series: a fact the report does not hold
// is absent, never 0. Label values come from fixed sets (method ids, the framework's
// virtualization and computer-type words), from the catalog (product ids, categories) or
// are one value per machine at a time (operating system, product versions); never from
// free text such as paths, messages or threat names, so that a machine gives a bounded
// number of series. No sample carries a time stamp: the textfile collector refuses them.
//
// A plain function; one thread.
#pragma once

#include <cstdint>
#include <string>

#include "zucollect_facts.h"
#include "zucollect_findings.h"

// What the metrics of a collection are made of: the facts of its report, its result code,
// when it started (seconds since the Unix epoch), how long it took (seconds), the findings
// and unknowns to write (after a failed collection, the last good report's findings), and
// the module's version ("unknown" when its file could not tell).
struct ZcMetricsInput {
    const ZcFacts* facts = nullptr;
    std::int32_t resultCode = 0;
    double startedAt = 0;
    double duration = 0;
    const ZcJudgement* judgement = nullptr;  // none written when nullptr
    std::string moduleVersion;
};

// zucollect's own version, the label "version" of zucollector_build_info.
const char* zcVersion();

std::string zcMetricsText(const ZcMetricsInput& input);
