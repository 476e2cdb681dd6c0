// The module's UTF-8 converter against iconv and against a plain scalar loop that follows
// the same rules one character at a time, on ASCII-heavy and on mostly non-ASCII text.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zu_bench_support.h"
#include "zu_utf8.h"

namespace zubench {
namespace {

// Passed to both text generators as the size to build: 1 << 20 = 1 048 576. The item counts below
// use the text's own size() instead of this number.
constexpr std::size_t kConverterChars = 1 << 20;

// Both texts are built on the first call, whichever one is asked for, and stay until the process
// ends, so the returned reference remains valid. Callers ask for the text before their timing
// loop, which keeps its construction out of the figures.
const std::wstring& converterText(bool ascii) {
    static const std::wstring asciiText = asciiHeavyText(kConverterChars);
    static const std::wstring otherText = nonAsciiHeavyText(kConverterChars);
    return ascii ? asciiText : otherText;
}

void moduleConverter(benchmark::State& state, bool ascii) {
    const std::wstring& text = converterText(ascii);
    for (auto _ : state) {
        // The output string is new in each pass, so allocating and freeing it is part of the
        // measured time.
        std::string bytes;
        benchmark::DoNotOptimize(convertToUtf8(text, bytes));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// glibc's wchar_t is UTF-32; iconv refuses the surrogate halves, so it converts the text
// with each surrogate pair already joined.
std::wstring joinedPairs(const std::wstring& text) {
    std::wstring joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        // Expects well-formed text: the unit after a high half is taken as its low half without a
        // check. A high half at the very end is copied as it is.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[++i]);
            // For D83D DE00: (0x3D << 10) = 0xF400, plus 0x200 gives 0xF600, plus 0x10000 gives
            // 0x1F600.
            joined.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        } else {
            joined.push_back(text[i]);
        }
    }
    return joined;
}

void iconvConverter(benchmark::State& state, bool ascii) {
    std::wstring text = joinedPairs(converterText(ascii));
    iconv_t converter = iconv_open("UTF-8", "WCHAR_T");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    for (auto _ : state) {
        // A code point needs at most four bytes in UTF-8, so the buffer cannot run out.
        // Zero-filling it is timed too.
        std::string bytes(text.size() * 4, '\0');
        char* in = reinterpret_cast<char*>(text.data());
        // iconv counts bytes rather than characters on both sides, hence the factor.
        std::size_t inLeft = text.size() * sizeof(wchar_t);
        char* out = bytes.data();
        std::size_t outLeft = bytes.size();
        // A call without buffers puts the descriptor back into its initial state, so one
        // descriptor can serve every pass.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
            state.SkipWithError("iconv failed");
            break;
        }
        // outLeft is the unused tail: 10 characters get 40 bytes, and if 25 are left the string
        // shrinks to 15.
        bytes.resize(bytes.size() - outLeft);
        benchmark::DoNotOptimize(bytes.data());
    }
    iconv_close(converter);
    // Counts characters after joining, so a surrogate pair is one item here and two in the other
    // converters.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same rules as the module's converter, written the plain way: one character at a
// time into a buffer of the worst-case size.
bool scalarLoop(const std::wstring& text, std::string& bytes) {
    std::string out(text.size() * 4, '\0');
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00) {
            // A high half that ends the text gets 0 as its partner, which the range check below
            // refuses.
            const std::uint32_t low = i + 1 < text.size() ? static_cast<std::uint32_t>(text[i + 1]) : 0;
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) {
            return false;
        }
        if (c < 0x80) {
            out[at++] = static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9: 0xE9 >> 6 = 3 gives C3, and the low six bits 0x29 give A9.
            out[at++] = static_cast<char>(0xC0 | (c >> 6));
            out[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC becomes E2 82 AC, from the bit groups 0x2, 0x02 and 0x2C.
            out[at++] = static_cast<char>(0xE0 | (c >> 12));
            out[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[at++] = static_cast<char>(0xF0 | (c >> 18));
            out[at++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[at++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(at);
    // Assigned after the whole text has been accepted, so a refused text leaves the caller's
    // string as it was.
    bytes = std::move(out);
    return true;
}

void scalarConverter(benchmark::State& state, bool ascii) {
    const std::wstring& text = converterText(ascii);
    for (auto _ : state) {
        std::string bytes;
        benchmark::DoNotOptimize(scalarLoop(text, bytes));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

void registerConverterBenchmarks() {
    for (bool ascii : {true, false}) {
        const std::string kind = ascii ? "/ascii_heavy" : "/non_ascii_heavy";
        benchmark::RegisterBenchmark(("utf8/module" + kind).c_str(), moduleConverter, ascii)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("utf8/iconv" + kind).c_str(), iconvConverter, ascii)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("utf8/scalar_loop" + kind).c_str(), scalarConverter, ascii)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace zubench
