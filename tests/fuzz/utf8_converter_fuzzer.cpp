// The module's UTF-8 converter on arbitrary wide strings (NUL characters included),
// checked against a second implementation written for plainness rather than speed: it
// decides each character's fate from the Unicode definitions directly and builds the bytes
// bit by bit. The two must agree on success and, when they succeed, byte for byte; a
// failed conversion must leave the output unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_text.h"
#include "zu_utf8.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "utf-8 converter: %s\n", what);
    std::abort();
}

// The code points a wide text spells when read as UTF-16 code units, or nothing when it
// holds an unpaired surrogate or a value that is no code point.
std::optional<std::vector<std::uint32_t>> codePoints(const std::wstring& text) {
    std::vector<std::uint32_t> points;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::int64_t unit = static_cast<std::int64_t>(static_cast<std::uint32_t>(text[i]));
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (unit > 0x10FFFF || low) return std::nullopt;
        if (!high) {
            points.push_back(static_cast<std::uint32_t>(unit));
            continue;
        }
        if (i + 1 == text.size()) return std::nullopt;
        const std::int64_t next = static_cast<std::uint32_t>(text[i + 1]);
        if (next < 0xDC00 || next > 0xDFFF) return std::nullopt;
        points.push_back(
            static_cast<std::uint32_t>(0x10000 + (unit - 0xD800) * 0x400 + (next - 0xDC00)));
        ++i;
    }
    return points;
}

// UTF-8 by its definition: the shortest form, the payload bits spread from the top over a
// lead byte and continuation bytes of six bits each.
std::string encode(std::uint32_t point) {
    int length = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
    static const unsigned char kLeadMarks[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (int i = length - 1; i > 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(0x80 | (point % 64));
        point /= 64;
    }
    bytes[0] = static_cast<char>(kLeadMarks[length] | point);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = zufuzz::wideText(data, size);
    const std::string kUntouched = "untouched";
    std::string bytes = kUntouched;
    const bool converted = convertToUtf8(text, bytes);
    const std::optional<std::vector<std::uint32_t>> points = codePoints(text);
    if (converted != points.has_value())
        fault(converted ? "accepted a bad text" : "refused a good text");
    if (!converted) {
        if (bytes != kUntouched) fault("a failed conversion changed the output");
        return 0;
    }
    std::string expected;
    for (const std::uint32_t point : *points) expected += encode(point);
    if (bytes != expected) fault("bytes differ");
    return 0;
}
