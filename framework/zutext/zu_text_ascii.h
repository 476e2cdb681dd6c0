// Blocks of ASCII text between wide characters (32 bits) and bytes, sixteen characters at
// a time: the fast path of the framework's conversions and its JSON trees, since almost
// all of their text is ASCII. SSE2 on x86-64, Advanced SIMD on aarch64, plain code on
// other processors; each function gives the same result on all of them.
//
// Pure inline functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace zu_text {

inline constexpr std::size_t kAsciiBlock = 16;

// Whether the 16 wide characters at `wide` are all ASCII (0 to 0x7F; a negative wchar_t
// is not).
inline bool isAsciiBlock(const wchar_t* wide) {
#if defined(__SSE2__)
    const __m128i* at = reinterpret_cast<const __m128i*>(wide);
    const __m128i all = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                     _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, _mm_set1_epi32(~0x7F)), _mm_setzero_si128())) ==
           0xFFFF;
#elif defined(__aarch64__)
    const std::uint32_t* at = reinterpret_cast<const std::uint32_t*>(wide);
    const uint32x4_t all = vorrq_u32(vorrq_u32(vld1q_u32(at), vld1q_u32(at + 4)),
                                     vorrq_u32(vld1q_u32(at + 8), vld1q_u32(at + 12)));
    return vmaxvq_u32(all) < 0x80;
#else
    std::uint32_t all = 0;
    for (std::size_t i = 0; i < kAsciiBlock; ++i) all |= static_cast<std::uint32_t>(wide[i]);
    return all < 0x80;
#endif
}

// The 16 ASCII characters at `wide` as bytes (isAsciiBlock holds).
inline void narrowAsciiBlock(const wchar_t* wide, char* bytes) {
#if defined(__SSE2__)
    const __m128i* at = reinterpret_cast<const __m128i*>(wide);
    const __m128i low = _mm_packs_epi32(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
    const __m128i high = _mm_packs_epi32(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(low, high));
#elif defined(__aarch64__)
    const std::uint32_t* at = reinterpret_cast<const std::uint32_t*>(wide);
    const uint16x8_t low = vcombine_u16(vmovn_u32(vld1q_u32(at)), vmovn_u32(vld1q_u32(at + 4)));
    const uint16x8_t high = vcombine_u16(vmovn_u32(vld1q_u32(at + 8)), vmovn_u32(vld1q_u32(at + 12)));
    vst1q_u8(reinterpret_cast<std::uint8_t*>(bytes), vcombine_u8(vmovn_u16(low), vmovn_u16(high)));
#else
    for (std::size_t i = 0; i < kAsciiBlock; ++i) bytes[i] = static_cast<char>(wide[i]);
#endif
}

#if defined(__aarch64__)
// Bit i of the result set where lane i of the comparison result holds.
inline unsigned byteMask(uint8x16_t lanes) {
    static const std::uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(lanes, vld1q_u8(kBits));
    return vaddv_u8(vget_low_u8(bits)) | static_cast<unsigned>(vaddv_u8(vget_high_u8(bits))) << 8;
}
#endif

// A mask with bit i set where byte i of the 16 at `bytes` is not ASCII (0x80 or above).
inline unsigned nonAsciiBytes(const char* bytes) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))));
#elif defined(__aarch64__)
    return byteMask(vcgeq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes)), vdupq_n_u8(0x80)));
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < kAsciiBlock; ++i) {
        mask |= (static_cast<unsigned char>(bytes[i]) >> 7) << i;
    }
    return mask;
#endif
}

// A mask with bit i set where byte i of the 16 at `bytes` is not ASCII, is a control
// character (below 0x20), a quote or a backslash: every byte that a JSON string cannot
// copy as it stands.
inline unsigned jsonSpecialBytes(const char* bytes) {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    // Signed compare: bytes of 0x80 and above are negative, so below 0x20 too.
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)),
                                         _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
#elif defined(__aarch64__)
    const uint8x16_t block = vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes));
    const uint8x16_t special =
        vorrq_u8(vorrq_u8(vcltq_u8(block, vdupq_n_u8(0x20)), vcgeq_u8(block, vdupq_n_u8(0x80))),
                 vorrq_u8(vceqq_u8(block, vdupq_n_u8('"')), vceqq_u8(block, vdupq_n_u8('\\'))));
    return byteMask(special);
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < kAsciiBlock; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool special = byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\';
        mask |= static_cast<unsigned>(special) << i;
    }
    return mask;
#endif
}

// The 16 ASCII bytes at `bytes` as wide characters.
inline void widenAsciiBlock(const char* bytes, wchar_t* wide) {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(block, zero);
    const __m128i high = _mm_unpackhi_epi8(block, zero);
    __m128i* at = reinterpret_cast<__m128i*>(wide);
    _mm_storeu_si128(at, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(at + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(at + 3, _mm_unpackhi_epi16(high, zero));
#elif defined(__aarch64__)
    const uint8x16_t block = vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes));
    const uint16x8_t low = vmovl_u8(vget_low_u8(block));
    const uint16x8_t high = vmovl_u8(vget_high_u8(block));
    std::uint32_t* at = reinterpret_cast<std::uint32_t*>(wide);
    vst1q_u32(at, vmovl_u16(vget_low_u16(low)));
    vst1q_u32(at + 4, vmovl_u16(vget_high_u16(low)));
    vst1q_u32(at + 8, vmovl_u16(vget_low_u16(high)));
    vst1q_u32(at + 12, vmovl_u16(vget_high_u16(high)));
#else
    for (std::size_t i = 0; i < kAsciiBlock; ++i) wide[i] = static_cast<unsigned char>(bytes[i]);
#endif
}

// The number of leading ASCII characters of wide[0, count).
inline std::size_t asciiPrefix(const wchar_t* wide, std::size_t count) {
    std::size_t i = 0;
    while (count - i >= kAsciiBlock && isAsciiBlock(wide + i)) i += kAsciiBlock;
    while (i < count && static_cast<std::uint32_t>(wide[i]) < 0x80) ++i;
    return i;
}

}  // namespace zu_text
