// zusign: the key files, the signing block and its checks called directly (RFC 8032's test
// vectors, every one-bit change of a signed file, damaged blocks), and the program run as
// a person runs it (exit statuses, messages, what it leaves on disk); then a signed copy of
// the built module as readelf and strip see it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/zucollect_test_support.h"
#include "zusign_block.h"
#include "zusign_keys.h"

namespace {

// Takes two hex digits at a time, so "af82" gives the bytes 0xaf and 0x82, and an empty text gives
// no bytes. A last digit without a partner is dropped without a word, and std::stoi throws on a
// pair that does not start as a number, so the constants passed in must be whole pairs of hex
// digits.
std::string unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

ZsKeyBytes keyBytes(const std::string& hex) {
    // Unpacked first, so that the copy below works on raw bytes; 64 hex digits become 32. The copy
    // has no bound of its own: the hex must not hold more bytes than ZsKeyBytes, and a shorter one
    // leaves zeros at the end.
    const std::string bytes = unhex(hex);
    ZsKeyBytes key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

ZsPrivateKey newKey() {
    ZsPrivateKey key;
    std::string error;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so fit only
    // void functions. A failure is recorded, and the caller goes on with whatever key holds then.
    EXPECT_TRUE(zsGenerateKey(key, error)) << error;
    return key;
}

// The layout the checks below rely on: the file's bytes come first and unchanged, and the block
// follows directly, so the block's offset is bytes.size(). The bytes passed in must carry no block
// yet, or the new one would be stacked on the old.
std::string signedFile(const std::string& bytes, const ZsPrivateKey& key) {
    return bytes + zsSignatureBlock(bytes, key);
}

// ---------------------------------------------------------------------------------------
// Keys and signatures.

struct VectorCase {
    const char* name;
    // This and the fields below are hex text, which the test turns into raw bytes with unhex or
    // keyBytes before it compares anything.
    const char* privateKey;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// gtest finds this by the argument's namespace and prints the case's name for a failed parameter,
// in place of a dump of the struct's bytes.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

// RFC 8032, section 7.1: the Ed25519 test vectors 1 to 3.
const VectorCase kVectors[] = {
    {"test_1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"test_2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test_3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
};

class ZusignVectorTest : public ::testing::TestWithParam<VectorCase> {};

// Takes each vector the whole way: the private key must yield the published public key, signing
// must yield the published signature, and the check must accept the result. Ed25519 signatures
// involve no randomness, which is why exact bytes can be compared.
TEST_P(ZusignVectorTest, TheBlockCarriesTheSignatureOfRfc8032) {
    const VectorCase& c = GetParam();
    const ZsPrivateKey key = zsKeyFromPrivate(keyBytes(c.privateKey));
    EXPECT_EQ(key.publicKey.key, keyBytes(c.publicKey));
    const std::string message = unhex(c.message);
    const std::string block = zsSignatureBlock(message, key);
    ASSERT_EQ(block.size(), ZS_BLOCK_BYTES);
    // The signature stands first in the block. As it equals the RFC's signature of the message
    // alone, it does not cover the block's other fields; a change in those has to be noticed by
    // checking the fields themselves.
    EXPECT_EQ(block.substr(0, ZS_SIGNATURE_BYTES), unhex(c.signature));
    EXPECT_EQ(zsCheckFile(message + block, {key.publicKey}).verdict, ZsVerdict::valid);
}

INSTANTIATE_TEST_SUITE_P(Rfc8032, ZusignVectorTest, ::testing::ValuesIn(kVectors), CaseName());

TEST(ZusignKeys, TheKeyIdIsTheStartOfTheSha256OfThePublicKey) {
    // SHA-256 of RFC 8032's first public key, as sha256sum gives it.
    const ZsPublicKey key = zsPublicKeyOf(keyBytes(kVectors[0].publicKey));
    // Sixteen hex digits show an id of 8 bytes, the first quarter of the 32-byte digest.
    EXPECT_EQ(zsKeyIdText(key.id), "21fe31dfa154a261");
}

TEST(ZusignKeys, KeyTextsReadBackAndOthersAreRefused) {
    const ZsPrivateKey key = newKey();
    ZsPrivateKey privateBack;
    ZsPublicKey publicBack;
    std::string error;
    ASSERT_TRUE(zsParsePrivateKey(zsPrivateKeyText(key), privateBack, error)) << error;
    ASSERT_TRUE(zsParsePublicKey(zsPublicKeyText(key.publicKey), publicBack, error)) << error;
    EXPECT_EQ(privateBack.key, key.key);
    EXPECT_EQ(publicBack.key, key.publicKey.key);
    // The text form has no place for an id, so an equal id shows that parsing works it out again
    // from the key.
    EXPECT_EQ(publicBack.id, key.publicKey.id);

    const std::string text = zsPublicKeyText(key.publicKey);
    // 32 key bytes take 44 base64 characters: eleven groups of four, the last character being the
    // padding '='. The refused texts build on that: the first 40 characters are well-formed base64
    // but decode to only 30 bytes, the first 43 lack just the padding, and 43 plus '!' keeps the
    // right length with one wrong character.
    const std::string encoded = text.substr(text.find(' ') + 1, 44);
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"a private key read as public", zsPrivateKeyText(key)},
        {"another type", "ssh-ed25519 " + encoded + "\n"},
        {"two blanks", "zusign-ed25519-public  " + encoded + "\n"},
        {"a key cut short", "zusign-ed25519-public " + encoded.substr(0, 40) + "\n"},
        {"a character that is not base64", "zusign-ed25519-public " + encoded.substr(0, 43) + "!\n"},
        {"the padding left out", "zusign-ed25519-public " + encoded.substr(0, 43) + "\n"},
        {"a second line", text + text},
        {"a comment after the key", "zusign-ed25519-public " + encoded + " me@example.org\n"},
        {"nothing", ""},
    };
    for (const auto& c : refused) {
        ZsPublicKey parsed;
        std::string why;
        EXPECT_FALSE(zsParsePublicKey(c.text, parsed, why)) << c.name;
        // A refusal must also fill in the reason, as that is what a caller has to show.
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// What a check says of a file.

TEST(ZusignCheck, SigningIsDeterministicAndReplacesTheBlock) {
    const ZsPrivateKey first = newKey();
    const ZsPrivateKey second = newKey();
    // The literal is split because a hex escape takes in as many hex digits as follow: unsplit,
    // the E of ELF would be read as part of \x7f.
    const std::string bytes = "\x7f" "ELF and the rest of an image";
    const std::string once = signedFile(bytes, first);
    // Equal bytes for equal input are what let the sign command be repeated on a file without
    // changing it.
    EXPECT_EQ(once, signedFile(bytes, first));
    EXPECT_EQ(once.size(), bytes.size() + ZS_BLOCK_BYTES);

    ZsBlock block;
    std::string fault;
    // ASSERT, since signedLength and the stripping below mean something only when a block was
    // found.
    ASSERT_EQ(zsFindBlock(once, block, fault), ZsBlockState::present) << fault;
    EXPECT_EQ(block.signedLength, bytes.size());
    // Stripping must give back exactly what was signed; signing again starts from these bytes, not
    // from the file with its block.
    EXPECT_EQ(zsUnsignedBytes(once, ZsBlockState::present, block), bytes);
    // Signing again with another key replaces the block: one block, the other key's.
    const std::string again = signedFile(zsUnsignedBytes(once, ZsBlockState::present, block), second);
    // An unchanged size shows that the old block was taken off and not signed along with the file.
    EXPECT_EQ(again.size(), once.size());
    EXPECT_EQ(zsCheckFile(again, {second.publicKey}).verdict, ZsVerdict::valid);
    EXPECT_EQ(zsCheckFile(again, {first.publicKey}).verdict, ZsVerdict::unknownKey);
}

TEST(ZusignCheck, EveryOneBitChangeOfASignedFileIsRefused) {
    const ZsPrivateKey key = newKey();
    const std::string file = signedFile(std::string(200, 'm'), key);
    // The untouched file must pass first; otherwise the refusals below would prove nothing about
    // the flipped bits.
    ASSERT_EQ(zsCheckFile(file, {key.publicKey}).verdict, ZsVerdict::valid);
    // Runs over the signed bytes and the block alike. Which verdict a flip gets depends on where
    // it falls (a signed byte breaks the signature, a byte of the marker hides the block), so the
    // loop asks only that it is not valid and that a reason is given.
    for (std::size_t at = 0; at < file.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = file;
            changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
            const ZsCheck check = zsCheckFile(changed, {key.publicKey});
            ASSERT_NE(check.verdict, ZsVerdict::valid) << "byte " << at << ", bit " << bit;
            EXPECT_FALSE(check.reason.empty()) << "byte " << at << ", bit " << bit;
        }
    }
}

TEST(ZusignCheck, EachVerdictWithItsReason) {
    const ZsPrivateKey key = newKey();
    const ZsPrivateKey stranger = newKey();
    const std::string bytes(300, 'x');
    const std::string file = signedFile(bytes, key);
    // The block starts at offset 300, directly after the signed bytes, so the algorithm byte
    // changed below lies at 372 and the reserved byte at 374.
    const std::size_t block = bytes.size();
    // Works on a fresh copy of the signed file each time, so the cases do not affect one another.
    const auto withByte = [&](std::size_t at, char value) {
        std::string changed = file;
        changed[at] = value;
        return changed;
    };
    const std::string id = zsKeyIdText(key.publicKey.id);
    // Where the marker follows plain bytes, the length field is read from those: four 'x' (0x78
    // each) make 0x78787878, which is 2021161080. A block that lost its last byte no longer ends
    // with the marker, so it counts as not signed and not as unreadable.
    const struct {
        const char* name;
        std::string file;
        std::vector<ZsPublicKey> trusted;
        ZsVerdict verdict;
        std::string reason;
    } cases[] = {
        {"signed", file, {stranger.publicKey, key.publicKey}, ZsVerdict::valid, ""},
        {"not signed", bytes, {key.publicKey}, ZsVerdict::notSigned, "it carries no signing block"},
        {"the block cut by a byte", file.substr(0, file.size() - 1), {key.publicKey},
         ZsVerdict::notSigned, "it carries no signing block"},
        {"the marker alone", bytes + ZS_MARKER, {key.publicKey}, ZsVerdict::unreadable,
         "its signing block cannot be read: its length field says 2021161080 bytes, not 111"},
        {"shorter than a block", std::string(ZS_MARKER), {key.publicKey}, ZsVerdict::unreadable,
         "its signing block cannot be read: the file ends with the marker but is shorter than a block"},
        {"another algorithm", withByte(block + 72, 2), {key.publicKey}, ZsVerdict::unreadable,
         "its signing block cannot be read: its algorithm is 2, not 1 (Ed25519)"},
        {"reserved bytes", withByte(block + 74, 1), {key.publicKey}, ZsVerdict::unreadable,
         "its signing block cannot be read: its reserved bytes are not zero"},
        {"another key", file, {stranger.publicKey}, ZsVerdict::unknownKey,
         "it is signed by key " + id + ", which is not a trusted key"},
        {"no trusted key", file, {}, ZsVerdict::unknownKey,
         "it is signed by key " + id + ", which is not a trusted key"},
        {"changed after signing", withByte(10, 'y'), {key.publicKey}, ZsVerdict::mismatch,
         "its signature by key " + id + " does not match its bytes: the file was changed after it was signed"},
    };
    for (const auto& c : cases) {
        const ZsCheck check = zsCheckFile(c.file, c.trusted);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        EXPECT_EQ(check.reason, c.reason) << c.name;
    }
    // key is the position of the matching key in the trusted list, counted from 0: the signer
    // stands second here, so it is 1.
    EXPECT_EQ(zsCheckFile(file, {stranger.publicKey, key.publicKey}).key, 1u);
}

// ---------------------------------------------------------------------------------------
// The program.

class ZusignProgramTest : public ::testing::Test {
protected:
    ChildRun zusign(const std::vector<std::string>& args) { return runProgram("zusign", args, std::nullopt, dir); }

    // Makes the test's key pair on the first call and returns its prefix, to which callers add
    // ".key" or ".pub". Later calls must not run keygen again, because it refuses to overwrite a
    // key and would exit 1. gtest builds a new fixture for each test, so no pair is shared between
    // tests.
    std::string key() {
        if (!made_) {
            const ChildRun run = zusign({"keygen", dir.file("k")});
            EXPECT_EQ(run.status, 0) << run.err;
            // Set even when keygen failed, so that the failure is reported once and not at each
            // later call.
            made_ = true;
        }
        return dir.file("k");
    }

    TempDir dir;

private:
    bool made_ = false;
};

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type from st_mode and keeps the permission, setuid, setgid and sticky bits:
    // 0100600 becomes 0600.
    return info.st_mode & 07777;
}

TEST_F(ZusignProgramTest, KeygenSignVerify) {
    // The child inherits the umask. With none in force, the modes checked below are what zusign
    // itself asks for; a usual 022 could hide a key file created too open to writing. The first
    // key() call must fall between the two umask calls, as only that one runs keygen, and the old
    // mask is put back because it holds for the whole process.
    const ::mode_t before = ::umask(0);
    const std::string prefix = key();
    ::umask(before);
    EXPECT_EQ(modeOf(prefix + ".key"), 0600u);
    EXPECT_EQ(modeOf(prefix + ".pub"), 0644u);

    const std::string module = dir.file("m.so");
    writeFile(module, "an image\n");
    // The execute bits are not what a newly created file gets by default, so losing the mode while
    // the file is replaced would show.
    ASSERT_EQ(::chmod(module.c_str(), 0755), 0);
    const ChildRun signing = zusign({"sign", prefix + ".key", module});
    ASSERT_EQ(signing.status, 0) << signing.err;
    ZsPublicKey publicKey;
    std::string error;
    ASSERT_TRUE(zsReadPublicKeyFile(prefix + ".pub", publicKey, error)) << error;
    const std::string id = zsKeyIdText(publicKey.id);
    EXPECT_EQ(signing.out, module + ": signed by key " + id + "\n");
    EXPECT_EQ(modeOf(module), 0755u) << "a replaced file keeps its rights";
    const std::string once = readFile(module);
    // The module already carries a block here, so this run has to take it off before signing;
    // otherwise the file would grow by a second one.
    ASSERT_EQ(zusign({"sign", prefix + ".key", module}).status, 0);
    EXPECT_EQ(readFile(module), once) << "signing again gives the same bytes";
    EXPECT_EQ(once.substr(0, 9), "an image\n");

    const ChildRun verified = zusign({"verify", prefix + ".pub", module});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, module + ": signed by key " + id + " (" + prefix + ".pub)\n");
}

TEST_F(ZusignProgramTest, VerifyRefusesWithTheReason) {
    const std::string prefix = key();
    // A second pair, so that a sound signature can be checked against a public key that did not
    // make it.
    ASSERT_EQ(zusign({"keygen", dir.file("other")}).status, 0);
    writeFile(dir.file("plain"), "an image\n");
    writeFile(dir.file("signed"), "an image\n");
    ASSERT_EQ(zusign({"sign", prefix + ".key", dir.file("signed")}).status, 0);
    std::string changed = readFile(dir.file("signed"));
    // Turns "an image" into "an Image" and leaves the block whole, so only the signature can tell.
    changed[3] = 'I';
    writeFile(dir.file("changed"), changed);
    ZsPublicKey mine;
    ZsPublicKey other;
    std::string error;
    ASSERT_TRUE(zsReadPublicKeyFile(prefix + ".pub", mine, error));
    ASSERT_TRUE(zsReadPublicKeyFile(dir.file("other.pub"), other, error));
    const std::string id = zsKeyIdText(mine.id);
    const struct {
        const char* name;
        std::string pub;
        std::string file;
        // Without the program's "zusign: " prefix and the closing newline, which the loop adds.
        std::string err;
    } cases[] = {
        {"not signed", prefix + ".pub", dir.file("plain"), dir.file("plain") + ": it carries no signing block"},
        {"changed", prefix + ".pub", dir.file("changed"),
         dir.file("changed") + ": its signature by key " + id +
             " does not match its bytes: the file was changed after it was signed"},
        {"another key", dir.file("other.pub"), dir.file("signed"),
         dir.file("signed") + ": it is signed by key " + id + ", not by key " + zsKeyIdText(other.id) + " (" +
             dir.file("other.pub") + ")"},
        {"missing file", prefix + ".pub", dir.file("none"), "cannot open " + dir.file("none") + ": No such file or directory"},
        // A name cannot forge a line or drive the terminal.
        {"a name with controls", prefix + ".pub", dir.file("a\nb\x1b[31m"),
         "cannot open " + dir.file("a\\x0ab\\x1b[31m") + ": No such file or directory"},
        {"a directory", prefix + ".pub", dir.path(), "cannot read " + dir.path() + ": not a regular file"},
        {"a private key for a public one", prefix + ".key", dir.file("signed"),
         "key file " + prefix + ".key is no public key: it does not start with \"zusign-ed25519-public \""},
    };
    for (const auto& c : cases) {
        const ChildRun run = zusign({"verify", c.pub, c.file});
        EXPECT_EQ(run.status, 1) << c.name;
        // A refusal leaves stdout empty, so a caller that reads only stdout sees no line about the
        // file.
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, "zusign: " + c.err + "\n") << c.name;
    }
}

