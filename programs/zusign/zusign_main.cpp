// zusign: makes the Ed25519 keys that sign the collector module, signs a module file by
// appending its signing block (or replacing the one it has), and checks a file's block
// against a public key.
//
//   zusign keygen PREFIX        writes PREFIX.key (mode 0600) and PREFIX.pub
//   zusign sign PREFIX.key FILE appends or replaces FILE's signing block, in place
//   zusign verify PREFIX.pub FILE
//                               exit 0 only for an intact FILE signed by that key
//
// Exit status: 0 done (verify: valid), 1 the command failed (verify: not valid, with the
// reason), 2 the command line is not usable.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "zu_replace_file.h"
#include "zusign_block.h"
#include "zusign_file.h"
#include "zusign_keys.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A new file keeps these rights; a replaced one keeps its own.
constexpr mode_t kNewFileMode = 0644;

constexpr const char* kUsage =
    "Usage: zusign keygen PREFIX\n"
    "       zusign sign PREFIX.key FILE\n"
    "       zusign verify PREFIX.pub FILE\n"
    "Makes the Ed25519 keys that sign the collector module, signs a module file, and\n"
    "checks a file's signature.\n"
    "\n"
    "  keygen PREFIX      write a new key pair: PREFIX.key (private, mode 0600) and\n"
    "                     PREFIX.pub (public); an existing file is never overwritten\n"
    "  sign KEY FILE      append a signing block to FILE, or replace the one it has, so\n"
    "                     that it is signed by the private key in KEY; the same key gives\n"
    "                     the same bytes every time\n"
    "  verify PUB FILE    check that FILE is signed by the public key in PUB and unchanged\n"
    "                     since\n"
    "\n"
    "  -h, --help         print this text and exit\n"
    "  -V, --version      print zusign's version and exit\n"
    "\n"
    "Exit status: 0 done (verify: the signature is valid); 1 the command failed (verify:\n"
    "the signature is missing or not valid, with the reason on stderr); 2 the command line\n"
    "is not usable.\n";

constexpr const char* kVersionLine = "zusign (zucollector) " ZS_VERSION "\n";
constexpr const char* kHelpHint = "Try 'zusign --help' for more information.\n";

