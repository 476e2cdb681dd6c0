// Wide text and UTF-8: the one set of conversions that the framework's libraries and its
// host program zucollect share (linked into each of them as the static library zutext,
// hidden). Wide characters are 32 bits wide; UTF-8 is used at files and at the command
// line.
//
// Wide text is read in one of two ways, chosen by the caller:
// - as code points: every wide character is one value, so a surrogate code unit is a
//   value of its own (the framework's texts);
// - as UTF-16 code units: a high surrogate followed by a low surrogate is one code point,
//   an unpaired surrogate is no character (how the module reads the report it writes).
// A value above U+10FFFF, or a negative one, is no character in either reading.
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

// ---- wide text (read as code points) to UTF-8 ----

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

// ---- wide text (read as UTF-16 code units) to UTF-8 ----

// False, with out unspecified, when the text holds an unpaired surrogate or a value that
// is no code point.
bool utf16ToUtf8(std::wstring_view text, std::string& out);

// The same, but each value that cannot be encoded becomes U+FFFD: for messages, where a
// readable line matters more than an exact one.
std::string utf16ToUtf8Replacing(std::wstring_view text);

// ---- text for people ----

// UTF-8 text as it may be printed on a terminal or in a log line: each control character
// (U+0000..U+001F, U+007F, and U+0080..U+009F when well-formed UTF-8 encodes one) becomes
// \xNN or \u00NN, and a backslash becomes \\, so that a path or a message can neither end
// the line, forge another one nor drive the terminal. Everything else, bytes that are not
// UTF-8 included, stays as it is.
std::string escapeControls(const std::string& utf8);

}  // namespace zu_text
