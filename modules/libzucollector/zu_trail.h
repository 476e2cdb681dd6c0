// Writing one record to the calling thread's result trail.
//
// Every recording site of the module does the same three calls on its own thread: add the
// record, evaluate its code, and take back what the trail reports for the thread. The
// trail belongs to the framework; it is fetched anew for each call and never kept.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "zu/zu_call_tree.h"

// Adds the record (line, file, code text, message), evaluates `code` and returns the
// trail's result for the calling thread, which is `code`.
inline std::int32_t zuRecordResult(std::int32_t line, const wchar_t* file, const wchar_t* codeText,
                                   const std::wstring& message, std::int32_t code) {
    ZuCallTree::instance(std::this_thread::get_id())
        ->addRecord(line, std::wstring(file), std::wstring(codeText), message);
    ZuCallTree::evaluateResult(code);
    return ZuCallTree::instance(std::this_thread::get_id())->finish(0);
}
