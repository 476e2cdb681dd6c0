// The diagnostic collection: the handler of method 60005, the method invoker, the system
// information section, product detection and the report file writer.
//
// Everything here runs on the calling thread and lives for one call. Framework texts are
// owned by the module from the moment the framework API hands them back until they go to
// zu_api_free; documents and the report belong to the caller.
#include "zu_col_diagnose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zu/diagnose_param_handler.h"
#include "zu/zu_api.h"
#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu/zu_static_db.h"
#include "zu_method_sets.h"
#include "zu_result_codes.h"
#include "zu_trail.h"

namespace {

constexpr const wchar_t* kSourceFile = L"zu_col_diagnose.cpp";
constexpr const wchar_t* kPrettyPrintSetting = L"enable_pretty_print";

// Trail lines and messages of the collection and the report file writer.
constexpr std::int32_t kLineExclusionListKind = 352;
constexpr std::int32_t kLineInclusionListKind = 356;
constexpr std::int32_t kLineOutputPathEmpty = 22;
constexpr std::int32_t kLineOutputFormat = 29;
constexpr std::int32_t kLineTextConversion = 37;
constexpr std::int32_t kLinePathConversion = 39;
constexpr std::int32_t kLineOpenFailed = 45;
constexpr std::int32_t kLineWriteFailed = 50;

constexpr const wchar_t* kMessageListKind =
    L"exclusion_list and inclusion_list need to be of JSON_ARRAY_TYPE";
constexpr const wchar_t* kMessageOutputPathEmpty = L"Output file path is not a valid";
constexpr const wchar_t* kMessageOutputFormat = L"Unsupported output format";
constexpr const wchar_t* kMessageTextConversion = L"Failed to convert the report text to UTF-8";
constexpr const wchar_t* kMessagePathConversion =
    L"Failed to convert the output file path to UTF-8";
constexpr const wchar_t* kMessageOpenFailed = L"Failed to open ";
constexpr const wchar_t* kMessageWriteFailed = L"Failed to write to write the output to file.";

constexpr const wchar_t* kReportFileFormat = L"json";

// Framework methods.
constexpr std::int32_t kMethodDetectProducts = 0;
constexpr std::int32_t kMethodOperatingSystem = 1;
constexpr std::int32_t kMethodDeviceIdentity = 4;
constexpr std::int32_t kMethodUser = 6;
constexpr std::int32_t kMethodVirtualization = 30006;

constexpr std::array<const wchar_t*, 3> kCategoryKeys = {L"manageability", L"3rdparty", L"local"};

// Members and paths read or written on every framework call, made once rather than per call.
constexpr const wchar_t* kEnvelopeKey = L"input";
constexpr const wchar_t* kMethodNameKey = L"method_name";
const std::wstring kMethodPath = L"method";
const std::wstring kSignaturePath = L"signature";
const std::wstring kAppendMethodPath = std::wstring(L"methods") + L"@-1";

// Method id -> selected for the product at hand, in ascending id order.
using RunMap = std::map<std::int32_t, bool>;

std::int32_t recordFailure(std::int32_t line, const wchar_t* codeText, const std::wstring& message,
                           std::int32_t code) {
    return zuRecordResult(line, kSourceFile, codeText, message, code);
}

std::wstring memberPath(const wchar_t* parent, const wchar_t* member) {
    return std::wstring(parent) + L"." + member;
}

// A text handed back by the framework API. The owner passes it to zu_api_free at the step
// that says so; should an exception leave the step first, the destructor still frees it.
class ApiText {
public:
    ApiText() = default;
    ~ApiText() { release(); }
    ApiText(const ApiText&) = delete;
    ApiText& operator=(const ApiText&) = delete;

