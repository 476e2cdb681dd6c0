// The module's wide-to-UTF-8 encoder (see zu_utf8.h).
//
// One pass, chunk by chunk, into a string of the converter's own that replaces the caller's
// only when the whole text has converted. The pass takes kLanes units at a time in one
// vector (GCC and Clang vector types: SSE2 on x86-64, Advanced SIMD on aarch64, plain code
// where a processor has neither): blocks of ASCII are copied, vectors below the surrogates
// need no checks, the others are checked as they are encoded; the last units go one at a
// time, each in the first lane of a vector, through the same rules.
#include "zu_utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Lanes hold the units' bits as unsigned numbers, so that arithmetic on a unit that breaks
// the text, which is then thrown away, is still defined.
using Lanes = std::uint32_t __attribute__((vector_size(16)));
// The same bits as signed numbers, for comparisons that SSE2 makes in one instruction.
using SignedLanes = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::uint32_t);
constexpr std::size_t kBlock = 4 * kLanes;
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t), "wide characters are 32 bits");

constexpr std::uint32_t kFirstTwoByte = 0x80;
constexpr std::uint32_t kFirstThreeByte = 0x800;
constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kSurrogateHalfMask = ~0x3FFu;
constexpr std::uint32_t kFirstFourByte = 0x10000;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

// Units in one chunk: the output grows chunk by chunk by at most kMostBytesPerUnit a unit,
// a few pages, which the chunk's encoding then fills.
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kMostBytesPerUnit = 4;
// Each character's bytes are stored as one word of four, the next character's overwriting
// the unused ones; the output has room for the last word's unused bytes.
constexpr std::size_t kWordBytes = 4;
constexpr std::size_t kWordSlack = kWordBytes - 1;

inline Lanes splat(std::uint32_t value) {
    return Lanes{} + value;
}

inline Lanes loadLanes(const wchar_t* units) {
    Lanes lanes;
    std::memcpy(&lanes, units, sizeof lanes);
    return lanes;
}

// The unit at i in every lane; zero past the text's ends.
inline Lanes unitLane(const wchar_t* units, std::size_t i, std::size_t size) {
    return i < size ? splat(static_cast<std::uint32_t>(units[i])) : Lanes{};
}

inline bool anyLane(Lanes mask) {
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Comparisons give all ones in a lane where they hold, zero elsewhere.
inline Lanes isBelow(Lanes units, std::uint32_t limit) {
    return (Lanes)(units < limit);
}

// Exact for lanes below 2^31, as every unit of a convertible text is.
inline Lanes isAtLeast(Lanes units, std::uint32_t limit) {
    return (Lanes)((SignedLanes)units >= static_cast<std::int32_t>(limit));
}

inline Lanes isHighSurrogate(Lanes units) {
    return (Lanes)((units & kSurrogateHalfMask) == kHighSurrogateFirst);
}

inline Lanes isLowSurrogate(Lanes units) {
    return (Lanes)((units & kSurrogateHalfMask) == kLowSurrogateFirst);
}

inline Lanes choose(Lanes mask, Lanes ifSet, Lanes otherwise) {
    return (ifSet & mask) | (otherwise & ~mask);
}

// All ones where a unit breaks the text: above U+10FFFF, a high surrogate not followed by
// a low one, or a low surrogate not preceded by a high one.
inline Lanes isBroken(Lanes units, Lanes previous, Lanes next) {
    return ~isBelow(units, kLastCodePoint + 1) |
           (isHighSurrogate(units) & ~isLowSurrogate(next)) |
           (isLowSurrogate(units) & ~isHighSurrogate(previous));
}

// The code point that starts at each unit: a high surrogate joined with the low one after
// it.
inline Lanes codePoints(Lanes units, Lanes next) {
    const Lanes joined =
        kFirstFourByte + ((units - kHighSurrogateFirst) << 10) + (next - kLowSurrogateFirst);
    return choose(isHighSurrogate(units), joined, units);
}

// Each code point's UTF-8 length; zero for a low surrogate, written with its high half.
inline Lanes utf8Lengths(Lanes units, Lanes codePoints) {
    const Lanes negatedExtra = isAtLeast(codePoints, kFirstTwoByte) +
                               isAtLeast(codePoints, kFirstThreeByte) +
                               isAtLeast(codePoints, kFirstFourByte);
    return (1 - negatedExtra) & ~isLowSurrogate(units);
}

// The UTF-8 bytes of each code point below U+10000 in the order they are written, the
// first in the lowest eight bits, and their count in the highest eight.
inline Lanes packedUtf8Words(Lanes c) {
    const Lanes twoBytes = isAtLeast(c, kFirstTwoByte);
    const Lanes threeBytes = isAtLeast(c, kFirstThreeByte);
    const Lanes two = (0xC0 | (c >> 6)) | (0x80 | (c & 0x3F)) << 8;
    const Lanes three =
        (0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
    const Lanes words = choose(threeBytes, three, choose(twoBytes, two, c));
    return words | (1 - twoBytes - threeBytes) << 24;
}

// The UTF-8 bytes of each code point in the order they are written, the first in the
// lowest eight bits.
inline Lanes utf8Words(Lanes c) {
    const Lanes twoBytes = isAtLeast(c, kFirstTwoByte);
    const Lanes threeBytes = isAtLeast(c, kFirstThreeByte);
    const Lanes two = (0xC0 | (c >> 6)) | (0x80 | (c & 0x3F)) << 8;
    const Lanes three =
        (0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
    const Lanes four = (0xF0 | (c >> 18)) | (0x80 | ((c >> 12) & 0x3F)) << 8 |
                       (0x80 | ((c >> 6) & 0x3F)) << 16 | (0x80 | (c & 0x3F)) << 24;
    const Lanes belowFour = choose(threeBytes, three, choose(twoBytes, two, c));
    return choose(isAtLeast(c, kFirstFourByte), four, belowFour);
}

// Byte by byte, so the order holds on any processor; compilers join them into one store.
inline void storeWord(std::uint32_t word, char* out) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kWordBytes; ++k) {
        out[k] = static_cast<char>(word >> (8 * k));
    }
}

// Stores words of packedUtf8Words: the count byte is overwritten by the next character's.
inline char* storePackedWords(Lanes packed, char* out) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kLanes; ++k) {
        storeWord(packed[k], out);
        out += packed[k] >> 24;
    }
    return out;
}

