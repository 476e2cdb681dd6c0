// The module's UTF-8 encoder, used at the file boundary: the report's text and the
// report's path are written as UTF-8.
#pragma once

#include <string>

// Converts wide text, read as UTF-16 code units (a high surrogate followed by a low one is
// one code point), to UTF-8 without a byte-order mark. Returns false, leaving `bytes`
// unchanged, for an unpaired surrogate or a value outside 0..U+10FFFF. Pure: safe on any
// thread.
bool convertToUtf8(const std::wstring& text, std::string& bytes);
