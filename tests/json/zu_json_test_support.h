// Helpers shared by the JSON tests: readable failure output and parsing a fixture text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "zu/zu_json.h"

// Wide text as ASCII, other characters as \x{...}, for failure messages.
inline std::string zuJsonTestAscii(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        const auto code = static_cast<unsigned long>(static_cast<std::uint32_t>(c));
        if (code >= 0x20 && code < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\x{%lX}", code);
            out += escaped;
        }
    }
    return out;
}

// gtest prints values through PrintTo found next to the type.
inline void PrintTo(const ZuJson& value, std::ostream* os) {
    *os << "kind " << value.getType() << ' ' << zuJsonTestAscii(value.toString());
}

// Parses a fixture text that must be well formed.
inline ZuJson zuJsonParsed(const wchar_t* text) {
    ZuJson value;
    EXPECT_EQ(ZuJsonFactory::create(text, value), ZU_JSON_OK) << zuJsonTestAscii(text);
    return value;
}
