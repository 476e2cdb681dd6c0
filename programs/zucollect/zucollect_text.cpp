#include "zucollect_text.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kSurrogateLast = 0xDFFF;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;
constexpr std::uint32_t kReplacement = 0xFFFD;

bool isHighSurrogate(std::uint32_t value) {
    return value >= kHighSurrogateFirst && value < kLowSurrogateFirst;
}

bool isLowSurrogate(std::uint32_t value) {
    return value >= kLowSurrogateFirst && value <= kSurrogateLast;
}

void appendUtf8(std::uint32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Encodes text; a value that cannot be encoded fails the call, or becomes U+FFFD when
// `replace` is set.
bool encode(const std::wstring& text, std::string& out, bool replace) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // wchar_t may be signed: a negative value must not pass as a small code point.
        const std::int64_t raw = static_cast<std::int64_t>(text[i]);
        std::uint32_t codePoint = kReplacement;
        bool valid = raw >= 0 && raw <= kLastCodePoint;
        if (valid) {
            codePoint = static_cast<std::uint32_t>(raw);
            if (isHighSurrogate(codePoint) && i + 1 < text.size() &&
                isLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) {
                const std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]);
                codePoint = 0x10000 + ((codePoint - kHighSurrogateFirst) << 10) +
                            (low - kLowSurrogateFirst);
                ++i;
            } else if (isHighSurrogate(codePoint) || isLowSurrogate(codePoint)) {
                valid = false;
            }
        }
        if (!valid) {
            if (!replace) {
                return false;
            }
            codePoint = kReplacement;
        }
        appendUtf8(codePoint, out);
    }
    return true;
}

}  // namespace

bool zcUtf8ToWide(const std::string& bytes, std::wstring& out) {
    out.clear();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t smallest = 0;  // below it the form is overlong
        if (lead < 0x80) {
            length = 1;
            codePoint = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < smallest || codePoint > kLastCodePoint ||
            (codePoint >= kHighSurrogateFirst && codePoint <= kSurrogateLast)) {
            return false;
        }
        out += static_cast<wchar_t>(codePoint);
        i += length;
    }
    return true;
}

bool zcWideToUtf8(const std::wstring& text, std::string& out) {
    return encode(text, out, false);
}

std::string zcWideToUtf8Lossy(const std::wstring& text) {
    std::string out;
    encode(text, out, true);
    return out;
}
