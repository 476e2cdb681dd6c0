#include "zucollect_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "zu/zu_api.h"
#include "zu/zu_call_tree.h"
#include "zu/zu_configurations.h"
#include "zucollect_elf.h"
#include "zucollect_report_keys.h"
#include "zucollect_root_facts.h"
#include "zucollect_signature.h"
#include "zucollect_text.h"
#include "zusign_file.h"

namespace {

constexpr const char* kProgram = "zucollect: ";
constexpr const wchar_t* kInitText = L"{}";

constexpr std::int32_t kResultSuccess = 0;
constexpr std::int32_t kResultPartial = 3;
constexpr std::int32_t kResultFileNotOpened = -22;

constexpr const char* kOwnVersionLine = "zucollect (zucollector) " ZC_VERSION;

// The request's report file path.
constexpr const wchar_t* kPathOutputFile = L"input.output_file";

constexpr const wchar_t* kSettingSystemRoot = L"system_root";
constexpr const wchar_t* kDefaultSystemRoot = L"/";

struct ResultMeaning {
    std::int32_t code;
    const char* meaning;
};

// Codes that are not listed here get their words from their sign, in zcResultMeaning.
constexpr ResultMeaning kResultMeanings[] = {
    {-1, "writing the report file failed"},
    {-5, "module not initialised"},
    {-10, "security token refused"},
    {-12, "unsupported method"},
    {-20, "invalid argument: a list that is not an array, an empty output path, "
          "an unsupported output format"},
    {-22, "the report file did not open"},
    {-23, "the report text or path could not be converted to UTF-8"},
};
constexpr const char* kFrameworkError = "framework error";
constexpr const char* kUnexpectedResult = "unexpected result";

constexpr const char* kVersionSection = "ZU_VERSION";
constexpr const char* kFileVersionSection = "ZU_FILE_VERSION";

// With step "init: " and code -5 the line reads "init: result -5: module not initialised"; an
// empty step starts the line at "result".
std::string resultLine(const char* step, std::int32_t code, const std::string& reason) {
    return std::string(step) + "result " + std::to_string(code) + ": " + reason;
}

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The trail is cleared before the request, so that what is left afterwards is the
// request's own records.
void clearTrail() {
    ZuCallTree::instance(std::this_thread::get_id())->clear();
}

std::vector<ZuTrailRecord> trailRecords() {
    return ZuCallTree::instance(std::this_thread::get_id())->records();
}

void printTrail(const std::vector<ZuTrailRecord>& records, std::ostream& err) {
    for (const ZuTrailRecord& record : records) {
        err << "trail: line " << record.line << ", file " << zcForTerminal(zcWideToUtf8Lossy(record.file))
            << ", code " << zcForTerminal(zcWideToUtf8Lossy(record.code)) << ", message \""
            << zcForTerminal(zcWideToUtf8Lossy(record.message)) << "\", result " << record.result << '\n';
    }
}

// The response text as a document; the empty value when it does not parse.
ZuJson responseDocument(const std::string& bytes) {
    ZuJson document;
    if (ZuJsonFactory::createFromUtf8(bytes, document) != ZU_JSON_OK) {
        return ZuJson();
    }
    return document;
}

// What stands at a path that the module does not write over: it writes regular files only.
const char* notRegularFileKind(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a file of another kind";
}

// Why the module could not open a report file, found from the file system alone in the
// order the module checks it (nothing is created or changed): the path's last component,
// then the directory that the new file is created in. Empty when nothing explains it.
std::string openFailureReason(const std::string& path) {
    struct stat status {};
    // lstat does not follow a link, so a symbolic link is reported as such, whatever it points to.
    if (lstat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return std::strerror(EISDIR);
        }
        if (!S_ISREG(status.st_mode)) {
            return std::string(notRegularFileKind(status.st_mode)) + ", not a regular file";
        }
        // AT_EACCESS tests with the effective user and group, as opening the file would; without
        // it the real ones would be tested.
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            return std::strerror(errno);
        }
    } else if (errno != ENOENT) {
        // ENOENT alone goes on, because the file may still have to be created and then the
        // directory decides.
        return std::strerror(errno);
    }
    // Reached for a writable regular file as well as for a missing one. "r.json" gives ".",
    // "/r.json" gives "/", and "/var/out/r.json" gives "/var/out".
    const std::size_t slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // stat follows links here, so a symbolic link to a directory is accepted as the directory.
    if (stat(directory.c_str(), &status) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::strerror(ENOTDIR);
    }
    // Creating an entry needs both write and search permission on the directory.
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return "cannot create a file in " + directory + ": " + std::strerror(errno);
    }
    return std::string();
}

