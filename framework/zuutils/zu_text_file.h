// Text and file helpers shared by the framework's libraries (linked into each of them,
// hidden): wide text to UTF-8, one-line appends to log files, reading a whole file.
//
// Threads: every function may be called from any thread; appendLine serialises the
// appends made through it within one library.
#pragma once

#include <string>

namespace zu_text {

// A JSON line as UTF-8. Unicode scalar values are encoded as they stand. A surrogate code
// unit (U+D800..U+DFFF) cannot be encoded in UTF-8, so it is written as the JSON escape
// \uXXXX (lowercase hex), which keeps the exact value for a reader; the caller guarantees
// that such characters only occur inside string literals, as in a line written by
// ZuJson::toString. Any other value (negative, or above U+10FFFF) is no character at all
// and becomes U+FFFD.
std::string jsonLineToUtf8(const std::wstring& jsonText);

// Strict UTF-8 for names handed to the operating system: false when the text holds a
// value that is no Unicode scalar value (then out is unspecified).
bool toUtf8(const std::wstring& text, std::string& out);

// UTF-8 for text that is shown or stored: a value that is no Unicode scalar value becomes
// U+FFFD.
std::string toUtf8Replacing(const std::wstring& text);

// Appends line and a newline to the file at path (created when missing), opening it in
// append mode for this one write. Returns false when the file cannot be opened or
// written.
bool appendLine(const std::string& path, const std::string& line);

// Reads the whole file at path into content. On failure returns false and puts the
// operating system's description of the fault into fault.
bool readFile(const std::string& path, std::string& content, std::string& fault);

// The same for a file already open for reading, from its current offset to its end.
bool readOpenFile(int fd, std::string& content, std::string& fault);

}  // namespace zu_text