TEST_F(ZusignProgramTest, WhatIsNotSignedIsLeftAsItWas) {
    const std::string prefix = key();
    // A block this code cannot read is neither taken for part of the file nor replaced.
    const std::string damaged = dir.file("damaged");
    // The same shape as "the marker alone" above: the length is read from the 'x' bytes before the
    // marker, hence the number in the message.
    const std::string bytes = std::string(300, 'x') + ZS_MARKER;
    writeFile(damaged, bytes);
    const ChildRun run = zusign({"sign", prefix + ".key", damaged});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zusign: " + damaged + " ends with a signing block that cannot be read (its length "
                       "field says 2021161080 bytes, not 111); not signed\n");
    EXPECT_EQ(readFile(damaged), bytes);

    // A private key that others may read is refused, as ssh refuses one.
    ASSERT_EQ(::chmod((prefix + ".key").c_str(), 0640), 0);
    // The key's mode is loosened only after the damaged file was tried, since that case needs a
    // key that zusign accepts. From here on this key signs nothing in the test.
    writeFile(dir.file("m.so"), "an image\n");
    const ChildRun open = zusign({"sign", prefix + ".key", dir.file("m.so")});
    EXPECT_EQ(open.status, 1);
    EXPECT_EQ(open.err, "zusign: private key file " + prefix +
                            ".key is open to its group or others (mode 0640); it must be 0600 or narrower\n");
    EXPECT_EQ(readFile(dir.file("m.so")), "an image\n");

    // keygen never overwrites a key.
    const std::string before = readFile(prefix + ".pub");
    const ChildRun again = zusign({"keygen", prefix});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "zusign: " + prefix + ".key already exists; a key is never overwritten\n");
    // The public half must stay as well: a new one beside the old private key would no longer
    // match it.
    EXPECT_EQ(readFile(prefix + ".pub"), before);
}