    wchar_t** address() { return &text_; }
    const wchar_t* get() const { return text_; }
    void release() {
        if (text_ != nullptr) {
            zu_api_free(text_);
            text_ = nullptr;
        }
    }

private:
    wchar_t* text_ = nullptr;
};

// ---- Method invoker ------------------------------------------------------------------

void normaliseRequest(ZuJson& request) {
    if (request.isType(JSON_INT_TYPE)) {
        request = ZuJson(std::wstring(L"method"), request);
    }
}

// The process-wide default-parameter handler, created on first use by double-checked
// creation under the framework's mutex. Nothing is published when construction or init()
// throws, so a later call tries again.
DiagnoseParamHandler* paramHandler() {
    std::atomic<DiagnoseParamHandler*>& instance = Singleton<DiagnoseParamHandler>::m_instance;
    DiagnoseParamHandler* handler = instance.load(std::memory_order_acquire);
    if (handler != nullptr) {
        return handler;
    }
    std::lock_guard<std::mutex> lock(Singleton<DiagnoseParamHandler>::m_CS);
    handler = instance.load(std::memory_order_acquire);
    if (handler == nullptr) {
        std::unique_ptr<DiagnoseParamHandler> created(new DiagnoseParamHandler);
        created->m_initResult = created->init();
        handler = created.release();
        instance.store(handler, std::memory_order_release);
    }
    return handler;
}

void addDefaultParams(ZuJson& request) {
    int method = 0;
    int signature = 0;
    request.dotGet(kMethodPath, method);
    request.dotGet(kSignaturePath, signature);
    request += paramHandler()->getParams(method, signature);
}

// The request is moved into the envelope for its text and back, rather than copied: the
// caller keeps the completed request, and no call pays for a second tree.
std::wstring envelopeText(ZuJson& request) {
    ZuJson envelope;
    envelope.put(kEnvelopeKey, std::move(request));
    std::wstring text = envelope.toString();
    request = std::move(*envelope.member(kEnvelopeKey));
    return text;
}

// ---- Collection driver ---------------------------------------------------------------

bool readPrettyPrintConfig() {
    const ZuJson config = ZuConfigurations::instance()->getConfigJson(0);
    bool pretty = false;
    config.get(kPrettyPrintSetting, pretty);
    return pretty;
}

std::wstring setupText(bool pretty) {
    return std::wstring(L"{ \"config\" : { \"enable_pretty_print\": ") +
           (pretty ? L"true" : L"false") + L" }}";
}

// Sets up the framework API and keeps its answer as "config". A failed setup leaves no
// "config" and does not stop the collection.
void setUpFrameworkApi(const std::wstring& text, ZuJson& report) {
    ApiText answer;
    const std::int32_t rc = zu_api_setup(text.c_str(), answer.address());
    if (rc >= 0) {
        ZuJson config;
        ZuJsonFactory::create(answer.get(), config);
        report.put(L"config", std::move(config));
    }
    answer.release();
}

// Returns whether the operating-system method failed; false when not asked for.
bool collectRequestedSystemInfo(const ZuJson& input, ZuJson& report) {
    bool collect = true;
    input.get(L"collect_system_info", collect);
    if (!collect) {
        return false;
    }
    return collectSystemInfo(report) < 0;
}

// Reads a list of method ids; a member that is present must be an array.
bool readMethodList(const ZuJson& input, const wchar_t* key, ZuJson& list) {
    const int rc = input.get(key, list);
    return rc < 0 || list.getType() == JSON_ARRAY_TYPE;
}

// Runs detection into "detected_products" when asked for; `detectionFailed` tells whether
// detection returned a negative code. Returns -20, recorded, for a list of the wrong kind.
std::int32_t runRequestedDetection(const ZuJson& input, ZuJson& report, bool& detectionFailed) {
    bool run = true;
    input.get(L"run_detection", run);
    if (!run) {
        return ZU_RC_SUCCESS;
    }
    ZuJson exclusion;
    if (!readMethodList(input, L"exclusion_list", exclusion)) {
        return recordFailure(kLineExclusionListKind, ZU_CODE_TEXT_INVALID_ARGUMENT,
                             kMessageListKind, ZU_RC_INVALID_ARGUMENT);
    }
    ZuJson inclusion;
    if (!readMethodList(input, L"inclusion_list", inclusion)) {
        return recordFailure(kLineInclusionListKind, ZU_CODE_TEXT_INVALID_ARGUMENT,
                             kMessageListKind, ZU_RC_INVALID_ARGUMENT);
    }
    ZuJson products;
    detectionFailed = detectProducts(exclusion, inclusion, products) < 0;
    report.put(L"detected_products", std::move(products));
    return ZU_RC_SUCCESS;
}

// Writes the report file when the request names one; the report, not the response.
std::int32_t writeRequestedReportFile(const ZuJson& input, const ZuJson& report) {
    if (!input.contains(L"output_file")) {
        return ZU_RC_SUCCESS;
    }
    std::wstring path;
    input.get(L"output_file", path);
    std::wstring format = kReportFileFormat;
    input.get(L"output_file_format", format);
    return writeReportFile(path, format, report);
}

// ---- System information --------------------------------------------------------------

std::int32_t runBareMethod(std::int32_t method, ZuJson& response) {
    ZuJson request(method);
    return invokeMethod(request, response);
}

void putDeviceIdentity(ZuJson& info) {
    std::wstring identity;
    ZuJson response;
    if (runBareMethod(kMethodDeviceIdentity, response) >= 0) {
        response.dotGet(memberPath(L"result", L"device_identity"), identity);
    }
    info.put(L"device_identity", ZuJson(identity.c_str()));
}

void putUser(ZuJson& info) {
    std::wstring username;
    std::wstring domain;
    std::wstring protectedInfo;
    bool isProtected = false;
    ZuJson response;
    if (runBareMethod(kMethodUser, response) >= 0) {
        response.dotGet(memberPath(L"result", L"username"), username);
        response.dotGet(memberPath(L"result", L"domain"), domain);
        response.dotGet(memberPath(L"result", L"protected"), isProtected);
        response.dotGet(memberPath(L"result", L"protected"), protectedInfo);
    }
    info.put(L"username", ZuJson(username.c_str()));
    info.put(L"domain", ZuJson(domain.c_str()));
    info.put(L"protected", ZuJson(isProtected));
    info.put(L"protected_info", ZuJson(protectedInfo.c_str()));
}

void putVirtualization(ZuJson& info) {
    ZuJson response;
    if (runBareMethod(kMethodVirtualization, response) < 0) {
        return;
    }
    bool isVirtual = false;
    ZuJson details;
    response.dotGet(memberPath(L"result", L"is_virtual"), isVirtual);
    response.dotGet(memberPath(L"result", L"details"), details);
    ZuJson virtualization;
    virtualization.put(L"is_virtual", ZuJson(isVirtual));
    if (details.getType() != JSON_NULL_TYPE) {
        virtualization.put(L"details", std::move(details));
    }
    info.put(L"virtualization", std::move(virtualization));
}

// Returns the operating-system method's code; its members are copied with their own kinds.
std::int32_t putOperatingSystem(ZuJson& info) {
    ZuJson response;
    const std::int32_t rc = runBareMethod(kMethodOperatingSystem, response);
    if (rc < 0) {
        return rc;
    }
    for (const wchar_t* name : {L"name", L"version", L"architecture", L"os_type"}) {
        ZuJson value;
        response.dotGet(memberPath(L"result", name), value);
        info.dotPut(memberPath(L"os", name), value);
    }
    const std::wstring details = memberPath(L"result", L"details");
    ZuJson computerType;
    ZuJson osLanguage;
    response.dotGet(memberPath(details.c_str(), L"computer_type"), computerType);
    response.dotGet(memberPath(details.c_str(), L"os_language"), osLanguage);
    info.dotPut(memberPath(L"os", L"computer_type"), computerType);
    info.dotPut(memberPath(L"os", L"os_language"), osLanguage);
    return rc;
}

// ---- Product detection ---------------------------------------------------------------

// The request is built for the one call and handed over, so that nothing needs a copy.
std::int32_t runDetectionMethod(ZuJson& detection) {
    ZuJson request;
    request.put(L"method", ZuJson(kMethodDetectProducts));
    request.put(L"category", ZuJson(0));
    request.put(L"add_product_methods", ZuJson(true));
    return invokeMethod(request, detection);
}

// The detection answer's products, read where they stand; null when it has none.
const ZuJson* detectedProducts(const ZuJson& detection) {
    const ZuJson* result = detection.member(L"result");
    return result != nullptr ? result->member(L"detected_products") : nullptr;
}

RunMap buildRunMap() {
    RunMap runMap;
    for (const std::int32_t id : kDefaultMethodIds) {
        runMap.emplace(id, false);
    }
    return runMap;
}

// Only integer elements remove an id; other kinds change nothing.
void applyExclusion(const ZuJson& exclusion, RunMap& runMap) {
    for (unsigned long i = 0; i < exclusion.size(); ++i) {
        const ZuJson& element = exclusion[i];
        if (element.isType(JSON_INT_TYPE)) {
            runMap.erase(element.toInt());
        }
    }
}

// Only optional ids are added, unselected; inclusion follows exclusion, so an id in both
// sets (1017) comes back.
void applyInclusion(const ZuJson& inclusion, RunMap& runMap) {
    for (unsigned long i = 0; i < inclusion.size(); ++i) {
        const std::int32_t id = inclusion[i].toInt();
        if (std::find(kOptionalMethodIds.begin(), kOptionalMethodIds.end(), id) !=
            kOptionalMethodIds.end()) {
            runMap.emplace(id, false);
        }
    }
}

void unselectAll(RunMap& runMap) {
    for (auto& entry : runMap) {
        entry.second = false;
    }
}

void selectIfMapped(std::int32_t id, RunMap& runMap) {
    const auto found = runMap.find(id);
    if (found != runMap.end()) {
        found->second = true;
    }
}

// Selects every mapped id that the product's category lists name. The lists are read
// where they stand; the product is not changed meanwhile.
void selectListedMethods(const ZuJson& product, RunMap& runMap) {
    const ZuJson* categories = product.member(L"methods");
    if (categories == nullptr) {
        return;
    }
    for (const wchar_t* key : kCategoryKeys) {
        const ZuJson* list = categories->member(key);
        if (list == nullptr) {
            continue;
        }
        for (unsigned long i = 0; i < list->size(); ++i) {
            selectIfMapped((*list)[i].toInt(), runMap);
        }
    }
}

void selectAlwaysRunMethods(RunMap& runMap) {
    for (const std::int32_t id : kAlwaysRunMethodIds) {
        selectIfMapped(id, runMap);
    }
}

// Runs one product method; its whole answer is kept, named when the database knows it.
// The request is built for the one call and handed over, so that nothing needs a copy.
ZuJson runProductMethod(std::int32_t id, std::int32_t signature) {
    ZuJson request(ZuJson::ObjectConstructor{{L"method", ZuJson(id)},
                                             {L"signature", ZuJson(signature)}});
    ZuJson output;
    invokeMethod(request, output);  // a failing method still contributes its answer
    const ZuStaticDb::MethodRecord* record = ZuStaticDb::Method::getMethod(id);
    if (record != nullptr) {
        output.put(kMethodNameKey, ZuJson(record->name));
    }
    return output;
}

void runSelectedMethods(std::int32_t signature, const RunMap& runMap, ZuJson& entry) {
    for (const auto& mapped : runMap) {
        if (mapped.second) {
            entry.dotAdd(kAppendMethodPath, runProductMethod(mapped.first, signature));
        }
    }
}

ZuJson productEntry(const ZuJson& product, RunMap& runMap) {
    int signature = 0;
    std::wstring sigName;
    product.get(L"signature", signature);
    product.get(L"sig_name", sigName);
    ZuJson entry(ZuJson::ObjectConstructor{{L"signature", ZuJson(signature)},
                                           {L"sig_name", ZuJson(sigName.c_str())},
                                           {L"methods", ZuJson()}});
    unselectAll(runMap);
    selectListedMethods(product, runMap);
    selectAlwaysRunMethods(runMap);
    runSelectedMethods(signature, runMap, entry);
    return entry;
}

// ---- Report file writer --------------------------------------------------------------

bool readPrettyPrintSetting() {
    bool pretty = false;
    ZuConfigurations::instance()->getBool(kPrettyPrintSetting, pretty);
    return pretty;
}

std::wstring reportText(const ZuJson& report, bool pretty) {
    return pretty ? report.toPrettyString() : report.toString();
}

// The report's UTF-8 bytes. Its wide text is freed as soon as they are made, before the
// file is written.
bool reportBytes(const ZuJson& report, bool pretty, std::string& bytes) {
    return convertToUtf8(reportText(report, pretty), bytes);
}

// A file name ends at its first NUL for the file system, so a path holding one would name
// another file than the request did: it is not opened at all.
bool isFileName(const std::string& name) {
    return name.find('\0') == std::string::npos;
}

// What stands at the report path before the report replaces it.
struct ReportTarget {
    bool exists = false;
    struct stat info {};
};

// Only a regular file, or nothing, may stand at the path. Anything else that the last
// component names (a symbolic link, dangling or not, a FIFO, a device, a socket, a
// directory) is refused before anything is opened or created, so the report never goes
// through a link, over a device or into a FIFO that would block. A file the process may
// not write is refused as opening it for writing would be.
bool inspectTarget(const std::string& name, ReportTarget& target) {
    if (::lstat(name.c_str(), &target.info) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISREG(target.info.st_mode) ||
        ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    target.exists = true;
    return true;
}

// The new text goes into a file of its own beside the target, on the same file system,
// which then replaces the target in one rename: readers and concurrent writers see the
// old report or a new one, whole, never a mixture. The file is removed unless it was put
// in place. One object per call, on the calling thread.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
    }

