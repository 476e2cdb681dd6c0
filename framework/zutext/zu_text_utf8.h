// Wide text and UTF-8: the one set of conversions of the framework's libraries (linked
// into each of them as the static library zutext, hidden). Wide characters are 32 bits
// wide; UTF-8 is used at files. Wide text is read as code points: every wide character is
// one value, so a surrogate code unit is a value of its own; a value above U+10FFFF, or a
// negative one, is no character.
//
// ASCII, which almost all of this text is, goes sixteen characters at a time
// (zu_text_ascii.h). Pure functions without state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace zu_text {

// ---- UTF-8 to wide text ----

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): false, with out
// unspecified, when the bytes are not well formed.
bool utf8ToWide(std::string_view bytes, std::wstring& out);

// Whether the bytes are strict UTF-8, as utf8ToWide takes them.
bool isUtf8(std::string_view bytes);

// The same for bytes read from files that may be damaged: each byte that does not start a
// well-formed sequence becomes U+FFFD, so the text stays readable.
std::wstring utf8ToWideReplacing(std::string_view bytes);

// ---- wide text to UTF-8 ----

// Strict, for names handed to the operating system: false when the text holds a value
// that is no Unicode scalar value (then out is unspecified).
bool toUtf8(std::wstring_view text, std::string& out);

// For text that is shown or stored: a value that is no Unicode scalar value becomes
// U+FFFD.
std::string toUtf8Replacing(std::wstring_view text);

// A JSON line as UTF-8. A surrogate code unit (U+D800..U+DFFF) cannot be encoded in UTF-8,
// so it is written as the JSON escape \uXXXX (lowercase hex), which keeps the exact value
// for a reader; the caller guarantees that such characters only occur inside string
// literals, as in a line written by ZuJson::toString. Any other value that is no character
// becomes U+FFFD.
std::string jsonLineToUtf8(std::wstring_view jsonText);

}  // namespace zu_text
