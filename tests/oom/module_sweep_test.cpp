// The module's requests when memory runs out: every allocation of a whole request (init,
// invoke, free, teardown of the loaded module) made to fail in turn, on a fixture root read
// live and on scripted framework answers. At every point the request must return or throw
// std::bad_alloc (no crash, abort or hang), leave the report file as it was or whole, leak
// nothing, and the next request must give the full report again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "allocation_sweep.h"
#include "failing_allocator.h"
#include "loaded_module.h"
#include "module_test_support.h"
#include "name_service.h"
#include "sweep_fixture.h"

namespace fs = std::filesystem;
using zutest::LoadedModule;
using zutest::TempDir;

namespace {

// Under AddressSanitizer each point ends with LeakSanitizer's check; elsewhere the blocks
// that the requests leave are counted. The sweeps are sampled more thinly where a point
// costs more: under the sanitizer, and in an emulator (a cross build's suite).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakSanitizer = true;
#else
constexpr bool kLeakSanitizer = false;
#endif
constexpr bool kEmulated = sizeof(ZU_TEST_EMULATOR) > 1;

constexpr const char* kOldReport = "{\"old\": \"report\"}";
constexpr const char* kReportName = "report.json";

// One whole request through the module's entry points, writing the report file.
class ModuleRequest : public zu_oom::Subject {
public:
    ModuleRequest(const LoadedModule& module, const TempDir& dir)
        : module_(module),
          dir_(dir),
          report_(dir / "reports" / kReportName),
          request_(zutest::hostRequest(LR"({"method": 60005, "output_file": ")" + report_.wstring() + L"\"}")) {
        fs::create_directories(report_.parent_path());
    }

    void prepare() override {
        startBlocks_ = zu_oom::liveBlocks();
        zutest::writeBytes(report_, kOldReport);
        zutest::clearTrail();
    }

    // Nothing of the host's own allocates here: every allocation is the module's or the
    // framework's.
    void run() override {
        wchar_t* ignored = nullptr;
        module_.init(L"{}", &ignored);
        response_ = nullptr;
        rc_ = module_.invoke(request_.c_str(), &response_);
        module_.teardown();
    }

    std::string check(bool threw) override {
        std::string fault = responseFault(threw);
        if (fault.empty()) fault = reportFileFault();
        if (fault.empty()) fault = recoveryFault();
        if (fault.empty() && !kLeakSanitizer) fault = leakFault();
        return fault;
    }

    // One whole request in the caller's process, so that the points' children find its
    // caches filled.
    void warmUp() {
        prepare();
        run();
        takeResponse();
        zutest::clearTrail();
    }

    std::string record() override {
        zutest::writeBytes(dir_ / kResponseName, takeResponse());
        zutest::writeBytes(dir_ / kReportName, zutest::readBytes(report_));
        zutest::writeBytes(dir_ / kRcName, std::to_string(rc_));
        if (const std::string fault = recoveryFault(); !fault.empty()) return "the full run: " + fault;
        zutest::writeBytes(dir_ / kBlocksName, std::to_string(heldBlocks()));
        return std::string();
    }

private:
    static constexpr const char* kResponseName = "full-response";
    static constexpr const char* kRcName = "full-rc";
    static constexpr const char* kBlocksName = "full-blocks";

    std::string expected(const char* name) const { return zutest::readBytes(dir_ / name); }

    // The response as UTF-8 bytes, the buffer handed back to the module.
    std::string takeResponse() {
        std::string bytes;
        if (response_ != nullptr) {
            for (const wchar_t* c = response_; *c != L'\0'; ++c) {
                const auto unit = static_cast<std::uint32_t>(*c);
                bytes.append(reinterpret_cast<const char*>(&unit), sizeof unit);
            }
            module_.release(response_);
            response_ = nullptr;
        }
        return bytes;
    }