    // Creates the file with an unpredictable name (O_EXCL, never through a link).
    bool create(const std::string& target) {
        std::string name = directoryOf(target) + kReplacementNamePattern;
        const int fd = ::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return false;
        }
        fd_ = fd;
        name_ = std::move(name);
        return true;
    }

    // The replacement carries the old file's owner, where the process may give it away,
    // and its access rights; a new report is private whatever the umask, since it holds
    // the device identity and the user name. Set-id and sticky bits are not carried: a
    // report is data.
    bool takeRightsOf(const ReportTarget& target) {
        if (target.exists && !takeOwner(target.info)) {
            return false;
        }
        const mode_t mode = target.exists ? (target.info.st_mode & kKeptModeBits) : kNewFileMode;
        return ::fchmod(fd_, mode) == 0;
    }

    bool writeAll(const std::string& bytes) {
        const char* next = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, next, left);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            next += written;
            left -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // The bytes reach the disk before the rename, so that a crash leaves the old report
    // or the new one, not an empty file under the target's name. A file system that has
    // nothing to synchronise answers EINVAL.
    bool flush() { return ::fsync(fd_) == 0 || errno == EINVAL; }

    bool close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

    bool replace(const std::string& target) {
        if (::rename(name_.c_str(), target.c_str()) != 0) {
            return false;
        }
        name_.clear();
        return true;
    }

