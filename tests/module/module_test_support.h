// Helpers shared by the module's tests: documents from text, temporary directories,
// settings and API scripts that undo themselves, the API log and the calling thread's
// trail. Every helper acts on the calling thread or on process-wide settings; tests that
// use settings run one after another in one program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zu/zu_api.h"
#include "zu/zu_call_tree.h"
#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu_testing/zu_api_testing.h"

namespace zutest {

// Wide text as printable ASCII, other characters as \u{X}; for failure messages only.
inline std::string narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        const auto unit = static_cast<std::uint32_t>(c);
        if (unit >= 0x20 && unit < 0x7F) {
            out.push_back(static_cast<char>(unit));
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%X}", unit);
            out += escaped;
        }
    }
    return out;
}

// A document from wide JSON text written by the test; the text must parse.
inline ZuJson parse(const std::wstring& text) {
    ZuJson value;
    const int rc = ZuJsonFactory::create(text.c_str(), value);
    EXPECT_EQ(rc, ZU_JSON_OK) << "test document does not parse: " << narrow(text);
    return value;
}

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A private directory under the system's temporary directory, removed with its content.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zu-module-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

private:
    std::filesystem::path path_;
};

// Sets a host setting for one scope and puts the previous value back.
class ScopedSetting {
public:
    ScopedSetting(const wchar_t* key, const ZuJson& value)
        : key_(key), previous_(ZuConfigurations::instance()->getValue(key)) {
        ZuConfigurations::instance()->setValue(key, value);
    }
    ~ScopedSetting() { ZuConfigurations::instance()->setValue(key_.c_str(), previous_); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::wstring key_;
    ZuJson previous_;
};

inline ZuJson pathValue(const std::filesystem::path& path) {
    return ZuJson::fromString(path.wstring());
}

// The framework API answers the calling thread from `script` for one scope.
class ThreadScript {
public:
    explicit ThreadScript(const ZuJson& script) { zuApiSetThreadScript(script); }
    explicit ThreadScript(const std::wstring& text) { zuApiSetThreadScript(parse(text)); }
    explicit ThreadScript(const wchar_t* text) : ThreadScript(std::wstring(text)) {}
    ~ThreadScript() { zuApiClearThreadScript(); }
    ThreadScript(const ThreadScript&) = delete;
    ThreadScript& operator=(const ThreadScript&) = delete;
};

struct ApiCall {
    std::wstring call;  // "setup" or "invoke"
    std::wstring text;  // the text as the framework received it
};

// The framework API's log of received texts, in a file of its own for one scope.
class ApiLog {
public:
    explicit ApiLog(const TempDir& dir)
        : file_(dir / "api.log"), setting_(L"api_log", pathValue(file_)) {}

    std::vector<ApiCall> calls() const {
        std::vector<ApiCall> calls;
        std::ifstream in(file_, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            ZuJson entry;
            EXPECT_EQ(ZuJsonFactory::createFromUtf8(line, entry), ZU_JSON_OK) << line;
            ApiCall call;
            entry.get(L"call", call.call);
            entry.get(L"text", call.text);
            calls.push_back(call);
        }
        return calls;
    }

    // The "input" documents of the invoke calls, in order.
    std::vector<ZuJson> invokedInputs() const {
        std::vector<ZuJson> inputs;
        for (const ApiCall& call : calls()) {
            if (call.call == L"invoke") {
                const ZuJson envelope = parse(call.text);
                EXPECT_EQ(envelope.keys(), std::vector<std::wstring>{L"input"})
                    << narrow(call.text);
                inputs.push_back(envelope.get(L"input"));
            }
        }
        return inputs;
    }

private:
    std::filesystem::path file_;
    ScopedSetting setting_;
};

inline std::vector<ZuTrailRecord> trail() {
    return ZuCallTree::instance(std::this_thread::get_id())->records();
}

inline void clearTrail() { ZuCallTree::instance(std::this_thread::get_id())->clear(); }

struct ExpectedRecord {
    std::int32_t line;
    std::wstring file;
    std::wstring code;
    std::wstring message;
    std::int32_t result;
};

// `records` (a trail, oldest first) are exactly `expected`, finished, in this order.
inline void expectRecords(const std::vector<ZuTrailRecord>& records,
                          const std::vector<ExpectedRecord>& expected) {
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(records[i].line, expected[i].line);
        EXPECT_EQ(records[i].file, expected[i].file);
        EXPECT_EQ(records[i].code, expected[i].code);
        EXPECT_EQ(records[i].message, expected[i].message);
        EXPECT_EQ(records[i].result, expected[i].result);
        EXPECT_TRUE(records[i].finished);
    }
}

// The calling thread's trail holds exactly `expected`, finished, in this order.
inline void expectTrail(const std::vector<ExpectedRecord>& expected) {
    expectRecords(trail(), expected);
}

}  // namespace zutest

// gtest prints documents as their JSON text.
inline void PrintTo(const ZuJson& value, std::ostream* os) { *os << zutest::narrow(value.toString()); }
