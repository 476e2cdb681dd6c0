// The request document that zucollect sends: {"security_token": token, "input":
// {"method": 60005, ...options}}, built from the command line or taken from a request file.
//
// The caller owns the documents; nothing is kept between calls. One thread.
#pragma once

#include <string>

#include "zu/zu_json.h"
#include "zucollect_options.h"

// The "input" object that the request options ask for.
ZuJson zcBuildInput(const CliOptions& options);

// Reads a request document from a file, or from stdin for "-". False with a one-sentence
// `error` when it cannot be read (the operating system's reason), is not UTF-8 JSON (the
// line and column of the fault) or is not an object.
bool zcLoadRequestFile(const std::string& path, ZuJson& request, std::string& error);

// The whole request: the request file's document (its "security_token" kept unless
// --token replaces it, `hostToken` filled in when it has none) or the built one (--token,
// else `hostToken`). False with `error` when the request file is not usable.
bool zcBuildRequest(const CliOptions& options, const std::wstring& hostToken,
                    ZuJson& request, std::string& error);
