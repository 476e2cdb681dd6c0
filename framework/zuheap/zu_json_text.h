// The text that a tree keeps for its strings and keys: UTF-8, a quarter of the wide text's
// size for the ASCII that reports mostly hold. The interface's text stays wide: what a
// caller passes in is encoded here, what it reads out is decoded, and the two give back
// exactly the wide characters that went in.
//
// The tree's text holds every wide character as UTF-8 does, also a surrogate code unit
// (as its three bytes, unpaired or not: each wide character is one value), and a value
// beyond U+10FFFF or a negative one (which the wide API also takes as it stands) as the
// byte 0xF8 followed by six continuation bytes that carry its 32 bits. So every byte of a
// character beyond ASCII is 0x80 or above, as in UTF-8, and two texts are equal exactly
// when their wide texts are. Text parsed from UTF-8 is that UTF-8 byte for byte.
//
// Private to libzuheap. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zuheap {

// A value beyond U+10FFFF: this lead byte, then continuation bytes carrying its 32 bits.
inline constexpr unsigned char kOutsideLead = 0xF8;
inline constexpr std::size_t kOutsideContinuations = 6;
// The most bytes one wide character takes in the tree's text.
inline constexpr std::size_t kMostTreeBytesPerChar = 1 + kOutsideContinuations;

// The size in bytes of the tree's text of wide[0, count); the first `ascii` characters
// are known to be ASCII.
std::size_t treeTextBytes(const wchar_t* wide, std::size_t count, std::size_t ascii = 0);
// Writes the tree's text of one wide character at out; gives the end.
char* encodeTreeChar(std::uint32_t value, char* out);
// Writes the tree's text of wide[0, count) at out (treeTextBytes bytes); gives the end.
char* encodeTreeText(const wchar_t* wide, std::size_t count, char* out);

// The wide character whose first byte (0x80 or above) is at `at`, which moves past its
// bytes. The text is a tree's own, so it is well formed.
inline std::uint32_t decodeTreeChar(const unsigned char*& at) {
    const unsigned char lead = *at++;
    std::size_t continuations = kOutsideContinuations;
    std::uint32_t value = 0;
    if (lead < 0xE0) {
        continuations = 1, value = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        continuations = 2, value = lead & 0x0Fu;
    } else if (lead < kOutsideLead) {
        continuations = 3, value = lead & 0x07u;
    }
    for (std::size_t i = 0; i < continuations; ++i) {
        value = (value << 6) | (*at++ & 0x3Fu);
    }
    return value;
}

// The number of wide characters of a tree's text.
std::size_t wideLength(std::string_view text);
// Writes the wide characters of a tree's text at out (wideLength of them); gives the end.
wchar_t* decodeTreeText(std::string_view text, wchar_t* out);
// The wide characters of a tree's text, into out (which it replaces) or a new string.
void assignWide(std::string_view text, std::wstring& out);
std::wstring wideOf(std::string_view text);

// A wide name (a key, or a path) as the tree's text, for finding it in a tree: in a
// buffer of its own for a short name, which most are, else on the heap.
class TreeName {
public:
    explicit TreeName(std::wstring_view wide);
    // A NUL-terminated name, read once: short ASCII, most names, is narrowed as it is read.
    explicit TreeName(const wchar_t* wide);
    TreeName(const TreeName&) = delete;
    TreeName& operator=(const TreeName&) = delete;

    std::string_view view() const { return std::string_view(data_, size_); }

private:
    static constexpr std::size_t kLocalBytes = 64;
    void encode(const wchar_t* wide, std::size_t count);

    char local_[kLocalBytes];
    std::unique_ptr<char[]> heap_;
    const char* data_ = local_;
    std::size_t size_ = 0;
};

}  // namespace zuheap
