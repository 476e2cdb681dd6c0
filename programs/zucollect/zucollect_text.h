// Text conversions at zucollect's boundaries: command-line arguments and request files
// arrive as UTF-8 bytes, the module speaks wide text (32-bit characters), and the report
// leaves on stdout as UTF-8 again.
//
// Wide text is read as the module reads it for its report file: a high surrogate followed
// by a low surrogate is one code point, every other value is a code point of its own up to
// U+10FFFF. Plain functions without state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into
// wide text. False, with out unspecified, when the bytes are not valid UTF-8.
bool zcUtf8ToWide(const std::string& bytes, std::wstring& out);

// Encodes wide text as UTF-8, ASCII sixteen characters at a time: also the module's answer
// where it lies, without a wide copy. False, with out unspecified, when the text holds an
// unpaired surrogate, a negative value or one above U+10FFFF.
bool zcWideToUtf8(std::wstring_view text, std::string& out);

// The same, but each value that cannot be encoded becomes U+FFFD: for messages on stderr,
// where a readable line matters more than an exact one.
std::string zcWideToUtf8Lossy(const std::wstring& text);

// UTF-8 text for a line on a terminal or in a log: control characters escaped (\x1b,
// \x0a, \u009b) and backslashes doubled, so that a path or message from elsewhere can
// neither forge a line nor drive the terminal.
std::string zcForTerminal(const std::string& utf8);
