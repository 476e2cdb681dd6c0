// zucollect and the module's signing block: copies of the built module, signed, unsigned,
// changed after signing or signed by another key, checked against a key directory that
// the settings name, with and without a signature required; what --version says of each;
// and the settings that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "zucollect_run_fixture.h"
#include "zucollect_test_support.h"
#include "zusign_block.h"
#include "zusign_keys.h"

namespace {

// The value doubles as the pattern that changed() searches for in the module's bytes. Index 17
// counts from its first character: "4.3." fills 0 to 3, the twelve digits 4 to 15, the dot 16, and
// the last "0" stands at 17, just before the newline. A new version text of another length needs a
// new index there.
constexpr const char* kFileVersion = "4.3.202510070819.0\n";

// Each test gets its own key directory, two fresh key pairs and the module's bytes without a
// signing block. The helpers compose: signedBy() and changed() map bytes to bytes, so the order in
// which they are nested decides which fault a copy shows; moduleCopy() puts the result on disk,
// and settings() points zucollect at the key directory.
class ZucollectSignatureTest : public ZucollectTest {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works with a missing key
    // or an empty module.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(zsGenerateKey(trusted, error)) << error;
        ASSERT_TRUE(zsGenerateKey(stranger, error)) << error;
        // The mode matters: zucollect refuses keys from a directory that its group or others may
        // write, so with wider rights the tests that expect a signed module to load would fail.
        ASSERT_EQ(::mkdir(keys().c_str(), 0755), 0);
        ASSERT_TRUE(zsWriteKeyFiles(keys() + "/release", trusted, error)) << error;
        // Only release.pub stays behind. Signing goes on with the private key held in memory, so
        // checking a module has to work from the public half alone.
        ASSERT_EQ(::unlink((keys() + "/release.key").c_str()), 0);
        // The built module may or may not carry a block already. Any block is taken off here, so
        // that the unsigned case is truly unsigned and signedBy() adds the only block.
        const std::string module = readFile(std::string(ZU_TEST_LIB_DIR) + "/libzucollector.so.4");
        ZsBlock block;
        std::string fault;
        plain = zsUnsignedBytes(module, zsFindBlock(module, block, fault), block);
    }

    std::string keys() const { return dir.file("keys"); }
    std::string trustedId() const { return zsKeyIdText(trusted.publicKey.id); }

    // A copy of the module with these bytes, at {dir}/NAME.
    std::string moduleCopy(const std::string& name, const std::string& bytes) {
        writeFile(dir.file(name), bytes);
        return dir.file(name);
    }

    // The block is computed over the given bytes and appended to them, so it ends the file. The
    // damaged-block case relies on this when it counts back from the end.
    std::string signedBy(const ZsPrivateKey& key, const std::string& bytes) {
        return bytes + zsSignatureBlock(bytes, key);
    }

    // The file version text changed in place: the module still loads, its bytes are not
    // those that were signed.
    std::string changed(std::string bytes) {
        const std::size_t at = bytes.find(kFileVersion);
        EXPECT_NE(at, std::string::npos);
        // One character is replaced by one other, turning the final "0" into "1". The length and
        // all offsets stay as they were, which is why the loader still accepts the file.
        bytes[at + 17] = '1';
        return bytes;
    }

    // The extra text is pasted in just before the closing brace of the settings, so it must be
    // empty or start with a comma. Each call writes config.json anew.
    std::string settings(const std::string& more = "") {
        return configWith(kScriptAnswering, ", \"module_keys\": \"" + keys() + "\"" + more);
    }

    ZsPrivateKey trusted;
    // Its public half is never written to the key directory, so what it signs carries an intact
    // signature by an unknown key.
    ZsPrivateKey stranger;
    std::string plain;  // the built module without a block
};

const std::vector<std::string> kRequest = {"--no-system-info", "--no-detection"};

// Takes the arguments by value and extends that copy, which leaves kRequest as it is for the next
// run.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(ZucollectSignatureTest, ASignedModuleLoadsWhereASignatureIsRequired) {
    const std::string module = moduleCopy("signed.so", signedBy(trusted, plain));
    // A signature can be demanded by the option or by the setting. The empty string selects the
    // run with --require-signature, the other one the run where only the settings file asks for
    // it.
    for (const std::string& more : {std::string(), std::string(", \"require_module_signature\": true")}) {
        const std::vector<std::string> args =
            with(kRequest, more.empty() ? std::vector<std::string>{"--module", module, "--require-signature"}
                                        : std::vector<std::string>{"--module", module});
        const ChildRun run = runZucollect(args, settings(more), dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(stdoutDocument(run.out).contains(L"result")) << run.out;
    }
}

