// Wide text from a fuzzer's bytes, shared by the fuzz targets.
//
// Well-formed UTF-8 is read as the characters it spells, so that seed files stay readable
// and mutations keep their structure. Everything else still reaches the code under test as
// a wide character, so that no hostile value is out of the fuzzer's reach: UTF-8 shapes are
// decoded without the range, overlong and surrogate checks (ED A0 80 gives an unpaired
// U+D800, F4 90 80 80 gives 0x110000, up to 0x1FFFFF), and a byte that starts no sequence
// becomes the negative value -byte. A NUL byte is a NUL character.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zufuzz {

// The length of the sequence a lead byte starts (1 for ASCII), or 0 for a byte that
// starts none.
inline std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// Decodes the sequence of `length` bytes at `bytes`, or gives false when a byte after the
// lead is no continuation byte.
inline bool decodeSequence(const unsigned char* bytes, std::size_t length, std::uint32_t& value) {
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    value = bytes[0] & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return false;
        value = (value << 6) | (bytes[i] & 0x3Fu);
    }
    return true;
}

inline std::wstring wideText(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    text.reserve(size);
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = sequenceLength(data[at]);
        std::uint32_t value = 0;
        if (length != 0 && length <= size - at && decodeSequence(data + at, length, value)) {
            text.push_back(static_cast<wchar_t>(value));
            at += length;
        } else {
            text.push_back(static_cast<wchar_t>(-static_cast<std::int32_t>(data[at])));
            at += 1;
        }
    }
    return text;
}

inline std::wstring wideText(const std::string& bytes) {
    return wideText(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace zufuzz