// Status 2 is for a command line that cannot be used, apart from the 1 of a file or key that is
// refused. None of the files named here exist or need to, as the arguments are turned down first.
TEST_F(ZusignProgramTest, UnusableCommandLinesExitTwo) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {"nothing", {}, "zusign: no command given (keygen, sign or verify)\n"},
        {"unknown command", {"encrypt", "x"}, "zusign: unknown command 'encrypt' (keygen, sign or verify)\n"},
        {"missing operand", {"sign", "k.key"}, "zusign: sign takes PREFIX.key FILE\n"},
        {"extra operand", {"keygen", "a", "b"}, "zusign: keygen takes PREFIX\n"},
        {"empty name", {"verify", "", "f"}, "zusign: verify: an empty file name\n"},
        {"unknown option", {"--sign"}, "zusign: unrecognized option '--sign'\n"},
        {"unknown short option", {"-s"}, "zusign: invalid option -- 's'\n"},
        {"option with a value", {"--help=all"}, "zusign: option '--help' doesn't allow an argument\n"},
    };
    for (const auto& c : cases) {
        const ChildRun run = zusign(c.args);
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.err, std::string(c.err) + "Try 'zusign --help' for more information.\n") << c.name;
    }
    const ChildRun help = zusign({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so this asks whether the help begins
    // with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: zusign keygen PREFIX\n", 0), 0u) << help.out;
}

// ---------------------------------------------------------------------------------------
// The built module, signed: the block lies past everything readelf reads, and stripping
// rewrites the file without it (so a module is stripped first and signed last).

TEST_F(ZusignProgramTest, ASignedModuleIsTheSameElfFile) {
    const std::string plain = dir.file("plain.so");
    const std::string module = dir.file("libzucollector.so.4");
    writeFile(plain, readFile(std::string(ZU_TEST_LIB_DIR) + "/libzucollector.so.4"));
    // Two copies of the built module, one left plain and one signed, so that the library in the
    // build directory is not touched.
    writeFile(module, readFile(plain));
    ASSERT_EQ(zusign({"sign", key() + ".key", module}).status, 0);

    // The C locale keeps readelf's messages in English, which the search for "Warning" depends on,
    // and 2>&1 brings its stderr into the same text. The path stands in single quotes and so must
    // not contain one.
    const auto readelf = [](const std::string& path) {
        return runCommand("LC_ALL=C readelf --all --wide '" + path + "' 2>&1");
    };
    const ChildRun before = readelf(plain);
    const ChildRun after = readelf(module);
    ASSERT_EQ(before.status, 0) << before.out;
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(after.out.find("Warning"), std::string::npos) << after.out;
    // Both texts are compared from their first newline on, so the first line of each is left out.
    EXPECT_EQ(after.out.substr(after.out.find('\n')), before.out.substr(before.out.find('\n')))
        << "readelf reads the same file, the block aside";

    // Writes to a file of its own, so the signed module stays as it is.
    const ChildRun stripped = runCommand(std::string(ZU_TEST_STRIP) + " --strip-unneeded -o '" +
                                         dir.file("stripped.so") + "' '" + module + "' 2>&1");
    // A strip that cannot handle this module says nothing about signing, so the rest is skipped;
    // the readelf checks above have run by then.
    if (stripped.status != 0) GTEST_SKIP() << "strip cannot rewrite the module here: " << stripped.out;
    const ChildRun check = zusign({"verify", key() + ".pub", dir.file("stripped.so")});
    EXPECT_EQ(check.status, 1);
    // "No signing block" and not a mismatch: strip writes out only what belongs to the ELF file,
    // so the block is gone altogether and the module has to be signed again.
    EXPECT_EQ(check.err, "zusign: " + dir.file("stripped.so") + ": it carries no signing block\n");
}

}  // namespace
