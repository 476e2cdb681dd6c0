// Converting JSON number texts, which the reader has already checked against the JSON
// grammar, into the values the tree holds. Private to libzuheap.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuheap {

// Each for wide text (wchar_t) and UTF-8 (char).

// The length of the number text at `text`: [-] digits [. digits] [e|E [+|-] digits].
template <typename Ch>
std::size_t numberLength(const Ch* text, bool& integral);

// False when the integer text lies outside the signed 64-bit range.
template <typename Ch>
bool toInt64(const Ch* text, std::size_t length, std::int64_t& value);

// The nearest real, independent of the process's locale; infinite when the number is
// beyond the range of a real, and zero or subnormal when it is below it.
template <typename Ch>
double toDouble(const Ch* text, std::size_t length);

}  // namespace zuheap
