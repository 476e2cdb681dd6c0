/*
 * Parses threshold ranges, tests values against them and writes them back in another unit.
 * zcParseRange fills a local range and copies it out only on success, so a refused text leaves the
 * caller's range as it was.
 */
#include "zucollect_range.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A decimal number: an optional sign, digits, an optional fraction; nothing else.
bool decimal(const std::string& text, double& value) {
    // Keeps out what strtod would also take: leading blanks, exponents, hexadecimal, "inf" and
    // "nan".
    if (text.empty() || text.find_first_not_of("+-.0123456789") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Strtod must use up the whole text, which refuses "1-2" and a lone "-"; a number too large
    // for a double comes back infinite.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// Fifteen digits hide binary rounding: 0.1 * 3 is written as "0.3".
std::string written(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

}  // namespace

bool zcParseRange(const std::string& text, ZcRange& range, std::string& error) {
    ZcRange parsed;
    parsed.text = text;
    std::string rest = text;
    if (!rest.empty() && rest.front() == '@') {
        parsed.inside = true;
        rest.erase(0, 1);
    }
    const std::size_t colon = rest.find(':');
    const std::string end = colon == std::string::npos ? rest : rest.substr(colon + 1);
    if (colon != std::string::npos) {
        const std::string start = rest.substr(0, colon);
        if (start == "~") {
            parsed.noStart = true;
        } else if (!decimal(start, parsed.start)) {
            error = "'" + text + "' is not a range: '" + start + "' is not a number";
            return false;
        }
    }
    // An empty end is valid only after a colon, so "" and "@" are refused.
    if (end.empty() && colon != std::string::npos) {
        parsed.noEnd = true;
    } else if (!decimal(end, parsed.end)) {
        error = "'" + text + "' is not a range: '" + end + "' is not a number";
        return false;
    }
    // Also refuses a lone negative number: "-5" means 0 to -5.
    if (!parsed.noStart && !parsed.noEnd && parsed.start > parsed.end) {
        error = "'" + text + "' is not a range: its start is above its end";
        return false;
    }
    range = parsed;
    return true;
}

bool zcRangeAlerts(const ZcRange& range, double value) {
    // Both ends belong to the range: 20 raises no alert for "10:20", but does for "@10:20".
    const bool within = (range.noStart || value >= range.start) && (range.noEnd || value <= range.end);
    return range.inside ? within : !within;
}

std::string zcScaledRange(const ZcRange& range, double factor) {
    std::string text = range.inside ? "@" : "";
    if (range.noStart) {
        text += "~:";
    } else if (range.start != 0 || range.noEnd) {
        text += written(range.start * factor) + ":";
    }
    if (!range.noEnd) {
        text += written(range.end * factor);
    }
    return text;
}