// Paths and reasons on stdout and stderr: control characters (U+0000 to U+001F, U+007F)
// written as \xNN and a backslash doubled, so that a file name given on the command line
// can neither forge a line nor drive the terminal.
std::string shown(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

int fail(const std::string& message) {
    std::cerr << "zusign: " << shown(message) << '\n';
    return kExitFailure;
}

int usage(const std::string& message) {
    std::cerr << "zusign: " << shown(message) << '\n' << kHelpHint;
    return kExitUsage;
}

bool readFile(const std::string& path, std::string& bytes, std::string& error) {
    struct stat info {};
    std::string fault;
    bool opened = false;
    if (zsReadRegularFile(path, ZS_MAX_FILE_BYTES, bytes, info, fault, opened)) return true;
    error = (opened ? "cannot read " : "cannot open ") + path + ": " + fault;
    return false;
}

int keygen(const std::string& prefix) {
    ZsPrivateKey key;
    std::string error;
    if (!zsGenerateKey(key, error) || !zsWriteKeyFiles(prefix, key, error)) return fail(error);
    std::cout << "key " << zsKeyIdText(key.publicKey.id) << ": " << shown(prefix)
              << ZS_PRIVATE_KEY_SUFFIX << " (private), " << shown(prefix) << ZS_PUBLIC_KEY_SUFFIX
              << " (public)\n";
    return kExitSuccess;
}

std::string replaceFailure(const std::string& path, const zu_replace::ReplaceResult& result) {
    switch (result.status) {
    case zu_replace::ReplaceStatus::notRegularFile: return "cannot write " + path + ": not a regular file";
    case zu_replace::ReplaceStatus::notOpened:
    case zu_replace::ReplaceStatus::notWritten:
    case zu_replace::ReplaceStatus::replaced: break;
    }
    return "cannot write " + path + ": " + std::strerror(result.error);
}

int sign(const std::string& keyPath, const std::string& path) {
    ZsPrivateKey key;
    std::string error;
    std::string file;
    if (!zsReadPrivateKeyFile(keyPath, key, error) || !readFile(path, file, error)) return fail(error);
    ZsBlock block;
    std::string fault;
    const ZsBlockState state = zsFindBlock(file, block, fault);
    // A block this code cannot read is not taken for part of the file, nor replaced on a
    // guess: the file is left as it is.
    if (state == ZsBlockState::unreadable) {
        return fail(path + " ends with a signing block that cannot be read (" + fault + "); not signed");
    }
    const std::string unsignedBytes = zsUnsignedBytes(file, state, block);
    const std::string signedBytes = unsignedBytes + zsSignatureBlock(unsignedBytes, key);
    if (signedBytes != file) {
        const zu_replace::ReplaceResult result = zu_replace::replaceFileWhole(path, signedBytes, kNewFileMode);
        if (result.status != zu_replace::ReplaceStatus::replaced) return fail(replaceFailure(path, result));
    }
    std::cout << shown(path) << ": signed by key " << zsKeyIdText(key.publicKey.id) << '\n';
    return kExitSuccess;
}

int verify(const std::string& keyPath, const std::string& path) {
    ZsPublicKey key;
    std::string error;
    std::string file;
    if (!zsReadPublicKeyFile(keyPath, key, error) || !readFile(path, file, error)) return fail(error);
    const ZsCheck check = zsCheckFile(file, {key});
    if (check.verdict == ZsVerdict::unknownKey) {
        return fail(path + ": it is signed by key " + check.keyId + ", not by key " +
                    zsKeyIdText(key.id) + " (" + keyPath + ")");
    }
    if (check.verdict != ZsVerdict::valid) return fail(path + ": " + check.reason);
    std::cout << shown(path) << ": signed by key " << zsKeyIdText(key.id) << " (" << shown(keyPath) << ")\n";
    return kExitSuccess;
}

// getopt_long's refusal of `argument`, in its words but naming the program as it calls
// itself (getopt would name argv[0], a path).
std::string optionError(int badOption, const std::string& argument) {
    if (argument.rfind("--", 0) == 0) {
        const std::string name = argument.substr(0, argument.find('='));
        return badOption != 0 ? "option '" + name + "' doesn't allow an argument"
                              : "unrecognized option '" + name + "'";
    }
    return std::string("invalid option -- '") + static_cast<char>(badOption) + "'";
}

struct Command {
    const char* name;
    std::size_t operands;
    const char* operandNames;
};

const Command kCommands[] = {
    {"keygen", 1, "PREFIX"},
    {"sign", 2, "PREFIX.key FILE"},
    {"verify", 2, "PREFIX.pub FILE"},
};

int runCommand(const std::vector<std::string>& words) {
    if (words.empty()) return usage("no command given (keygen, sign or verify)");
    for (const Command& command : kCommands) {
        if (words[0] != command.name) continue;
        if (words.size() - 1 != command.operands) {
            return usage(std::string(command.name) + " takes " + command.operandNames);
        }
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i].empty()) return usage(std::string(command.name) + ": an empty file name");
        }
        if (words[0] == "keygen") return keygen(words[1]);
        if (words[0] == "sign") return sign(words[1], words[2]);
        return verify(words[1], words[2]);
    }
    return usage("unknown command '" + words[0] + "' (keygen, sign or verify)");
}

}  // namespace

int main(int argc, char** argv) {
    const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    bool help = false;
    bool version = false;
    // '+' stops at the command, so that its operands are never taken for options; getopt
    // says what is wrong with an option itself.
    opterr = 0;
    int result = 0;
    while ((result = getopt_long(argc, argv, "+hV", options, nullptr)) != -1) {
        if (result == 'h') {
            help = true;
        } else if (result == 'V') {
            version = true;
        } else {
            return usage(optionError(optopt, argv[optind - 1]));
        }
    }
    if (help || version) {
        std::cout << (help ? kUsage : kVersionLine);
        std::cout.flush();
        return std::cout ? kExitSuccess : fail("write error");
    }
    const std::vector<std::string> words(argv + optind, argv + argc);
    const int status = runCommand(words);
    std::cout.flush();
    if (!std::cout) return fail("write error");
    return status;
}
