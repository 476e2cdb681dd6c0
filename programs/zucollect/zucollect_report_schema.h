// The report's JSON Schema (docs/report.schema.json, built into zucollect), held against a
// report that zucollect reads back from a file: an earlier report of --changes-since, or
// the service's last report for --check --from-report. A file that parses but is no report
// (its "detected_products" a text, a product without a signature) is refused rather than
// read as facts.
//
// The schema is read once per call with RapidJSON's validator. Plain functions; any thread.
#pragma once

#include <string>

// Whether the UTF-8 JSON `bytes` are a response {"result": report} (a document with
// "result") or a report. False with `error` naming where the document breaks which rule
// ("#/detected_products fails \"anyOf\" of #/$defs/detected_products").
bool zcMatchesReportSchema(const std::string& bytes, std::string& error);