inline char* storeWords(Lanes words, Lanes lengths, char* out) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kLanes; ++k) {
        storeWord(words[k], out);
        out += lengths[k];
    }
    return out;
}

inline bool isAsciiBlock(const wchar_t* units) {
    Lanes all{};
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kBlock; j += kLanes) {
        all |= loadLanes(units + j);
    }
    return !anyLane(~isBelow(all, kFirstTwoByte));
}

inline void copyAsciiBlock(const wchar_t* units, char* out) {
    char bytes[kBlock];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kBlock; ++j) {
        bytes[j] = static_cast<char>(units[j]);
    }
    std::memcpy(out, bytes, kBlock);
}

// Units before i, in lanes: the unit before each.
inline Lanes previousLanes(const wchar_t* units, std::size_t i) {
    if (i > 0) {
        return loadLanes(units + i - 1);
    }
    Lanes previous{};
    for (std::size_t k = 1; k < kLanes; ++k) {
        previous[k] = static_cast<std::uint32_t>(units[k - 1]);
    }
    return previous;
}

// Encodes kLanes units at i whose next unit exists, adding to `broken` where they break the
// text. Returns the position after their bytes.
inline char* encodeLanes(const wchar_t* units, std::size_t i, char* out, Lanes& broken) {
    const Lanes lanes = loadLanes(units + i);
    if (!anyLane(~isBelow(lanes, kHighSurrogateFirst))) {
        return storePackedWords(packedUtf8Words(lanes), out);
    }
    const Lanes next = loadLanes(units + i + 1);
    broken |= isBroken(lanes, previousLanes(units, i), next);
    const Lanes points = codePoints(lanes, next);
    return storeWords(utf8Words(points), utf8Lengths(lanes, points), out);
}

// Encodes units [i, stop) of a text of `size` units into `out`, which has room for
// kMostBytesPerUnit bytes a unit and kWordSlack. Returns the position after their bytes,
// or nullptr when they break the text. A surrogate pair may straddle two vectors: the
// first writes it whole, the second nothing for its low half.
inline char* encodeChunk(const wchar_t* units, std::size_t i, std::size_t stop,
                         std::size_t size, char* out) {
    Lanes broken{};
    while (stop - i > kBlock) {
        if (isAsciiBlock(units + i)) {
            copyAsciiBlock(units + i, out);
            out += kBlock;
            i += kBlock;
        } else {
#pragma GCC unroll 4
            for (std::size_t j = 0; j < kBlock; j += kLanes) {
                out = encodeLanes(units, i + j, out, broken);
            }
            i += kBlock;
        }
    }
    for (; i < stop; ++i) {
        const Lanes unit = unitLane(units, i, size);
        const Lanes next = unitLane(units, i + 1, size);
        broken |= isBroken(unit, i > 0 ? unitLane(units, i - 1, size) : Lanes{}, next);
        const Lanes point = codePoints(unit, next);
        storeWord(utf8Words(point)[0], out);
        out += utf8Lengths(unit, point)[0];
    }
    return anyLane(broken) ? nullptr : out;
}

// The end of the chunk that starts at i: a surrogate pair stays in one chunk.
inline std::size_t chunkEnd(const wchar_t* units, std::size_t i, std::size_t size) {
    std::size_t stop = i + std::min(kChunk, size - i);
    if (stop < size && anyLane(isHighSurrogate(unitLane(units, stop - 1, size)))) {
        ++stop;
    }
    return stop;
}

// Makes room in `out` for `room` bytes more, reserving at once for the rest of the text as
// far as the `done` units so far predict it, and at least doubling, so that a text whose
// later part takes more bytes a unit than its start is still copied only a few times.
inline void reserveFor(std::string& out, std::size_t room, std::size_t done, std::size_t size) {
    const std::size_t needed = out.size() + room;
    if (needed <= out.capacity()) {
        return;
    }
    std::size_t expected = needed;
    if (done > 0) {
        const double perUnit = static_cast<double>(out.size()) / static_cast<double>(done);
        expected += static_cast<std::size_t>(perUnit * static_cast<double>(size - done));
    }
    out.reserve(std::max(expected, 2 * out.capacity()));
}

}  // namespace

bool convertToUtf8(const std::wstring& text, std::string& bytes) {
    const wchar_t* units = text.data();
    const std::size_t size = text.size();
    std::string out;
    // Exact for ASCII, a byte a unit, with room for the last chunk's worst case.
    out.reserve(size + (kMostBytesPerUnit - 1) * std::min(kChunk, size) + kWordSlack);
    for (std::size_t i = 0; i < size;) {
        const std::size_t stop = chunkEnd(units, i, size);
        const std::size_t at = out.size();
        const std::size_t room = kMostBytesPerUnit * (stop - i) + kWordSlack;
        reserveFor(out, room, i, size);
        out.resize(at + room);
        const char* end = encodeChunk(units, i, stop, size, &out[at]);
        if (end == nullptr) {
            return false;
        }
        out.resize(static_cast<std::size_t>(end - out.data()));
        i = stop;
    }
    bytes.swap(out);
    return true;
}