// The root below which the framework's live readers read (the setting "system_root").
std::string systemRoot() {
    // Holds the default beforehand, so a lookup that leaves it unwritten still yields "/".
    std::wstring root = kDefaultSystemRoot;
    ZuConfigurations::instance()->getString(kSettingSystemRoot, root);
    return zcWideToUtf8Lossy(root);
}

// Init, which stores no buffer; one it might store anyway goes back to the module.
std::int32_t initialise(const CollectorModule& module) {
    wchar_t* buffer = nullptr;
    const std::int32_t rc = module.init(kInitText, &buffer);
    module.release(buffer);
    return rc;
}

// Strips the newline that ends a version text.
std::string versionText(std::string section) {
    // Trailing NUL bytes go too, in any mix with newlines: "4.3\n\0" becomes "4.3".
    while (!section.empty() && (section.back() == '\n' || section.back() == '\0')) {
        section.pop_back();
    }
    return section;
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The table is asked first and the sign only afterwards: -12 gives "unsupported method", -99
// "framework error" and 7 "unexpected result".
const char* zcResultMeaning(std::int32_t code) {
    for (const ResultMeaning& entry : kResultMeanings) {
        if (entry.code == code) {
            return entry.meaning;
        }
    }
    return code < 0 ? kFrameworkError : kUnexpectedResult;
}

// Positive codes other than 3 count as failures too, so 5 gives the same status as -1.
int zcExitStatus(std::int32_t code) {
    if (code == kResultSuccess) {
        return ZC_EXIT_SUCCESS;
    }
    if (code == kResultPartial) {
        return ZC_EXIT_PARTIAL;
    }
    return ZC_EXIT_FAILURE;
}

// The first record with a negative result and a message gives the reason, and later ones are not
// looked at. With no such record the fixed meaning of the code is used.
std::string zcFailureReason(std::int32_t code, const std::vector<ZuTrailRecord>& records,
                            const ZuJson& request) {
    for (const ZuTrailRecord& record : records) {
        if (record.result >= 0 || record.message.empty()) {
            continue;
        }
        std::string reason = zcWideToUtf8Lossy(record.message);
        std::wstring outputFile;
        std::string path;
        // Only -22 gets a cause added, and only when the request names an output file that
        // converts to UTF-8. The cause is looked up now, after the call, so it describes the file
        // system as it is at this moment.
        if (record.result == kResultFileNotOpened &&
            request.dotGet(kPathOutputFile, outputFile) == ZU_JSON_OK &&
            zcWideToUtf8(outputFile, path)) {
            const std::string cause = openFailureReason(path);
            if (!cause.empty()) {
                reason += ": " + cause;
            }
        }
        return reason;
    }
    return zcResultMeaning(code);
}

std::vector<std::string> zcPartialFailures(const ZuJson& report) {
    std::vector<std::string> failures;
    ZuJson systemInfo;
    // A report without "system_info" is no failure here, since the request can switch that part
    // off; only a present one that lacks "os" counts.
    const bool osFailed = report.get(kKeySystemInfo, systemInfo) == ZU_JSON_OK &&
                          !systemInfo.contains(kKeyOs);
    if (osFailed) {
        failures.push_back("the operating-system method (1) failed: the report's "
                           "\"system_info\" has no \"os\"");
    }
    ZuJson detected;
    report.get(kKeyDetectedProducts, detected);
    int code = 0;
    std::wstring message;
    // A failed detection leaves an error document where the products would be, so a readable error
    // code tells the two apart.
    if (detected.dotGet(kPathErrorCode, code) == ZU_JSON_OK) {
        detected.dotGet(kPathErrorMessage, message);
        // A root that cannot be read fails every method alike: one line says why.
        if (code == ZU_API_E_ROOT) return {zcWideToUtf8Lossy(message)};
        failures.push_back("product detection failed: code " + std::to_string(code) + ": " +
                           zcWideToUtf8Lossy(message));
    } else if (!osFailed) {
        // Neither a missing "os" nor an error document explains the partial result, so detection
        // is named without a code. This keeps the returned list from ever being empty.
        failures.push_back("product detection failed");
    }
    return failures;
}

bool zcRootRefused(const ZuJson& report) {
    ZuJson detected;
    report.get(kKeyDetectedProducts, detected);
    int code = 0;
    return detected.dotGet(kPathErrorCode, code) == ZU_JSON_OK && code == ZU_API_E_ROOT;
}

ZcCollection zcCollect(const CollectorModule& module, const ZuJson& request, bool trail,
                       std::ostream& err) {
    ZcCollection collection;
    const auto start = std::chrono::steady_clock::now();
    collection.startedAt = secondsSinceEpoch();
    collection.initResult = initialise(module);
    if (collection.initResult >= 0) {
        clearTrail();
        const std::wstring text = request.toString();
        wchar_t* response = nullptr;
        collection.rc = module.invoke(text.c_str(), &response);
        collection.records = trailRecords();
        if (response != nullptr) {
            // Converted where it lies and given back at once: a large report's wide text is
            // four times its UTF-8.
            collection.answered = true;
            collection.converted = zcWideToUtf8(std::wstring_view(response), collection.bytes);
            module.release(response);
        }
        if (trail) {
            printTrail(collection.records, err);
        }
        module.teardown();
    }
    collection.duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return collection;
}

// The empty value stands for no answer, a failed conversion and text that does not parse alike;
// answered and converted tell the first two apart.
ZuJson zcResponseOf(const ZcCollection& collection) {
    if (!collection.answered || !collection.converted) {
        return ZuJson();
    }
    return responseDocument(collection.bytes);
}

// Not copied out: a large report's tree is several times its text.
const ZuJson& zcReportIn(const ZuJson& response) {
    // The reference points into response, which must outlive it, so do not pass a temporary.
    // Without a "result" member the whole response is the report, which keeps an error document
    // readable.
    const ZuJson* report = response.member(kKeyResult);
    return report != nullptr ? *report : response;
}

// The checks go from the earliest step to the latest, and a failed init or conversion is reported
// alone. An empty list means that the request succeeded.
std::vector<std::string> zcCollectionFailures(const ZcCollection& collection,
                                              const ZuJson& request, const ZuJson& report) {
    if (collection.initResult < 0) {
        return {resultLine("init: ", collection.initResult,
                           zcResultMeaning(collection.initResult))};
    }
    if (!collection.converted) {
        return {"the response could not be converted to UTF-8"};
    }
    std::vector<std::string> failures;
    if (collection.rc == kResultPartial) {
        // Each cause gets its own line with the same code, such as "result 3: product detection
        // failed".
        for (const std::string& failure : zcPartialFailures(report)) {
            failures.push_back(resultLine("", collection.rc, failure));
        }
    } else if (collection.rc != kResultSuccess) {
        failures.push_back(resultLine(
            "", collection.rc, zcFailureReason(collection.rc, collection.records, request)));
    }
    return failures;
}

// Tests the same conditions as zcCollectionFailures, so a status other than success comes with at
// least one line; change the two together.
int zcCollectionStatus(const ZcCollection& collection) {
    if (collection.initResult < 0 || !collection.converted) {
        return ZC_EXIT_FAILURE;
    }
    return zcExitStatus(collection.rc);
}

bool zcRootNoteApplies() {
    // The effective user decides, so a program started by another user but running with root's
    // rights gets no note.
    return geteuid() != 0;
}

void zcPrintRootNote(const ZuJson& report, std::ostream& err) {
    if (!zcRootNoteApplies()) {
        return;
    }
    const std::vector<std::string> facts = zcFactsNeedingRoot(report, systemRoot());
    if (!facts.empty()) {
        err << kProgram << zcForTerminal(zcRootNote(facts)) << '\n';
    }
}

int zcPrintVersion(const std::string& modulePath, const std::string& keysDirectory, std::ostream& out,
                   std::ostream& err) {
    out << kOwnVersionLine << '\n';
    std::string version;
    std::string fileVersion;
    std::string error;
    if (!zcReadElfSection(modulePath, kVersionSection, version, error) ||
        !zcReadElfSection(modulePath, kFileVersionSection, fileVersion, error)) {
        err << kProgram << zcForTerminal(error) << '\n';
        return ZC_EXIT_FAILURE;
    }
    out << fileName(modulePath) << ' ' << versionText(version) << " (file version "
        << versionText(fileVersion) << ")\n";
    std::string bytes;
    struct stat info {};
    bool opened = false;
    if (!zsReadRegularFile(modulePath, ZS_MAX_FILE_BYTES, bytes, info, error, opened)) {
        err << kProgram << zcForTerminal(modulePath + ": " + error) << '\n';
        return ZC_EXIT_FAILURE;
    }
    out << fileName(modulePath) << ": " << zcSignatureText(zcCheckSignature(bytes, keysDirectory)) << '\n';
    return ZC_EXIT_SUCCESS;
}
