// Text at zucollect's boundaries: command-line arguments and request files arrive as UTF-8
// bytes, the module speaks wide text (32-bit characters), and the report leaves on stdout
// as UTF-8 again; and the one rule by which text from elsewhere is shown to people.
//
// Wide text is read as the module reads it for its report file: a high surrogate followed
// by a low surrogate is one code point, every other value is a code point of its own up to
// U+10FFFF. Plain functions without state; any thread may call them.
#pragma once

#include <cstddef>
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

// How many characters of a text are shown: the length of the longest path that Linux
// opens (PATH_MAX), so that no path is cut, while a text of a megabyte stays a few
// kilobytes wherever it goes.
inline constexpr std::size_t kZcShownCharacters = 4096;

// UTF-8 text from elsewhere (a report's values, paths, messages) as it may be shown on a
// terminal, in a line on stderr, in a metrics label or in an event: the one rule for all
// of them (the name says where it began), so that such a text can neither end a line,
// forge another, drive the terminal nor reorder what follows it.
// - C0 controls and DEL (U+0000..U+001F, U+007F) become \xNN, C1 controls (U+0080..U+009F)
//   \u00NN, the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
//   U+2066..U+2069) \uNNNN, a byte that is not part of well-formed UTF-8 \xNN, and a
//   backslash \\; everything else stays as it is (lowercase hex digits).
// - After kZcShownCharacters characters (a well-formed character or a stray byte each
//   counts one) the text is cut, and "...[N more characters]" says how much was left out.
std::string zcForTerminal(const std::string& utf8);
