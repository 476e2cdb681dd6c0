// Text functions of the live readers: UTF-8 and wide text (the framework's converters), trimming and splitting, and the
// few small file formats that several readers share (shell-style assignments).
//
// Everything here is a pure function; any thread may call it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zu_text_utf8.h"

namespace zu_live {

// File contents are bytes; they become wide text as UTF-8, each invalid sequence as
// U+FFFD, so that a damaged file still gives readable text.
inline std::wstring toWide(const std::string& utf8) { return zu_text::utf8ToWideReplacing(utf8); }
// Wide text as UTF-8; a value that is no Unicode scalar value becomes U+FFFD.
inline std::string toUtf8(const std::wstring& text) { return zu_text::toUtf8Replacing(text); }

// JSON values made from UTF-8 text.
ZuJson jsonText(const std::string& utf8);
ZuJson jsonTexts(const std::vector<std::string>& utf8);
ZuJson jsonInt(std::int64_t value);

std::string trim(const std::string& text);
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
std::string toLower(std::string text);
// Lines without their line ends; a final line end gives no empty last line.
std::vector<std::string> splitLines(const std::string& text);
// Fields separated by runs of blanks and tabs.
std::vector<std::string> splitFields(const std::string& text);
// Pieces between each occurrence of separator (empty pieces kept).
std::vector<std::string> split(const std::string& text, char separator);
// The texts joined, separator between each two.
std::string join(const std::vector<std::string>& texts, const std::string& separator);
// A line with everything from an unquoted '#' removed; for formats where '#' starts a
// comment anywhere on the line.
std::string stripComment(const std::string& line);
// The text of a file's first line, or the whole text when it has one line.
std::string firstLine(const std::string& text);
bool parseInt64(const std::string& text, std::int64_t& value);

// Shell-style assignments, as os-release(5), /etc/default/* and ufw.conf use them:
// KEY=VALUE lines, '#' comment lines, values unquoted or in single or double quotes, with
// backslash escapes outside single quotes. Later assignments win.
std::map<std::string, std::string> parseAssignments(const std::string& text);

// A time as ISO 8601 UTC text, "2024-01-31T12:00:00Z".
std::string isoTimeUtc(std::int64_t secondsSinceEpoch);

}  // namespace zu_live
