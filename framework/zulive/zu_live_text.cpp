/*
 * Turns file text into lines, fields, numbers, times and JSON values for the live readers. The
 * functions keep no state and build on each other: parseAssignments cuts text with splitLines,
 * cleans each line with trim and hands what follows the '=' to parseShellValue. Characters are
 * compared as plain ASCII bytes, so UTF-8 text passes through whole and the locale plays no part
 * in trimming or lower-casing.
 */
#include "zu_live_text.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "zu_text_utf8.h"

namespace zu_live {

namespace {

// Line ends are not blanks here: splitFields on text that still has its '\n' or '\r' keeps them
// inside a field.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One shell-style value from text[at] on: quoted pieces and unquoted pieces joined.
std::string parseShellValue(const std::string& text, std::size_t at) {
    std::string value;
    // The quote that is open, or 0 outside quotes. One left open runs to the end of the text, and
    // what was gathered is still returned.
    char quote = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0; else value += c;
        } else if (c == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            // Inside double quotes only these characters are escaped.
            if (quote == '"' && next != '"' && next != '\\' && next != '$' && next != '`') {
                // The backslash stays and the next turn of the loop adds the character after it:
                // "a\nb" in double quotes keeps all four characters, while unquoted it gives anb.
                value += c;
            } else {
                value += next;
                ++i;
            }
        } else if (quote == '"') {
            if (c == '"') quote = 0; else value += c;
        } else if (c == '"' || c == '\'') {
            // A quote opens without ending the value, so a"b c"'d' gives ab cd.
            quote = c;
        } else if (isBlank(c) || c == '#') {
            break;
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace

ZuJson jsonText(const std::string& utf8) { return ZuJson::fromString(toWide(utf8)); }

ZuJson jsonTexts(const std::vector<std::string>& utf8) {
    ZuJson array = ZuJson::emptyArray();
    for (const auto& text : utf8) array.add(jsonText(text));
    return array;
}

ZuJson jsonInt(std::int64_t value) { return ZuJson::fromInt64(value); }

std::string trim(const std::string& text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares unequal, so no size check is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size check must come first: for a longer suffix the subtraction would wrap around and
    // compare would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string toLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string join(const std::vector<std::string>& texts, const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += texts[i];
    }
    return joined;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Stopping at the size gives "a\n" one line and an empty text none; "a\n\nb" still gives its
    // empty middle line.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !isBlank(text[end])) ++end;
        // Trailing blanks leave end at at, which must not become an empty field.
        if (end > at) fields.push_back(text.substr(at, end - at));
        at = end;
    }
    return fields;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            // The rest is a piece even when empty: "a:" gives "a" and "", and an empty text gives
            // one empty piece.
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string stripComment(const std::string& line) {
    // Inside one kind of quote the other kind is plain text. A backslash escapes nothing here,
    // unlike in parseShellValue.
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return line.substr(0, i);
        }
    }
    return line;
}

std::string firstLine(const std::string& text) {
    const std::size_t end = text.find('\n');
    std::string line = end == std::string::npos ? text : text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool parseInt64(const std::string& text, std::int64_t& value) {
    const std::string digits = trim(text);
    if (digits.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good number.
    errno = 0;
    const long long parsed = std::strtoll(digits.c_str(), &end, 10);
    // The number must fill the trimmed text: "12kB" stops at k and fails. On failure value keeps
    // what it held.
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    value = parsed;
    return true;
}

std::map<std::string, std::string> parseAssignments(const std::string& text) {
    std::map<std::string, std::string> values;
    for (const auto& raw : splitLines(text)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (startsWith(line, "export ")) line = trim(line.substr(7));
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string key = line.substr(0, equals);
        // "KEY = x" is skipped, since its key would be "KEY " with the blank.
        if (key.find_first_of(" \t") != std::string::npos) continue;
        values[key] = parseShellValue(line, equals + 1);
    }
    return values;
}

std::string isoTimeUtc(std::int64_t secondsSinceEpoch) {
    const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm parts{};
    // gmtime_r fails when the year does not fit its field; the caller then gets an empty text.
    if (gmtime_r(&seconds, &parts) == nullptr) return std::string();
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buffer, length);
}

}  // namespace zu_live
