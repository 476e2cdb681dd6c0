// RapidJSON as libzuheap includes it. Every file of the library that uses RapidJSON
// includes it through this header, so that all of them check its invariants the same way.
//
// RapidJSON checks its invariants with RAPIDJSON_ASSERT, which by default aborts the
// process. Here a failed check throws instead, ahead of the step it guards, and the parser
// reports the text as malformed: no input may take the host process down. Readers take
// their stack from zu_text::RapidJsonAllocator, which throws std::bad_alloc where
// RapidJSON's own allocator would hand it a null to write through.
#pragma once

#include "zu_rapidjson_allocator.h"

namespace zuheap {
struct RapidJsonCheckFailed {};
[[noreturn]] void rapidJsonCheckFailed();  // throws RapidJsonCheckFailed (zu_json_parse.cpp)
}  // namespace zuheap

#define RAPIDJSON_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::zuheap::rapidJsonCheckFailed())

#include <rapidjson/encodings.h>
#include <rapidjson/error/error.h>
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/reader.h>