TEST_F(ZucollectSignatureTest, WhatIsNotValidIsRefusedWithOneLine) {
    std::string damaged = signedBy(trusted, plain);
    // Changes byte 72 of the appended block, which zucollect reads as the algorithm, from 1 to 2.
    // The module's own bytes are untouched, so the refusal comes from the block and not from a
    // mismatch.
    damaged[damaged.size() - ZS_BLOCK_BYTES + 72] = 2;
    // The nesting order separates two cases: changed(signedBy(...)) breaks the signature, while
    // signedBy(stranger, changed(...)) signs the bytes as they now are, so that only the unknown
    // key is left to object to.
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"unsigned", plain, "it carries no signing block"},
        {"changed", changed(signedBy(trusted, plain)),
         "its signature by key " + trustedId() +
             " does not match its bytes: the file was changed after it was signed"},
        {"signed_after_the_change", signedBy(stranger, changed(plain)),
         "it is signed by key " + zsKeyIdText(stranger.publicKey.id) +
             ", which is not among the trusted keys in " + keys()},
        {"damaged_block", damaged, "its signing block cannot be read: its algorithm is 2, not 1 (Ed25519)"},
    };
    for (const auto& c : cases) {
        const std::string module = moduleCopy(std::string(c.name) + ".so", c.bytes);
        const ChildRun byOption = runZucollect(with(kRequest, {"--module", module, "--require-signature"}),
                                               settings(), dir);
        // A refused module ends with 1, unlike settings that cannot be used, which end with 2.
        EXPECT_EQ(byOption.status, 1) << c.name;
        EXPECT_EQ(byOption.out, "") << c.name;
        EXPECT_EQ(byOption.err, "zucollect: module " + module + " refused: " + c.reason +
                                    ", and --require-signature asks for a valid signature\n")
            << c.name;
        // The same refusal without the option: the reason stays, but the message must name the
        // setting as what asks for the signature.
        const ChildRun bySetting = runZucollect(with(kRequest, {"--module", module}),
                                                settings(", \"require_module_signature\": true"), dir);
        EXPECT_EQ(bySetting.status, 1) << c.name;
        EXPECT_EQ(bySetting.err, "zucollect: module " + module + " refused: " + c.reason +
                                     ", and the setting \"require_module_signature\" asks for a valid "
                                     "signature\n")
            << c.name;
        // A monitoring plugin cannot judge the machine without the module: UNKNOWN.
        const ChildRun check = runZucollect({"--check", "--module", module, "--require-signature"}, settings(), dir);
        EXPECT_EQ(check.status, 3) << c.name;
        // With --check the refusal goes to stdout as the status line, not to stderr.
        EXPECT_EQ(check.out, "ZUCOLLECTOR UNKNOWN - module " + module + " refused: " + c.reason +
                                 ", and --require-signature asks for a valid signature\n")
            << c.name;
    }
}

// A missing signature is passed over in silence, whereas one that does not match gets a line on
// stderr; both modules load and the run ends with 0.
TEST_F(ZucollectSignatureTest, WithoutARequiredSignatureABadOneIsNamedAndTheModuleLoads) {
    const std::string unsignedModule = moduleCopy("unsigned.so", plain);
    const ChildRun quiet = runZucollect(with(kRequest, {"--module", unsignedModule}), settings(), dir);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "") << "an unsigned module loads as ever";

    const std::string module = moduleCopy("changed.so", changed(signedBy(trusted, plain)));
    const ChildRun run = runZucollect(with(kRequest, {"--module", module}), settings(), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(stdoutDocument(run.out).contains(L"result"));
    EXPECT_EQ(run.err, "zucollect: module " + module + ": its signature by key " + trustedId() +
                           " does not match its bytes: the file was changed after it was signed; loaded, "
                           "since no signature is required\n");
    // --quiet drops the note about the bad signature as well.
    EXPECT_EQ(runZucollect(with(kRequest, {"--module", module, "--quiet"}), settings(), dir).err, "");
}