private:
    static constexpr const char* kReplacementNamePattern = ".zucollector-XXXXXX";
    static constexpr mode_t kNewFileMode = 0600;
    static constexpr mode_t kKeptModeBits = 0777;

    static std::string directoryOf(const std::string& name) {
        const std::size_t slash = name.rfind('/');
        return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    }

    // Only a privileged process may give a file away (EPERM), and an owner that the
    // process's user namespace does not map cannot be given (EINVAL); the replacement
    // then stays the process's own.
    bool takeOwner(const struct stat& info) {
        return ::fchown(fd_, info.st_uid, info.st_gid) == 0 || errno == EPERM ||
               errno == EINVAL;
    }

    int fd_ = -1;
    std::string name_;
};

std::int32_t recordOpenFailed(const std::wstring& path) {
    return recordFailure(kLineOpenFailed, ZU_CODE_TEXT_OPEN_FAILED, kMessageOpenFailed + path,
                         ZU_RC_OPEN_FAILED);
}

// The report counts as written once all its bytes have reached the file system and it
// stands at the path; until then the target keeps its exact bytes, or stays absent.
std::int32_t writeBytes(const std::string& name, const std::string& bytes,
                        const std::wstring& path) {
    ReportTarget target;
    if (!isFileName(name) || !inspectTarget(name, target)) {
        return recordOpenFailed(path);
    }
    ReplacementFile file;
    if (!file.create(name)) {
        return recordOpenFailed(path);
    }
    if (!file.takeRightsOf(target) || !file.writeAll(bytes) || !file.flush() || !file.close() ||
        !file.replace(name)) {
        return recordFailure(kLineWriteFailed, ZU_CODE_TEXT_WRITE_FAILED, kMessageWriteFailed,
                             ZU_RC_WRITE_FAILED);
    }
    return ZU_RC_SUCCESS;
}

