// The "C" locale as a locale_t, for the functions that read numbers the same under every
// process locale (strtod_l). Made on first use and kept for the process; when it cannot be
// made (memory ran out) std::bad_alloc passes out and the next use tries again, where a
// null locale kept for good would be handed to strtod_l. Any thread.
#pragma once

#include <locale.h>

#include <new>

namespace zu_text {

inline locale_t cLocale() {
    static const locale_t locale = [] {
        const locale_t made = newlocale(LC_ALL_MASK, "C", locale_t());
        if (made == locale_t()) {
            throw std::bad_alloc();
        }
        return made;
    }();
    return locale;
}

}  // namespace zu_text
