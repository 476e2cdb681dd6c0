// The fixture of the tests that run zucollect as a person runs it: scripted framework
// answers (a settings file named by ZU_CONFIG names the script and an API log), the texts
// zucollect prints, and the scripts of the fleet's views. Included by those tests only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zucollect_test_support.h"


// Every framework method answers with an empty result; the setup answers with a config
// holding text that is not ASCII.
inline constexpr const char* kScriptAnswering =
    R"({"setup": {"rc": 0, "response": {"config": {"enable_pretty_print": false,)"
    R"( "note": "grüße € 😀"}}},)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

// The operating-system method fails; everything else answers.
inline constexpr const char* kScriptOsFailing =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [{"method": 1, "rc": -204,)"
    R"( "response": {"error": {"code": -204, "message": "no os-release"}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

// The self-protection service refuses to register the module.
inline constexpr const char* kScriptRegisterRefused =
    R"({"register": {"rc": -7}, "unmatched": {"rc": 0, "response": {"result": {}}}})";

// Detection finds one product that lists 1003 and 1001.
inline constexpr const char* kScriptOneProduct =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [{"method": 0, "rc": 0, "response": {"result": {"detected_products":)"
    R"( [{"signature": 7, "sig_name": "Example", "methods": {"local": [1003, 1001]}}]}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

inline constexpr const char* kDiagnosticRequestWithoutToken =
    R"({"input": {"method": 60005, "collect_system_info": false, "run_detection": false}})";

inline constexpr const char* kVersionLine =
    "libzucollector.so.4 4.3.4125.0 (file version 4.3.202510070819.0)\n";

inline constexpr const char* kOwnVersionLine = "zucollect (zucollector) 4.3.4125.0\n";

inline constexpr const char* kHelpHint = "Try 'zucollect --help' for more information.";

// Detection fails; everything else answers.
inline constexpr const char* kScriptDetectionFailing =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [{"method": 0, "rc": -204,)"
    R"( "response": {"error": {"code": -204, "message": "no package database"}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The report printed on stdout: one JSON document followed by one newline.
inline ZuJson stdoutDocument(const std::string& out) {
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    return parseUtf8(out.substr(0, out.size() - 1));
}

class ZucollectTest : public ::testing::Test {
protected:
    // Writes the script and a settings file that names it and an API log; returns the
    // settings file's path. The scripted answers stand for a machine whose root is the
    // test's own directory: zucollect's note of the facts that need root then looks there,
    // not at the files of the machine that runs the tests, whoever runs them.
    std::string configWith(const std::string& script, const std::string& moreSettings = "") {
        writeFile(dir.file("script.json"), script);
        const std::string config = dir.file("config.json");
        writeFile(config, "{\"api_script\": \"" + dir.file("script.json") + "\", \"api_log\": \"" +
                              apiLogPath() + "\", \"system_root\": \"" + dir.path() + "\"" +
                              moreSettings + "}");
        return config;
    }

    std::string apiLogPath() const { return dir.file("api.log"); }

    // The API log's entries of one kind ("setup" or "invoke"), as parsed documents.
    std::vector<ZuJson> loggedTexts(const std::wstring& call) {
        std::vector<ZuJson> texts;
        for (const std::string& line : lines(readFile(apiLogPath()))) {
            const ZuJson entry = parseUtf8(line);
            std::wstring kind;
            std::wstring text;
            entry.get(L"call", kind);
            entry.get(L"text", text);
            if (kind == call) {
                ZuJson document;
                EXPECT_EQ(ZuJsonFactory::create(text.c_str(), document), ZU_JSON_OK);
                texts.push_back(document);
            }
        }
        return texts;
    }

    std::string substitute(const std::string& text) const {
        std::string result = replaceAll(text, "{dir}", dir.path());
        result = replaceAll(result, "{lib}", ZU_TEST_LIB_DIR);
        return replaceAll(result, "{bin}", ZU_TEST_BIN_DIR);
    }

    std::vector<std::string> substitute(const std::vector<std::string>& args) const {
        std::vector<std::string> result;
        for (const std::string& arg : args) {
            result.push_back(substitute(arg));
        }
        return result;
    }

    TempDir dir;
};


// ClamAV (its catalog signature, so that it has its id and category) installed, not
// running, its protection off and its definitions built on 2024-05-02; with
// "{protected}" filled in.
inline constexpr const char* kScriptClamav =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [)"
    R"({"method": 4, "response": {"result": {"device_identity": "6342769b6a7c445997cee89d1146b3d1"}}},)"
    R"({"method": 6, "response": {"result": {"username": "root", "domain": "", "protected": true}}},)"
    R"({"method": 30006, "response": {"result": {"is_virtual": false}}},)"
    R"({"method": 1, "response": {"result": {"name": "Debian GNU/Linux", "version": "12",)"
    R"( "architecture": "x86_64", "os_type": "linux",)"
    R"( "details": {"computer_type": "server", "os_language": "en"}}}},)"
    R"({"method": 0, "response": {"result": {"detected_products": [)"
    R"({"signature": 12001, "sig_name": "ClamAV", "methods": {"manageability": [1000, 1001]}}]}}},)"
    R"({"method": 100, "signature": 12001, "response": {"result": {"version": "1.0"}}},)"
    R"({"method": 104, "signature": 12001, "response": {"result": {"running": false,)"
    R"( "watched": ["clamd"]}}},)"
    R"({"method": 105, "signature": 12001, "response": {"result": {"enabled": true}}},)"
    R"({"method": 1000, "signature": 12001, "response": {"result": {"protected": {protected}}}},)"
    R"({"method": 1001, "signature": 12001, "response": {"result": {"databases": [)"
    R"({"built": "2024-05-02T07:26:00Z"}]}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

inline std::string clamavScript(bool protectionOn) {
    return replaceAll(kScriptClamav, "{protected}", protectionOn ? "true" : "false");
}

inline bool holdsLine(const std::string& text, const std::string& line) {
    const std::vector<std::string> all = lines(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

inline constexpr const char* kProtectionOffSample =
    R"(zucollector_product_protection_on{product="clamav",signature="12001"} 0)";