// ---- UTF-8 conversion ----------------------------------------------------------------
//
// One pass, chunk by chunk, into a string of the converter's own that replaces the caller's
// only when the whole text has converted. The pass takes kLanes units at a time in one
// vector (GCC and Clang vector types: SSE2 on x86-64, Advanced SIMD on aarch64, plain code
// where a processor has neither): blocks of ASCII are copied, vectors below the surrogates
// need no checks, the others are checked as they are encoded; the last units go one at a
// time, each in the first lane of a vector, through the same rules.

// Lanes hold the units' bits as unsigned numbers, so that arithmetic on a unit that breaks
// the text, which is then thrown away, is still defined.
using Lanes = std::uint32_t __attribute__((vector_size(16)));
// The same bits as signed numbers, for comparisons that SSE2 makes in one instruction.
using SignedLanes = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::uint32_t);
constexpr std::size_t kBlock = 4 * kLanes;
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t), "wide characters are 32 bits");

constexpr std::uint32_t kFirstTwoByte = 0x80;
constexpr std::uint32_t kFirstThreeByte = 0x800;
constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kSurrogateHalfMask = ~0x3FFu;
constexpr std::uint32_t kFirstFourByte = 0x10000;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

// Units in one chunk: the output grows chunk by chunk by at most kMostBytesPerUnit a unit,
// a few pages, which the chunk's encoding then fills.
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kMostBytesPerUnit = 4;
// Each character's bytes are stored as one word of four, the next character's overwriting
// the unused ones; the output has room for the last word's unused bytes.
constexpr std::size_t kWordBytes = 4;
constexpr std::size_t kWordSlack = kWordBytes - 1;

