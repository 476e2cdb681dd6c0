#include "zucollect_text.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::uint32_t kLastCodePoint = 0x10FFFF;
constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kSurrogateLast = 0xDFFF;
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr char kHex[] = "0123456789abcdef";

bool isSurrogate(std::uint32_t value) { return value >= kHighSurrogateFirst && value <= kSurrogateLast; }
bool isScalarValue(std::uint32_t value) { return value <= kLastCodePoint && !isSurrogate(value); }

// The code point of the well-formed UTF-8 sequence at bytes[at] and its length, or 0 when
// none starts there: truncated, overlong, a surrogate or beyond U+10FFFF.
std::size_t decodeSequence(const std::string& bytes, std::size_t at, std::uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    std::uint32_t smallest = 0;  // below it the form is overlong
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return codePoint < smallest || !isScalarValue(codePoint) ? 0 : length;
}

void appendUtf8(std::uint32_t value, std::string& out) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// Characters taken at once where they are all ASCII, as almost all of a report is: a
// fixed count, so that the compiler makes the look and the copy a few vector steps.
constexpr std::size_t kAsciiRun = 16;

bool isAsciiRun(const wchar_t* text) {
    std::uint32_t all = 0;
    for (std::size_t i = 0; i < kAsciiRun; ++i) all |= static_cast<std::uint32_t>(text[i]);
    return all < 0x80;
}

// Encodes wide text read as UTF-16 code units; a value that is no character fails the
// text, or becomes U+FFFD when `replace`.
bool encode(std::wstring_view text, std::string& out, bool replace) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.size() - at >= kAsciiRun && isAsciiRun(text.data() + at)) {
            const std::size_t size = out.size();
            out.resize(size + kAsciiRun);
            for (std::size_t i = 0; i < kAsciiRun; ++i) out[size + i] = static_cast<char>(text[at + i]);
            at += kAsciiRun - 1;
            continue;
        }
        // wchar_t may be signed: a negative value is taken as one above U+10FFFF.
        std::uint32_t value = static_cast<std::uint32_t>(text[at]);
        if (value >= kHighSurrogateFirst && value < kLowSurrogateFirst && at + 1 < text.size()) {
            const auto next = static_cast<std::uint32_t>(text[at + 1]);
            if (next >= kLowSurrogateFirst && next <= kSurrogateLast) {
                value = 0x10000 + ((value - kHighSurrogateFirst) << 10) + (next - kLowSurrogateFirst);
                ++at;
            }
        }
        if (!isScalarValue(value)) {
            if (!replace) return false;
            value = kReplacementCharacter;
        }
        appendUtf8(value, out);
    }
    return true;
}

bool isBidirectionalControl(std::uint32_t value) {
    return value == 0x061C || value == 0x200E || value == 0x200F || (value >= 0x202A && value <= 0x202E) ||
           (value >= 0x2066 && value <= 0x2069);
}

void appendByteEscape(unsigned char byte, std::string& out) {
    out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

void appendCodePointEscape(std::uint32_t value, std::string& out) {
    out += {'\\', 'u', kHex[(value >> 12) & 0xF], kHex[(value >> 8) & 0xF], kHex[(value >> 4) & 0xF],
            kHex[value & 0xF]};
}

// The character (or stray byte) at bytes[at] as the rule shows it; gives its length.
std::size_t appendShown(const std::string& bytes, std::size_t at, std::string& out) {
    std::uint32_t value = 0;
    const std::size_t length = decodeSequence(bytes, at, value);
    if (length == 0) {
        appendByteEscape(static_cast<unsigned char>(bytes[at]), out);
        return 1;
    }
    if (value == '\\') {
        out += "\\\\";
    } else if (value < 0x20 || value == 0x7F) {
        appendByteEscape(static_cast<unsigned char>(value), out);
    } else if ((value >= 0x80 && value <= 0x9F) || isBidirectionalControl(value)) {
        appendCodePointEscape(value, out);
    } else {
        out.append(bytes, at, length);
    }
    return length;
}

// How many characters (or stray bytes) bytes holds from `at` on.
std::size_t charactersFrom(const std::string& bytes, std::size_t at) {
    std::size_t count = 0;
    for (std::uint32_t value = 0; at < bytes.size(); ++count) {
        const std::size_t length = decodeSequence(bytes, at, value);
        at += length == 0 ? 1 : length;
    }
    return count;
}

}  // namespace

bool zcUtf8ToWide(const std::string& bytes, std::wstring& out) {
    out.clear();
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = decodeSequence(bytes, at, codePoint);
        if (length == 0) return false;
        out += static_cast<wchar_t>(codePoint);
        at += length;
    }
    return true;
}

bool zcWideToUtf8(std::wstring_view text, std::string& out) { return encode(text, out, false); }

std::string zcWideToUtf8Lossy(const std::wstring& text) {
    std::string out;
    encode(text, out, true);
    return out;
}

std::string zcForTerminal(const std::string& utf8) {
    std::string out;
    out.reserve(std::min(utf8.size(), kZcShownCharacters * 4));
    std::size_t at = 0;
    for (std::size_t shown = 0; at < utf8.size() && shown < kZcShownCharacters; ++shown) {
        at += appendShown(utf8, at, out);
    }
    if (at < utf8.size()) {
        out += "...[" + std::to_string(charactersFrom(utf8, at)) + " more characters]";
    }
    return out;
}
