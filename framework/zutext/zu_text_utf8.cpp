/*
 * Converts between UTF-8 bytes and wide strings, with one shared core for each direction:
 * decodeSequence reads a single character for the three functions that take bytes, and encode does
 * the whole work for the three that produce them. Every loop first tries a run of kAsciiBlock
 * characters and drops to one character at a time when the run holds anything else or too little
 * input is left. Within a direction, the public functions differ mainly in what a bad value leads
 * to: a false result, U+FFFD or an escape.
 */
#include "zu_text_utf8.h"

#include <cstddef>
#include <cstdint>

#include "zu_text_ascii.h"

namespace zu_text {
namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;
constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kSurrogateLast = 0xDFFF;
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// What an encoder does with a value it cannot encode.
enum class Unencodable {
    kFail,
    kReplace,          // U+FFFD
    kEscapeSurrogates, // a surrogate as \uXXXX, anything else U+FFFD
};

bool isSurrogate(std::uint32_t value) { return value >= kHighSurrogateFirst && value <= kSurrogateLast; }
bool isScalarValue(std::uint32_t value) { return value <= kMaxCodePoint && !isSurrogate(value); }

// wchar_t may be signed: a negative value must not pass as a small code point, so it is
// taken as an unsigned 32-bit value, which lies above U+10FFFF.
std::uint32_t unitAt(std::wstring_view text, std::size_t at) { return static_cast<std::uint32_t>(text[at]); }

// Expects a scalar value, which encode checks first; nothing here rejects a surrogate. The lead
// byte carries the length and the top bits, each further byte six more: U+20AC becomes E2 82 AC.
void appendScalar(std::uint32_t value, std::string& out) {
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

void appendEscape(std::uint32_t value, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Encodes text; false only when a value cannot be encoded and `unencodable` is kFail.
bool encode(std::wstring_view text, std::string& out, Unencodable unencodable) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // The length is compared first, so that the block test never reads past the end of the
        // text.
        if (text.size() - at >= kAsciiBlock && isAsciiBlock(text.data() + at)) {
            const std::size_t size = out.size();
            out.resize(size + kAsciiBlock);
            narrowAsciiBlock(text.data() + at, &out[size]);
            // One less than the block, because the loop's own ++at adds the last step.
            at += kAsciiBlock - 1;
            continue;
        }
        const std::uint32_t value = unitAt(text, at);
        if (isScalarValue(value)) {
            appendScalar(value, out);
        } else if (unencodable == Unencodable::kFail) {
            return false;
        } else if (unencodable == Unencodable::kEscapeSurrogates && isSurrogate(value)) {
            appendEscape(value, out);
        } else {
            appendScalar(kReplacementCharacter, out);
        }
    }
    return true;
}

// Decodes the UTF-8 sequence at bytes[at] into codePoint and gives its length, or 0 when
// it is not well formed: truncated, overlong, a surrogate or beyond U+10FFFF.
std::size_t decodeSequence(std::string_view bytes, std::size_t at, std::uint32_t& codePoint) {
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
        // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
        return 0;
    }
    // Must come before the loop, which reads up to bytes[at + length - 1].
    if (bytes.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // C0 AF decodes to 0x2F, below 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800, a
    // surrogate. codePoint has been overwritten by then, so callers must test the length before
    // using it.
    return codePoint < smallest || !isScalarValue(codePoint) ? 0 : length;
}

}  // namespace

bool utf8ToWide(std::string_view bytes, std::wstring& out) {
    out.clear();
    // Enough for any input, since each wide character uses up at least one byte.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at >= kAsciiBlock && nonAsciiBytes(bytes.data() + at) == 0) {
            const std::size_t size = out.size();
            out.resize(size + kAsciiBlock);
            widenAsciiBlock(bytes.data() + at, &out[size]);
            at += kAsciiBlock;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = decodeSequence(bytes, at, codePoint);
        if (length == 0) return false;
        out += static_cast<wchar_t>(codePoint);
        at += length;
    }
    return true;
}

// Takes the same steps as utf8ToWide without storing anything; a change to what one accepts must
// be made in the other too.
bool isUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at >= kAsciiBlock && nonAsciiBytes(bytes.data() + at) == 0) {
            at += kAsciiBlock;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = decodeSequence(bytes, at, codePoint);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::wstring utf8ToWideReplacing(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at >= kAsciiBlock && nonAsciiBytes(bytes.data() + at) == 0) {
            const std::size_t size = out.size();
            out.resize(size + kAsciiBlock);
            widenAsciiBlock(bytes.data() + at, &out[size]);
            at += kAsciiBlock;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = decodeSequence(bytes, at, codePoint);
        out += static_cast<wchar_t>(length == 0 ? kReplacementCharacter : codePoint);
        // After a bad byte only that byte is skipped, so a good character behind it is kept: E2 82
        // 41 gives U+FFFD, U+FFFD and "A".
        at += length == 0 ? 1 : length;
    }
    return out;
}

bool toUtf8(std::wstring_view text, std::string& out) {
    return encode(text, out, Unencodable::kFail);
}

std::string toUtf8Replacing(std::wstring_view text) {
    std::string out;
    // The result can be ignored: encode returns false for kFail alone.
    encode(text, out, Unencodable::kReplace);
    return out;
}

std::string jsonLineToUtf8(std::wstring_view jsonText) {
    std::string out;
    encode(jsonText, out, Unencodable::kEscapeSurrogates);
    return out;
}

}  // namespace zu_text