inline Lanes splat(std::uint32_t value) {
    return Lanes{} + value;
}

inline Lanes loadLanes(const wchar_t* units) {
    Lanes lanes;
    std::memcpy(&lanes, units, sizeof lanes);
    return lanes;
}

// The unit at i in every lane; zero past the text's ends.
inline Lanes unitLane(const wchar_t* units, std::size_t i, std::size_t size) {
    return i < size ? splat(static_cast<std::uint32_t>(units[i])) : Lanes{};
}

inline bool anyLane(Lanes mask) {
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Comparisons give all ones in a lane where they hold, zero elsewhere.
inline Lanes isBelow(Lanes units, std::uint32_t limit) {
    return (Lanes)(units < limit);
}

// Exact for lanes below 2^31, as every unit of a convertible text is.
inline Lanes isAtLeast(Lanes units, std::uint32_t limit) {
    return (Lanes)((SignedLanes)units >= static_cast<std::int32_t>(limit));
}

inline Lanes isHighSurrogate(Lanes units) {
    return (Lanes)((units & kSurrogateHalfMask) == kHighSurrogateFirst);
}

inline Lanes isLowSurrogate(Lanes units) {
    return (Lanes)((units & kSurrogateHalfMask) == kLowSurrogateFirst);
}

inline Lanes choose(Lanes mask, Lanes ifSet, Lanes otherwise) {
    return (ifSet & mask) | (otherwise & ~mask);
}

// All ones where a unit breaks the text: above U+10FFFF, a high surrogate not followed by
// a low one, or a low surrogate not preceded by a high one.
inline Lanes isBroken(Lanes units, Lanes previous, Lanes next) {
    return ~isBelow(units, kLastCodePoint + 1) |
           (isHighSurrogate(units) & ~isLowSurrogate(next)) |
           (isLowSurrogate(units) & ~isHighSurrogate(previous));
}

// The code point that starts at each unit: a high surrogate joined with the low one after
// it.
inline Lanes codePoints(Lanes units, Lanes next) {
    const Lanes joined =
        kFirstFourByte + ((units - kHighSurrogateFirst) << 10) + (next - kLowSurrogateFirst);
    return choose(isHighSurrogate(units), joined, units);
}

// Each code point's UTF-8 length; zero for a low surrogate, written with its high half.
inline Lanes utf8Lengths(Lanes units, Lanes codePoints) {
    const Lanes negatedExtra = isAtLeast(codePoints, kFirstTwoByte) +
                               isAtLeast(codePoints, kFirstThreeByte) +
                               isAtLeast(codePoints, kFirstFourByte);
    return (1 - negatedExtra) & ~isLowSurrogate(units);
}

// The UTF-8 bytes of each code point below U+10000 in the order they are written, the
// first in the lowest eight bits, and their count in the highest eight.
inline Lanes packedUtf8Words(Lanes c) {
    const Lanes twoBytes = isAtLeast(c, kFirstTwoByte);
    const Lanes threeBytes = isAtLeast(c, kFirstThreeByte);
    const Lanes two = (0xC0 | (c >> 6)) | (0x80 | (c & 0x3F)) << 8;
    const Lanes three =
        (0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
    const Lanes words = choose(threeBytes, three, choose(twoBytes, two, c));
    return words | (1 - twoBytes - threeBytes) << 24;
}

// The UTF-8 bytes of each code point in the order they are written, the first in the
// lowest eight bits.
inline Lanes utf8Words(Lanes c) {
    const Lanes twoBytes = isAtLeast(c, kFirstTwoByte);
    const Lanes threeBytes = isAtLeast(c, kFirstThreeByte);
    const Lanes two = (0xC0 | (c >> 6)) | (0x80 | (c & 0x3F)) << 8;
    const Lanes three =
        (0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
    const Lanes four = (0xF0 | (c >> 18)) | (0x80 | ((c >> 12) & 0x3F)) << 8 |
                       (0x80 | ((c >> 6) & 0x3F)) << 16 | (0x80 | (c & 0x3F)) << 24;
    const Lanes belowFour = choose(threeBytes, three, choose(twoBytes, two, c));
    return choose(isAtLeast(c, kFirstFourByte), four, belowFour);
}

// Byte by byte, so the order holds on any processor; compilers join them into one store.
inline void storeWord(std::uint32_t word, char* out) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kWordBytes; ++k) {
        out[k] = static_cast<char>(word >> (8 * k));
    }
}

// Stores words of packedUtf8Words: the count byte is overwritten by the next character's.
inline char* storePackedWords(Lanes packed, char* out) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kLanes; ++k) {
        storeWord(packed[k], out);
        out += packed[k] >> 24;
    }
    return out;
}