    // The report file holds its old bytes or the whole new report, and nothing else stands
    // beside it.
    std::string reportFileFault() const {
        const std::string bytes = zutest::readBytes(report_);
        if (bytes != kOldReport && bytes != expected(kReportName)) {
            return "the report file is torn (" + std::to_string(bytes.size()) + " bytes)";
        }
        for (const auto& entry : fs::directory_iterator(report_.parent_path())) {
            if (entry.path() != report_) return "a file was left beside the report: " + entry.path().filename().string();
        }
        return std::string();
    }

    // A request that returned without the failure reaching it gave the full response.
    std::string responseFault(bool threw) {
        const std::string response = takeResponse();
        if (threw || response == expected(kResponseName)) return std::string();
        return "returned " + std::to_string(rc_) + " with another response than the full one";
    }

    // The next request after the failed one gives the full report, written whole; and the
    // one after it, when the blocks are counted (see heldBlocks()).
    std::string recoveryFault() {
        module_.teardown();  // in case the failure left the module initialised
        for (int again = 0; again < (kLeakSanitizer ? 1 : 2); ++again) {
            zutest::clearTrail();
            run();
            const bool full = std::to_string(rc_) == expected(kRcName) && takeResponse() == expected(kResponseName);
            zutest::clearTrail();
            if (!full) return "the next request did not give the full response (result " + std::to_string(rc_) + ")";
            if (zutest::readBytes(report_) != expected(kReportName)) return "the next request did not write the full report";
        }
        return std::string();
    }

    // Blocks that the requests left allocated since prepare(); the first whole request
    // fills the caches, the second finds them (and the counts of both settle there).
    std::int64_t heldBlocks() const { return zu_oom::liveBlocks() - startBlocks_; }

    // After the next requests the process holds no more than it holds after whole ones:
    // whatever the failed request allocated is freed. (It may hold less: the C library
    // keeps state of its own that a failed allocation leaves unmade, its time zone's name.)
    std::string leakFault() const {
        const std::int64_t blocks = heldBlocks();
        const std::int64_t whole = std::stoll(expected(kBlocksName));
        if (blocks > whole) {
            return "blocks left allocated: " + std::to_string(blocks) + " where whole requests leave " +
                   std::to_string(whole);
        }
        return std::string();
    }

    const LoadedModule& module_;
    const TempDir& dir_;
    fs::path report_;
    std::wstring request_;
    wchar_t* response_ = nullptr;
    std::int32_t rc_ = 0;
    std::int64_t startBlocks_ = 0;
};

// The framework's answers for a scripted request: a setup, the four system methods, two
// products whose lists select methods of every category, and every product method
// answered, one of them with an error document.
const wchar_t* const kScript = LR"({
    "setup": {"rc": 0, "response": {"config": {"enable_pretty_print": false}, "api": "scripted"}},
    "methods": [
        {"method": 4, "rc": 0, "response": {"result": {"device_identity": "0123456789abcdef0123456789abcdef"}}},
        {"method": 6, "rc": 0, "response": {"result": {"username": "alice", "domain": "example.org", "protected": true}}},
        {"method": 30006, "rc": 0, "response": {"result": {"is_virtual": true, "details": {"type": "vm", "technology": "kvm"}}}},
        {"method": 1, "rc": 0, "response": {"result": {"name": "Debian GNU/Linux", "version": "12", "architecture": "x86_64",
            "os_type": "linux", "details": {"computer_type": "vm", "os_language": "en"}}}},
        {"method": 0, "rc": 0, "response": {"result": {"detected_products": [
            {"signature": 7, "sig_name": "Product seven", "methods": {"local": [1000, 1003, 1009], "3rdparty": [2000]}},
            {"signature": 8, "sig_name": "Product \u00e9ight", "methods": {"manageability": [1001, 1017]}}]}}},
        {"method": 1009, "signature": 8, "rc": -204, "response": {"error": {"code": -204, "message": "could not be read"}}}
    ],
    "unmatched": {"rc": 0, "response": {"result": {"state": "running", "list": [1, 2.5, "three", null, {"four": [4]}]}}}
})";

