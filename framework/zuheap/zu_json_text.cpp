// The tree's text (zu_json_text.h): wide characters to UTF-8 and back, ASCII sixteen
// characters at a time, the rest one character at a time.
#include "zu_json_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "zu_text_ascii.h"

namespace zuheap {
namespace {

using zu_text::kAsciiBlock;

// Each limit is the first value that needs one byte more: 0x7FF still takes two bytes, 0x800 takes
// three.
constexpr std::uint32_t kFirstTwoByte = 0x80;
constexpr std::uint32_t kFirstThreeByte = 0x800;
constexpr std::uint32_t kFirstFourByte = 0x10000;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;
constexpr unsigned char kContinuationMark = 0x80;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned kContinuationBits = 6;
constexpr unsigned kContinuationPayload = 0x3F;

// wchar_t is signed: a negative value is taken as its 32 bits, which lie beyond U+10FFFF.
std::uint32_t valueOf(wchar_t c) { return static_cast<std::uint32_t>(c); }

// Its cases must match the branches of encodeTreeChar one for one, because buffers are sized by
// this and then filled without a bounds check.
std::size_t bytesOf(std::uint32_t value) {
    if (value < kFirstTwoByte) return 1;
    if (value < kFirstThreeByte) return 2;
    if (value < kFirstFourByte) return 3;
    if (value <= kLastCodePoint) return 4;
    return 1 + kOutsideContinuations;
}

// The six bits of the value from `shift` upwards, under the 10xxxxxx mark.
char continuation(std::uint32_t value, unsigned shift) {
    return static_cast<char>(kContinuationMark | ((value >> shift) & kContinuationPayload));
}

}  // namespace

// For example 0x20AC lies below 0x10000 and becomes 0xE2 0x82 0xAC: its top four bits in the lead
// byte, then two groups of six. The caller provides the room, up to kMostTreeBytesPerChar bytes.
char* encodeTreeChar(std::uint32_t value, char* out) {
    if (value < kFirstTwoByte) {
        *out++ = static_cast<char>(value);
    } else if (value < kFirstThreeByte) {
        *out++ = static_cast<char>(0xC0 | (value >> 6));
        *out++ = continuation(value, 0);
    } else if (value < kFirstFourByte) {
        *out++ = static_cast<char>(0xE0 | (value >> 12));
        *out++ = continuation(value, 6);
        *out++ = continuation(value, 0);
    } else if (value <= kLastCodePoint) {
        *out++ = static_cast<char>(0xF0 | (value >> 18));
        *out++ = continuation(value, 12);
        *out++ = continuation(value, 6);
        *out++ = continuation(value, 0);
    } else {
        *out++ = static_cast<char>(kOutsideLead);
        // The shifts run 30, 24, down to 0. Six groups have room for 36 bits, so the first carries
        // just the top two: 0xFFFFFFFF gives 0xF8 0x83 and then five times 0xBF.
        for (std::size_t i = kOutsideContinuations; i-- > 0;) {
            *out++ = continuation(value, static_cast<unsigned>(i) * kContinuationBits);
        }
    }
    return out;
}

namespace {

bool isContinuation(unsigned char byte) { return (byte & kContinuationMask) == kContinuationMark; }

}  // namespace

// `ascii` must not exceed `count`, or the subtraction wraps around.
std::size_t treeTextBytes(const wchar_t* wide, std::size_t count, std::size_t ascii) {
    std::size_t i = ascii + zu_text::asciiPrefix(wide + ascii, count - ascii);
    std::size_t bytes = i;
    for (; i < count; ++i) {
        bytes += bytesOf(valueOf(wide[i]));
    }
    return bytes;
}

char* encodeTreeText(const wchar_t* wide, std::size_t count, char* out) {
    std::size_t i = 0;
    while (i < count) {
        if (count - i >= kAsciiBlock && zu_text::isAsciiBlock(wide + i)) {
            zu_text::narrowAsciiBlock(wide + i, out);
            out += kAsciiBlock;
            i += kAsciiBlock;
            continue;
        }
        // A block with a character beyond ASCII in it is encoded singly to its end before the next
        // block test, so mixed text isn't tested again at every character. With 20 characters
        // left, the stops are 16 and then 20.
        const std::size_t stop = count - i < kAsciiBlock ? count : i + kAsciiBlock;
        for (; i < stop; ++i) {
            out = encodeTreeChar(valueOf(wide[i]), out);
        }
    }
    return out;
}

// Every character has exactly one byte that is no continuation, its first, so the others are
// subtracted: 0x61 0xE2 0x82 0xAC is four bytes less two, two characters.
std::size_t wideLength(std::string_view text) {
    const char* bytes = text.data();
    const std::size_t size = text.size();
    std::size_t continuations = 0;
    std::size_t i = 0;
    for (; size - i >= kAsciiBlock; i += kAsciiBlock) {
        if (zu_text::nonAsciiBytes(bytes + i) == 0) continue;
        for (std::size_t j = i; j < i + kAsciiBlock; ++j) {
            continuations += isContinuation(static_cast<unsigned char>(bytes[j]));
        }
    }
    for (; i < size; ++i) {
        continuations += isContinuation(static_cast<unsigned char>(bytes[i]));
    }
    return size - continuations;
}

wchar_t* decodeTreeText(std::string_view text, wchar_t* out) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = at + text.size();
    while (at != end) {
        // The length is checked first, so the block test never reads past the end. Blocks may
        // start at any byte, since a decoded character can end anywhere.
        if (static_cast<std::size_t>(end - at) >= kAsciiBlock &&
            zu_text::nonAsciiBytes(reinterpret_cast<const char*>(at)) == 0) {
            zu_text::widenAsciiBlock(reinterpret_cast<const char*>(at), out);
            out += kAsciiBlock;
            at += kAsciiBlock;
        } else if (*at < kFirstTwoByte) {
            *out++ = static_cast<wchar_t>(*at++);
        } else {
            *out++ = static_cast<wchar_t>(decodeTreeChar(at));
        }
    }
    return out;
}