// The keys are trusted only where nobody else may have put them there; a key file that
// cannot be used is said, never skipped.
TEST_F(ZucollectSignatureTest, KeysThatCannotBeTrustedRefuseASignedModule) {
    const std::string module = moduleCopy("signed.so", signedBy(trusted, plain));
    // The text around the fault is the same for each step, since the key's id is read from the
    // module's block even when the key directory cannot be used.
    const auto refusal = [&](const std::string& fault) {
        return "zucollect: module " + module + " refused: it is signed by key " + trustedId() +
               ", which cannot be checked: " + fault + ", and --require-signature asks for a valid signature\n";
    };
    // Module and options stay fixed, so between two calls only the state of the key directory
    // differs.
    const auto run = [&] {
        return runZucollect(with(kRequest, {"--module", module, "--require-signature"}), settings(), dir);
    };
    ASSERT_EQ(::chmod(keys().c_str(), 0777), 0);
    ChildRun refused = run();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, refusal("the key directory " + keys() +
                                   " cannot be trusted: it may be written by its group or others (mode 0777)"));
    // Each fault is undone before the next one is set up, so that a refusal can only name the
    // fault under test.
    ASSERT_EQ(::chmod(keys().c_str(), 0755), 0);

    ASSERT_EQ(::chmod((keys() + "/release.pub").c_str(), 0664), 0);
    refused = run();
    EXPECT_EQ(refused.err, refusal(keys() + "/release.pub cannot be trusted: it may be written by its group "
                                            "or others (mode 0664)"));
    ASSERT_EQ(::chmod((keys() + "/release.pub").c_str(), 0644), 0);

    writeFile(keys() + "/broken.pub", "ssh-ed25519 AAAA\n");
    refused = run();
    // release.pub would verify this module, yet one unusable .pub file beside it is enough to
    // refuse.
    EXPECT_EQ(refused.err, refusal(keys() + "/broken.pub holds no public key: it does not start with "
                                            "\"zusign-ed25519-public \""));
    // Strict modes off trusts what the modes say nothing about, never a damaged key.
    ASSERT_EQ(::unlink((keys() + "/broken.pub").c_str()), 0);
    ASSERT_EQ(::chmod(keys().c_str(), 0777), 0);
    ::setenv("ZU_CONFIG_STRICT_MODES", "no", 1);
    // The child inherits the variable, which is unset right after the run so that later tests see
    // strict modes again. Despite the variable's name, this run is expected to succeed.
    refused = run();
    ::unsetenv("ZU_CONFIG_STRICT_MODES");
    EXPECT_EQ(refused.status, 0) << refused.err;
}

TEST_F(ZucollectSignatureTest, VersionSaysWhetherAndByWhichKeyTheModuleIsSigned) {
    const struct {
        const char* name;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"signed.so", signedBy(trusted, plain), "signed by key " + trustedId() + " (" + keys() + "/release.pub)"},
        {"unsigned.so", plain, "not signed"},
        {"changed.so", changed(signedBy(trusted, plain)),
         "signature not valid: its signature by key " + trustedId() +
             " does not match its bytes: the file was changed after it was signed"},
    };
    for (const auto& c : cases) {
        const std::string module = moduleCopy(c.name, c.bytes);
        const ChildRun run = runZucollect({"--version", "--module", module}, settings(), dir);
        // --version reports a bad signature but does not fail because of it: the changed module
        // ends with 0 too.
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> printed = lines(run.out);
        // Must be an ASSERT, because the next line reads the third element. The signature line
        // comes last and starts with the file's name, not its full path.
        ASSERT_EQ(printed.size(), 3u) << run.out;
        EXPECT_EQ(printed[2], std::string(c.name) + ": " + c.line);
    }
}

TEST_F(ZucollectSignatureTest, ModuleSettingsOfAnotherKindAreRefused) {
    // The config path is known only once configWith() has run, so the expected texts carry
    // "{config}" until then.
    const struct {
        const char* name;
        std::string more;
        std::string error;
    } cases[] = {
        {"required_as_text", ", \"require_module_signature\": \"yes\"", "\"require_module_signature\" of "
                                                                          "settings file '{config}' (ZU_CONFIG) "
                                                                          "is not a boolean"},
        {"keys_as_number", ", \"module_keys\": 5", "\"module_keys\" of settings file '{config}' (ZU_CONFIG) is "
                                                    "not the path of a directory"},
        {"keys_empty", ", \"module_keys\": \"\"", "\"module_keys\" of settings file '{config}' (ZU_CONFIG) is "
                                                   "not the path of a directory"},
    };
    for (const auto& c : cases) {
        // Calls configWith() directly, because settings() would already write a "module_keys"
        // entry next to the one under test.
        const std::string config = configWith(kScriptAnswering, c.more);
        const ChildRun run = runZucollect(kRequest, config, dir);
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.err, "zucollect: setting " + replaceAll(c.error, "{config}", config) + "\n" + kHelpHint + "\n")
            << c.name;
    }
}

// The bytes loaded are the bytes checked: the loader is handed a descriptor, never the
// path, which could name another file by then.
TEST_F(ZucollectSignatureTest, TheModuleIsLoadedFromTheBytesThatWereChecked) {
    const std::string module = moduleCopy("signed.so", signedBy(trusted, plain));
    ::setenv("LD_DEBUG", "files", 1);
    // LD_DEBUG=files makes the dynamic loader write the name of each file it opens to stderr, so
    // this test searches that output instead of expecting it to be empty.
    const ChildRun run = runZucollect(with(kRequest, {"--module", module, "--require-signature"}), settings(), dir);
    ::unsetenv("LD_DEBUG");
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.err.find("file=") == std::string::npos) GTEST_SKIP() << "the dynamic loader ignores LD_DEBUG here";
    EXPECT_NE(run.err.find("file=/proc/self/fd/"), std::string::npos) << run.err;
    // The descriptor path alone would not rule out a second load by name, so the module's own path
    // must not appear either.
    EXPECT_EQ(run.err.find("file=" + module), std::string::npos) << run.err;
}

}  // namespace