// One sweep: the answers (a fixture root read live, or the script above), whether the
// caches are warm from a whole request before the sweep, whether a failure persists,
// and how many points, spread over the request, in a native build, under the sanitizer
// and in an emulator (0: every point).
struct SweepCase {
    const char* name;
    const char* fixture;  // nullptr: the scripted answers
    bool warm;
    bool persistent;
    std::uint64_t nativePoints;
    std::uint64_t sanitizerPoints;
    std::uint64_t emulatedPoints;
};

void PrintTo(const SweepCase& sweepCase, std::ostream* out) { *out << sweepCase.name; }

std::uint64_t pointsOf(const SweepCase& sweepCase) {
    if (kEmulated) return sweepCase.emulatedPoints;
    return kLeakSanitizer ? sweepCase.sanitizerPoints : sweepCase.nativePoints;
}

// debian-kvm is swept at every point: its request goes through every part of the
// collection (system methods, a catalog match by packages, units and files, product
// methods) and is small enough (some 8 000 allocations cold). The scripted request is
// swept at every point in every build. The other roots, larger or reaching other readers
// (RHEL with vendors' installers, Alpine's apk, agents, hardening tools), are swept at
// points spread over their requests.
const SweepCase kSweeps[] = {
    {"cold_live_request", "debian-kvm", false, false, 0, 1500, 60},
    {"warm_live_request", "debian-kvm", true, false, 0, 500, 60},
    {"memory_that_stays_exhausted", "debian-kvm", false, true, 0, 500, 60},
    {"scripted_request", nullptr, false, false, 0, 0, 100},
    {"rhel_root", "rhel-agents", false, false, 400, 150, 30},
    {"agents_root", "debian-agents", false, false, 400, 150, 30},
    {"alpine_root", "alpine-container", false, false, 400, 150, 30},
    {"hardened_root", "debian-hardened", false, false, 400, 150, 30},
};

class ModuleOutOfMemory : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ModuleOutOfMemory, EveryPointReturnsOrThrowsAndTheNextRequestIsWhole) {
    const SweepCase& sweepCase = GetParam();
    if (sweepCase.fixture != nullptr && *zu_oom::liveSweepSkipReason() != '\0') {
        GTEST_SKIP() << zu_oom::liveSweepSkipReason();
    }
    TempDir dir;
    std::unique_ptr<zutest::ScopedSetting> root;
    std::unique_ptr<zutest::ThreadScript> script;
    if (sweepCase.fixture != nullptr) {
        root = std::make_unique<zutest::ScopedSetting>(L"system_root",
                                                      zutest::pathValue(zu_oom::settledFixture(sweepCase.fixture)));
    } else {
        script = std::make_unique<zutest::ThreadScript>(kScript);
    }
    LoadedModule module;
    ASSERT_TRUE(module.loaded());
    zu_oom::useNameServiceOnce();
    ModuleRequest request(module, dir);
    if (sweepCase.warm) request.warmUp();
    std::string fault;
    const std::int64_t count = zu_oom::countAllocations(request, fault);
    ASSERT_GT(count, 0) << fault;
    const auto total = static_cast<std::uint64_t>(count);
    const std::uint64_t samples = pointsOf(sweepCase);
    const std::vector<std::uint64_t> points =
        samples == 0 ? zu_oom::everyPoint(total) : zu_oom::spreadPoints(total, samples);
    const zu_oom::SweepResult result = zu_oom::sweep(request, points, sweepCase.persistent);
    EXPECT_TRUE(result.faults.empty()) << zu_oom::describe(result);
    // A request whose allocations vary from run to run would leave points unswept.
    EXPECT_EQ(result.missed, 0u) << "points that met no failure, of " << total << " allocations";
    std::printf("%llu allocations, %llu points swept\n", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(result.points));
}

INSTANTIATE_TEST_SUITE_P(Sweeps, ModuleOutOfMemory, ::testing::ValuesIn(kSweeps),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
