// The JSON layer on arbitrary wide text: whatever parses is written back, compact and
// indented, and each text must parse again into the very same tree; the text handed over
// in a buffer must be the same text. A parse that fails must leave the empty value. The
// same bytes read as UTF-8 must give what the wide parser gives. Crashes, sanitizer
// reports and unequal trees are faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "fuzz_text.h"
#include "zu/zu_json.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "json round trip: %s\n", what);
    std::abort();
}

void expectSameTree(const ZuJson& original, const std::wstring& written, const char* form) {
    ZuJson reparsed;
    if (ZuJsonFactory::create(written.c_str(), reparsed) != ZU_JSON_OK) {
        std::fprintf(stderr, "%s text does not parse again\n", form);
        fault("written text refused");
    }
    if (reparsed != original) {
        std::fprintf(stderr, "%s text parses into another tree\n", form);
        fault("trees differ");
    }
}

void expectSameBuffer(const ZuJson& value, const std::wstring& written, bool pretty) {
    wchar_t* buffer = value.toTextBuffer(pretty);
    const bool same = written == buffer;
    delete[] buffer;
    if (!same) fault("the buffer holds another text");
}

// The UTF-8 parser (settings and script files) must read well-formed UTF-8 as the wide
// parser reads the same characters.
void expectUtf8Agrees(const std::string& bytes, const std::wstring& text) {
    ZuJson fromUtf8;
    if (ZuJsonFactory::createFromUtf8(bytes, fromUtf8) != ZU_JSON_OK) return;
    ZuJson fromWide;
    if (ZuJsonFactory::create(text.c_str(), fromWide) != ZU_JSON_OK || fromWide != fromUtf8) {
        fault("the UTF-8 parser reads what the wide parser does not");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = zufuzz::wideText(data, size);
    expectUtf8Agrees(std::string(reinterpret_cast<const char*>(data), size), text);
    ZuJson value = ZuJson(L"preset");
    if (ZuJsonFactory::create(text.c_str(), value) != ZU_JSON_OK) {
        if (!value.isType(JSON_NULL_TYPE)) fault("a failed parse left a value");
        return 0;
    }
    const std::wstring compact = value.toString();
    const std::wstring indented = value.toPrettyString();
    expectSameTree(value, compact, "compact");
    expectSameTree(value, indented, "indented");
    expectSameBuffer(value, compact, false);
    expectSameBuffer(value, indented, true);
    return 0;
}