void assignWide(std::string_view text, std::wstring& out) {
    out.resize(wideLength(text));
    decodeTreeText(text, out.data());
}

std::wstring wideOf(std::string_view text) {
    std::wstring wide;
    assignWide(text, wide);
    return wide;
}

TreeName::TreeName(std::wstring_view wide) {
    encode(wide.data(), wide.size());
}

TreeName::TreeName(const wchar_t* wide) {
    std::uint32_t all = 0;
    std::size_t i = 0;
    // Characters beyond ASCII are cut short here, which does no harm: encode() starts again from
    // the wide text and overwrites them.
    for (; i < kLocalBytes && wide[i] != L'\0'; ++i) {
        all |= valueOf(wide[i]);
        local_[i] = static_cast<char>(wide[i]);
    }
    // The OR of all values stays below 0x80 only if each one does. After 64 characters without a
    // NUL, wide[64] may still be read: a name of exactly 64 fits, one of 65 goes to encode().
    if (all < kFirstTwoByte && (i < kLocalBytes || wide[i] == L'\0')) {
        size_ = i;
        return;
    }
    // The count resumes at i, as no NUL came before it.
    encode(wide, i + std::wcslen(wide + i));
}

void TreeName::encode(const wchar_t* wide, std::size_t count) {
    const std::size_t bytes = treeTextBytes(wide, count);
    char* buffer = local_;
    if (bytes > kLocalBytes) {
        heap_.reset(new char[bytes]);
        buffer = heap_.get();
    }
    encodeTreeText(wide, count, buffer);
    // view() points into this object or its heap block, so it is valid only while the TreeName
    // lives.
    data_ = buffer;
    size_ = bytes;
}

}  // namespace zuheap
