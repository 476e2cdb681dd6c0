// A JSON document read from a file (or stdin) for zucollect: the request file and the
// settings file that ZU_CONFIG names. Failures are told the way a person can act on them:
// the operating system's reason when the file cannot be opened or read (a directory is
// "Is a directory"), the line and column of the first fault when it does not parse.
//
// Plain functions; the caller owns the document. One thread.
#pragma once

#include <cstddef>
#include <string>

#include "zu/zu_json.h"

// What is left of the open file `fd`, at most `limit` bytes: a longer one (or /dev/zero) is
// refused once a byte past the limit is read, rather than read into memory. False with the
// operating system's reason, or "it is larger than N bytes", in `fault`.
bool zcReadUpTo(int fd, std::size_t limit, std::string& bytes, std::string& fault);

// `name` says what the text is in a message ("request file '/x'", "the request on stdin").

// The whole file at `path`, or stdin when `path` is empty, at most `limit` bytes (a larger
// file, or /dev/zero, is refused rather than read into memory). False with a one-sentence
// `error` and the operating system's reason when it cannot be opened or read.
bool zcReadInput(const std::string& path, const std::string& name, std::size_t limit,
                 std::string& bytes, std::string& error);

// The UTF-8 JSON object in `bytes`. False with a one-sentence `error` when they are not
// UTF-8 JSON (with the fault's line and column) or not an object.
bool zcParseJsonObject(const std::string& bytes, const std::string& name, ZuJson& document,
                       std::string& error);

// Where UTF-8 JSON text that the framework's parser refused goes wrong, as "line L, column
// C: REASON" (columns count characters from 1); the parser's code alone when no position
// can be given.
std::string zcJsonFault(const std::string& bytes, int parseCode);