inline char* storeWords(Lanes words, Lanes lengths, char* out) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kLanes; ++k) {
        storeWord(words[k], out);
        out += lengths[k];
    }
    return out;
}

inline bool isAsciiBlock(const wchar_t* units) {
    Lanes all{};
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kBlock; j += kLanes) {
        all |= loadLanes(units + j);
    }
    return !anyLane(~isBelow(all, kFirstTwoByte));
}

inline void copyAsciiBlock(const wchar_t* units, char* out) {
    char bytes[kBlock];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kBlock; ++j) {
        bytes[j] = static_cast<char>(units[j]);
    }
    std::memcpy(out, bytes, kBlock);
}

// Units before i, in lanes: the unit before each.
inline Lanes previousLanes(const wchar_t* units, std::size_t i) {
    if (i > 0) {
        return loadLanes(units + i - 1);
    }
    Lanes previous{};
    for (std::size_t k = 1; k < kLanes; ++k) {
        previous[k] = static_cast<std::uint32_t>(units[k - 1]);
    }
    return previous;
}

// Encodes kLanes units at i whose next unit exists, adding to `broken` where they break the
// text. Returns the position after their bytes.
inline char* encodeLanes(const wchar_t* units, std::size_t i, char* out, Lanes& broken) {
    const Lanes lanes = loadLanes(units + i);
    if (!anyLane(~isBelow(lanes, kHighSurrogateFirst))) {
        return storePackedWords(packedUtf8Words(lanes), out);
    }
    const Lanes next = loadLanes(units + i + 1);
    broken |= isBroken(lanes, previousLanes(units, i), next);
    const Lanes points = codePoints(lanes, next);
    return storeWords(utf8Words(points), utf8Lengths(lanes, points), out);
}

// Encodes units [i, stop) of a text of `size` units into `out`, which has room for
// kMostBytesPerUnit bytes a unit and kWordSlack. Returns the position after their bytes,
// or nullptr when they break the text. A surrogate pair may straddle two vectors: the
// first writes it whole, the second nothing for its low half.
inline char* encodeChunk(const wchar_t* units, std::size_t i, std::size_t stop,
                         std::size_t size, char* out) {
    Lanes broken{};
    while (stop - i > kBlock) {
        if (isAsciiBlock(units + i)) {
            copyAsciiBlock(units + i, out);
            out += kBlock;
            i += kBlock;
        } else {
#pragma GCC unroll 4
            for (std::size_t j = 0; j < kBlock; j += kLanes) {
                out = encodeLanes(units, i + j, out, broken);
            }
            i += kBlock;
        }
    }
    for (; i < stop; ++i) {
        const Lanes unit = unitLane(units, i, size);
        const Lanes next = unitLane(units, i + 1, size);
        broken |= isBroken(unit, i > 0 ? unitLane(units, i - 1, size) : Lanes{}, next);
        const Lanes point = codePoints(unit, next);
        storeWord(utf8Words(point)[0], out);
        out += utf8Lengths(unit, point)[0];
    }
    return anyLane(broken) ? nullptr : out;
}

// The end of the chunk that starts at i: a surrogate pair stays in one chunk.
inline std::size_t chunkEnd(const wchar_t* units, std::size_t i, std::size_t size) {
    std::size_t stop = i + std::min(kChunk, size - i);
    if (stop < size && anyLane(isHighSurrogate(unitLane(units, stop - 1, size)))) {
        ++stop;
    }
    return stop;
}

// Makes room in `out` for `room` bytes more, reserving at once for the rest of the text as
// far as the `done` units so far predict it, and at least doubling, so that a text whose
// later part takes more bytes a unit than its start is still copied only a few times.
inline void reserveFor(std::string& out, std::size_t room, std::size_t done, std::size_t size) {
    const std::size_t needed = out.size() + room;
    if (needed <= out.capacity()) {
        return;
    }
    std::size_t expected = needed;
    if (done > 0) {
        const double perUnit = static_cast<double>(out.size()) / static_cast<double>(done);
        expected += static_cast<std::size_t>(perUnit * static_cast<double>(size - done));
    }
    out.reserve(std::max(expected, 2 * out.capacity()));
}

}  // namespace

