#include "zucollect_root_facts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zucollect_report_keys.h"
#include "zucollect_text.h"

namespace {

// The words of the readers' answer for a file they could not read.
constexpr const wchar_t* kCouldNotBeRead = L" could not be read";
constexpr const wchar_t* kKeyReadable = L"readable";
constexpr const wchar_t* kKeyFile = L"file";
constexpr const wchar_t* kKeySource = L"source";

constexpr const char* kProcessOneEnvironment = "/proc/1/environ";

constexpr const char* kNoteStart = "not run as root; these facts need root and are missing: ";

// Whether the file at the host path exists but this process may not read it.
bool needsRoot(const std::string& hostPath) {
    return !hostPath.empty() && ::access(hostPath.c_str(), R_OK) != 0 && errno == EACCES;
}

// A path below the root as the host sees it.
std::string hostPath(const std::string& systemRoot, const std::string& path) {
    if (systemRoot.empty() || systemRoot == "/") {
        return path;
    }
    return (systemRoot.back() == '/' ? systemRoot.substr(0, systemRoot.size() - 1) : systemRoot) + path;
}

void addOnce(std::vector<std::string>& facts, const std::string& fact) {
    if (std::find(facts.begin(), facts.end(), fact) == facts.end()) {
        facts.push_back(fact);
    }
}

// The host paths of the files an error answer could not read.
std::vector<std::string> unreadInError(const ZuJson& answer) {
    ZuJson error;
    std::wstring message;
    if (answer.get(kKeyError, error) != ZU_JSON_OK || error.get(kKeyErrorMessage, message) != ZU_JSON_OK) {
        return {};
    }
    // "PATH could not be read", or with the reason after it: "PATH could not be read: WHY".
    const std::wstring words = kCouldNotBeRead;
    const std::size_t at = message.rfind(words);
    const std::size_t after = at == std::wstring::npos ? at : at + words.size();
    if (at == std::wstring::npos || at == 0 ||
        (after != message.size() && message.compare(after, 2, L": ") != 0)) {
        return {};
    }
    return {zcWideToUtf8Lossy(message.substr(0, at))};
}

// The host paths of the files a result marks "readable": false, at any depth.
void unreadInResult(const ZuJson& value, const std::string& systemRoot, std::vector<std::string>& paths) {
    if (value.isType(JSON_OBJECT_TYPE)) {
        bool readable = true;
        std::wstring path;
        if (value.get(kKeyReadable, readable) == ZU_JSON_OK && !readable &&
            (value.get(kKeyFile, path) == ZU_JSON_OK || value.get(kKeySource, path) == ZU_JSON_OK)) {
            paths.push_back(hostPath(systemRoot, zcWideToUtf8Lossy(path)));
        }
        for (const std::wstring& key : value.keys()) {
            unreadInResult(value.get(key.c_str()), systemRoot, paths);
        }
    } else if (value.isType(JSON_ARRAY_TYPE)) {
        for (unsigned long index = 0; index < value.size(); ++index) {
            unreadInResult(value[index], systemRoot, paths);
        }
    }
}

void productFacts(const ZuJson& product, const std::string& systemRoot, std::vector<std::string>& facts) {
    std::wstring productName;
    product.get(kKeySigName, productName);
    ZuJson methods;
    product.get(kKeyMethods, methods);
    for (unsigned long index = 0; index < methods.size(); ++index) {
        const ZuJson& answer = methods[index];
        std::vector<std::string> paths = unreadInError(answer);
        ZuJson result;
        if (answer.get(kKeyResult, result) == ZU_JSON_OK) {
            unreadInResult(result, systemRoot, paths);
        }
        std::wstring methodName;
        answer.get(kKeyMethodName, methodName);
        for (const std::string& path : paths) {
            if (needsRoot(path)) {
                addOnce(facts, zcWideToUtf8Lossy(productName) + " " + zcWideToUtf8Lossy(methodName) +
                                   " (" + path + ")");
            }
        }
    }
}

}  // namespace

std::vector<std::string> zcFactsNeedingRoot(const ZuJson& report, const std::string& systemRoot) {
    std::vector<std::string> facts;
    // Container detection reads process 1's environment when the marker files say nothing,
    // and goes on without it when it cannot.
    const std::string environment = hostPath(systemRoot, kProcessOneEnvironment);
    if (report.contains(kKeySystemInfo) && needsRoot(environment)) {
        facts.push_back("container detection (" + environment + ")");
    }
    ZuJson detected;
    report.get(kKeyDetectedProducts, detected);
    if (detected.isType(JSON_ARRAY_TYPE)) {
        for (unsigned long index = 0; index < detected.size(); ++index) {
            productFacts(detected[index], systemRoot, facts);
        }
    }
    return facts;
}

std::string zcRootNote(const std::vector<std::string>& facts) {
    std::string note = kNoteStart;
    for (std::size_t index = 0; index < facts.size(); ++index) {
        note += (index > 0 ? ", " : "") + facts[index];
    }
    return note;
}
