// ZuStaticDb: the framework's static database of method records.
//
// getMethod gives the framework's record of a method id, or null when it does not know
// the id. Records live until the process ends and are never freed by callers. The
// current API script's "method_names" ({"100": "name", ...}) overrides names; a null
// there removes the id.
//
// Threads: getMethod may be called from any thread at once.
#pragma once

#include <cstdint>

#include "zu/zu_export.h"

namespace ZuStaticDb {

struct MethodRecord {
    const wchar_t* name;         // first member: the method's name
    std::int32_t id;
    const wchar_t* description;
};

class ZU_FRAMEWORK_API Method {
public:
    static const MethodRecord* getMethod(std::int32_t id);
};

}  // namespace ZuStaticDb