bool convertToUtf8(const std::wstring& text, std::string& bytes) {
    const wchar_t* units = text.data();
    const std::size_t size = text.size();
    std::string out;
    // Exact for ASCII, a byte a unit, with room for the last chunk's worst case.
    out.reserve(size + (kMostBytesPerUnit - 1) * std::min(kChunk, size) + kWordSlack);
    for (std::size_t i = 0; i < size;) {
        const std::size_t stop = chunkEnd(units, i, size);
        const std::size_t at = out.size();
        const std::size_t room = kMostBytesPerUnit * (stop - i) + kWordSlack;
        reserveFor(out, room, i, size);
        out.resize(at + room);
        const char* end = encodeChunk(units, i, stop, size, &out[at]);
        if (end == nullptr) {
            return false;
        }
        out.resize(static_cast<std::size_t>(end - out.data()));
        i = stop;
    }
    bytes.swap(out);
    return true;
}

std::int32_t invokeMethod(ZuJson& request, ZuJson& output) {
    normaliseRequest(request);
    addDefaultParams(request);
    const std::wstring text = envelopeText(request);
    ApiText response;
    const std::int32_t rc = zu_api_invoke(text.c_str(), response.address());
    if (response.get() != nullptr) {
        ZuJsonFactory::create(response.get(), output);
    }
    response.release();
    return rc;
}

std::int32_t collectDiagnostics(ZuJson& input, ZuJson& report) {
    const bool pretty = readPrettyPrintConfig();
    setUpFrameworkApi(setupText(pretty), report);
    const bool systemInfoFailed = collectRequestedSystemInfo(input, report);
    bool detectionFailed = false;
    std::int32_t rc = runRequestedDetection(input, report, detectionFailed);
    if (rc < 0) {
        return rc;
    }
    rc = writeRequestedReportFile(input, report);
    if (rc < 0) {
        return rc;
    }
    return systemInfoFailed || detectionFailed ? ZU_RC_PARTIAL_FAILURE : ZU_RC_SUCCESS;
}

std::int32_t collectSystemInfo(ZuJson& report) {
    ZuJson info;
    putDeviceIdentity(info);
    putUser(info);
    putVirtualization(info);
    const std::int32_t rc = putOperatingSystem(info);
    report.put(L"system_info", std::move(info));
    return rc;
}

std::int32_t detectProducts(const ZuJson& exclusion, const ZuJson& inclusion, ZuJson& output) {
    ZuJson detection;
    const std::int32_t rc = runDetectionMethod(detection);
    if (rc < 0) {
        output = std::move(detection);
        return rc;
    }
    const ZuJson* products = detectedProducts(detection);
    if (products == nullptr) {
        return rc;
    }
    RunMap runMap = buildRunMap();
    applyExclusion(exclusion, runMap);
    applyInclusion(inclusion, runMap);
    for (unsigned long i = 0; i < products->size(); ++i) {
        output.add(productEntry((*products)[i], runMap));
    }
    return rc;
}

std::int32_t writeReportFile(const std::wstring& path, const std::wstring& format,
                             const ZuJson& report) {
    if (path.empty()) {
        return recordFailure(kLineOutputPathEmpty, ZU_CODE_TEXT_INVALID_ARGUMENT,
                             kMessageOutputPathEmpty, ZU_RC_INVALID_ARGUMENT);
    }
    if (format != kReportFileFormat) {
        return recordFailure(kLineOutputFormat, ZU_CODE_TEXT_INVALID_ARGUMENT, kMessageOutputFormat,
                             ZU_RC_INVALID_ARGUMENT);
    }
    const bool pretty = readPrettyPrintSetting();
    std::string textBytes;
    if (!reportBytes(report, pretty, textBytes)) {
        return recordFailure(kLineTextConversion, ZU_CODE_TEXT_CONVERSION_FAILED,
                             kMessageTextConversion, ZU_RC_CONVERSION_FAILED);
    }
    std::string name;
    if (!convertToUtf8(path, name)) {
        return recordFailure(kLinePathConversion, ZU_CODE_TEXT_CONVERSION_FAILED,
                             kMessagePathConversion, ZU_RC_CONVERSION_FAILED);
    }
    return writeBytes(name, textBytes, path);
}
