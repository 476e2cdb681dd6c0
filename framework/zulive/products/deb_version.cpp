/*
 * Orders two Debian version strings by splitting each into epoch, upstream version and revision,
 * then letting the first part that differs decide. Upstream and revision go through the same
 * run-by-run comparison, whose result carries meaning only in its sign. Malformed text is compared
 * as it stands, not rejected.
 */
#include "products/deb_version.h"

#include <cstdint>

namespace zu_live {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The weight of a character of a non-digit run; the end of the run (0) weighs 0.
int weight(char c) {
    if (c == '\0' || isDigit(c)) return 0;
    if (isLetter(c)) return static_cast<unsigned char>(c);
    if (c == '~') return -1;
    // The offset lifts punctuation above the letters: '+' weighs 43 + 256 = 299, 'z' only 122.
    return static_cast<unsigned char>(c) + 256;
}

// One part of a version (the upstream version or the revision), run by run.
int comparePart(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    const auto at = [](const std::string& text, std::size_t index) { return index < text.size() ? text[index] : '\0'; };
    while (i < a.size() || j < b.size()) {
        while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
            // A side whose run has ended gives 0, so "1.0~rc1" against "1.0" yields -1 - 0 and
            // sorts first.
            const int difference = weight(at(a, i)) - weight(at(b, j));
            if (difference != 0) return difference;
            if (i < a.size()) ++i;
            if (j < b.size()) ++j;
        }
        while (at(a, i) == '0') ++i;
        while (at(b, j) == '0') ++j;
        // With leading zeros gone, the longer run is the larger number; equal lengths fall to the
        // first differing digit. For 10 against 9 this holds -8, but the leftover 0 returns 1.
        // Nothing is converted, so long runs cannot overflow.
        int firstDifference = 0;
        while (isDigit(at(a, i)) && isDigit(at(b, j))) {
            if (firstDifference == 0) firstDifference = at(a, i) - at(b, j);
            ++i;
            ++j;
        }
        if (isDigit(at(a, i))) return 1;
        if (isDigit(at(b, j))) return -1;
        if (firstDifference != 0) return firstDifference;
    }
    return 0;
}

struct DebianVersion {
    std::uint64_t epoch = 0;
    std::string upstream;
    std::string revision;
};

DebianVersion parse(const std::string& text) {
    DebianVersion version;
    std::string rest = text;
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        for (std::size_t k = 0; k < colon; ++k) {
            if (isDigit(rest[k])) version.epoch = version.epoch * 10 + static_cast<std::uint64_t>(rest[k] - '0');
        }
        rest = rest.substr(colon + 1);
    }
    // The last dash splits, so "1.2-rc-3" gives "1.2-rc" and "3".
    const std::size_t dash = rest.rfind('-');
    version.upstream = dash == std::string::npos ? rest : rest.substr(0, dash);
    // An empty revision ties with "0", whose zero is skipped.
    version.revision = dash == std::string::npos ? std::string() : rest.substr(dash + 1);
    return version;
}

}  // namespace

int compareDebianVersions(const std::string& a, const std::string& b) {
    const DebianVersion left = parse(a);
    const DebianVersion right = parse(b);
    if (left.epoch != right.epoch) return left.epoch < right.epoch ? -1 : 1;
    const int upstream = comparePart(left.upstream, right.upstream);
    if (upstream != 0) return upstream;
    return comparePart(left.revision, right.revision);
}

}  // namespace zu_live
