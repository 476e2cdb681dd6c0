// Number texts into integers and reals: exactly, and the same under every process locale.
#include "zu_json_number.h"

#include <locale.h>  // locale_t: numbers are read the same under every process locale
#include <stdlib.h>  // strtod_l

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "zu_c_locale.h"

namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;
// Digits of a significand that stays below 2^53, so that a double holds it exactly.
constexpr int kExactDigits = 15;
constexpr int kExponentDigits = 3;

// The common short number, such as 0.25 or 1.5e3, converted exactly: a significand and a
// power of ten that a double both holds exactly give the correctly rounded quotient or
// product in one operation (Clinger's fast path). False for every other text.
template <typename Ch>
bool shortReal(const Ch* text, std::size_t length, double& value) {
    const Ch* at = text;
    const Ch* const end = text + length;
    const bool negative = at < end && *at == '-';
    at += negative ? 1 : 0;
    std::uint64_t significand = 0;
    int digits = 0;
    int exponent = 0;
    bool fraction = false;
    for (; at < end && *at != 'e' && *at != 'E'; ++at) {
        if (*at == '.') {
            fraction = true;
            continue;
        }
        if (++digits > kExactDigits) {
            return false;
        }
        significand = significand * 10 + static_cast<std::uint64_t>(*at - '0');
        exponent -= fraction ? 1 : 0;
    }
    if (at < end) {
        ++at;  // the exponent's mark
        const bool below = at < end && *at == '-';
        at += (at < end && (*at == '-' || *at == '+')) ? 1 : 0;
        if (end - at > kExponentDigits) {
            return false;
        }
        int power = 0;
        for (; at < end; ++at) {
            power = power * 10 + static_cast<int>(*at - '0');
        }
        exponent += below ? -power : power;
    }
    if (exponent < -kLargestExactPower || exponent > kLargestExactPower) {
        return false;
    }
    const double magnitude = exponent < 0
                                 ? static_cast<double>(significand) / kExactPowersOfTen[-exponent]
                                 : static_cast<double>(significand) * kExactPowersOfTen[exponent];
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

namespace zuheap {

template <typename Ch>
std::size_t numberLength(const Ch* text, bool& integral) {
    const Ch* at = text;
    auto digits = [&at] {
        while (*at >= '0' && *at <= '9') {
            ++at;
        }
    };
    integral = true;
    if (*at == '-') {
        ++at;
    }
    digits();
    if (*at == '.') {
        integral = false;
        ++at;
        digits();
    }
    if (*at == 'e' || *at == 'E') {
        integral = false;
        ++at;
        if (*at == '+' || *at == '-') {
            ++at;
        }
        digits();
    }
    return static_cast<std::size_t>(at - text);
}

template <typename Ch>
bool toInt64(const Ch* text, std::size_t length, std::int64_t& value) {
    const bool negative = length > 0 && text[0] == '-';
    // Accumulated as a negative number, whose range reaches one further.
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t result = 0;
    for (std::size_t i = negative ? 1 : 0; i < length; ++i) {
        const int digit = static_cast<int>(text[i] - '0');
        if (result < (kLowest + digit) / 10) {
            return false;
        }
        result = result * 10 - digit;
    }
    if (!negative && result == kLowest) {
        return false;
    }
    value = negative ? result : -result;
    return true;
}

template <typename Ch>
double toDouble(const Ch* text, std::size_t length) {
    double value = 0.0;
    if (shortReal(text, length, value)) {
        return value;
    }
    constexpr std::size_t kShortNumber = 64;
    char shortDigits[kShortNumber];
    std::string longDigits;
    char* digits = shortDigits;
    if (length >= kShortNumber) {
        longDigits.resize(length);
        digits = longDigits.data();
    }
    // A checked number text holds only ASCII characters.
    for (std::size_t i = 0; i < length; ++i) {
        digits[i] = static_cast<char>(text[i]);
    }
    digits[length] = '\0';
    return strtod_l(digits, nullptr, zu_text::cLocale());
}

// The texts the parser reads: wide, and UTF-8.
template std::size_t numberLength<wchar_t>(const wchar_t*, bool&);
template std::size_t numberLength<char>(const char*, bool&);
template bool toInt64<wchar_t>(const wchar_t*, std::size_t, std::int64_t&);
template bool toInt64<char>(const char*, std::size_t, std::int64_t&);
template double toDouble<wchar_t>(const wchar_t*, std::size_t);
template double toDouble<char>(const char*, std::size_t);

}  // namespace zuheap
