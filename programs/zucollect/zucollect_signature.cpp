/*
 * Decides whether a module's bytes carry a signature by one of the public keys in a directory, and
 * words the answer for people. The bytes are examined first without keys, so the key directory is
 * opened only when there is a readable block to check. The directory and then each key file must
 * pass the same owner and mode test before a key counts, and the first fault ends the loading.
 * Faults travel up as phrases, each level adding the path or key it concerns, until they become
 * the reason of an invalid result.
 */
#include "zucollect_signature.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zu/zu_configurations.h"
#include "zusign_block.h"
#include "zusign_file.h"
#include "zusign_keys.h"

namespace {

// A public key file is one short line.
constexpr std::size_t kMaxKeyFileBytes = 1024;

// ZU_CONFIG_STRICT_MODES=no trusts what the modes say nothing about, as for the settings.
bool strictModes() {
    const char* value = std::getenv(ZU_CONFIG_STRICT_MODES);
    // Only the exact text "no" relaxes the checks; unset, empty or "No" leaves them on.
    return value == nullptr || std::string(value) != "no";
}

std::string octalMode(mode_t mode) {
    char text[8];
    // The mask drops the file type bits, so a regular file's 0100664 prints as "0664"; four digits
    // and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The two vectors run in parallel: an index into `keys` also finds the file in `files`, so both
// must grow together.
struct TrustedKeys {
    std::vector<ZsPublicKey> keys;
    std::vector<std::string> files;  // the file of each key
};

bool endsWith(const std::string& text, const std::string& end) {
    // The strict comparison leaves out a name that is nothing but the suffix.
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string joined(const std::string& directory, const std::string& name) {
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The names of the key files in the directory open at `fd`, sorted, so that the same
// directory always gives the same answer. Takes the descriptor over.
bool keyFileNames(int fd, std::vector<std::string>& names, std::string& fault) {
    // On success the stream owns the descriptor and closedir releases it; on failure it is still
    // open and must be closed here.
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        fault = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared first and saved before closedir can change it.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (endsWith(entry->d_name, ZS_PUBLIC_KEY_SUFFIX)) names.emplace_back(entry->d_name);
    }
    const int listed = errno;
    ::closedir(listing);
    if (listed != 0) {
        fault = std::strerror(listed);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

bool readKey(const std::string& path, TrustedKeys& trusted, std::string& fault) {
    std::string text;
    struct stat info {};
    bool opened = false;
    if (!zsReadRegularFile(path, kMaxKeyFileBytes, text, info, fault, opened)) {
        fault = path + " cannot be read: " + fault;
        return false;
    }
    // Owner and mode are judged before the text is parsed, so a refused file never adds a key.
    const std::string unsafe = zcUntrustedReason(info);
    if (!unsafe.empty()) {
        fault = path + " cannot be trusted: " + unsafe;
        return false;
    }
    ZsPublicKey key;
    if (!zsParsePublicKey(text, key, fault)) {
        fault = path + " holds no public key: " + fault;
        return false;
    }
    trusted.keys.push_back(key);
    trusted.files.push_back(path);
    return true;
}

// Every key of the directory, or a fault that names what could not be used.
bool readTrustedKeys(const std::string& directory, TrustedKeys& trusted, std::string& fault) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // No directory means an empty key list, so a signed module is then reported as signed by
        // an unknown key rather than as uncheckable.
        if (errno == ENOENT) return true;
        fault = "the key directory " + directory + " cannot be read: " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fault = "the key directory " + directory + " cannot be read: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    const std::string unsafe = zcUntrustedReason(info);
    if (!unsafe.empty()) {
        fault = "the key directory " + directory + " cannot be trusted: " + unsafe;
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    // The descriptor now belongs to keyFileNames, which closes it on success and failure alike;
    // closing it here would be a second close.
    if (!keyFileNames(fd, names, fault)) {
        fault = "the key directory " + directory + " cannot be read: " + fault;
        return false;
    }
    for (const std::string& name : names) {
        if (!readKey(joined(directory, name), trusted, fault)) return false;
    }
    return true;
}

ZcSignature invalid(const std::string& reason) {
    ZcSignature signature;
    signature.state = ZcSignatureState::invalid;
    signature.reason = reason;
    return signature;
}

}  // namespace

std::string zcUntrustedReason(const struct stat& info) {
    if (!strictModes()) return std::string();
    // The effective user counts, not the real one. A file of root with mode 0644 passes both
    // tests, while 0664 fails the second.
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return "it belongs to uid " + std::to_string(info.st_uid) + ", neither root nor this process's user";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it may be written by its group or others (mode " + octalMode(info.st_mode) + ")";
    }
    return std::string();
}

ZcSignature zcCheckSignature(const std::string& moduleBytes, const std::string& keysDirectory) {
    // The keys matter only to a file that has a block.
    ZsCheck check = zsCheckFile(moduleBytes, {});
    if (check.verdict == ZsVerdict::notSigned) {
        ZcSignature signature;
        signature.reason = check.reason;
        return signature;
    }
    if (check.verdict == ZsVerdict::unreadable) return invalid(check.reason);
    TrustedKeys trusted;
    std::string fault;
    if (!readTrustedKeys(keysDirectory, trusted, fault)) {
        // The key id comes from the first pass, which had no keys.
        return invalid("it is signed by key " + check.keyId + ", which cannot be checked: " + fault);
    }
    check = zsCheckFile(moduleBytes, trusted.keys);
    switch (check.verdict) {
    case ZsVerdict::valid: {
        ZcSignature signature;
        signature.state = ZcSignatureState::valid;
        signature.keyId = check.keyId;
        // `check.key` indexes the vector just passed in, which is why `files` must keep the same
        // order.
        signature.keyFile = trusted.files[check.key];
        return signature;
    }
    case ZsVerdict::unknownKey:
        return invalid("it is signed by key " + check.keyId + ", which is not among the trusted keys in " +
                       keysDirectory);
    case ZsVerdict::notSigned:
    case ZsVerdict::unreadable:
    case ZsVerdict::mismatch: break;
    }
    return invalid(check.reason);
}

std::string zcSignatureText(const ZcSignature& signature) {
    switch (signature.state) {
    case ZcSignatureState::valid: return "signed by key " + signature.keyId + " (" + signature.keyFile + ")";
    case ZcSignatureState::notSigned: return "not signed";
    case ZcSignatureState::invalid: break;
    }
    return "signature not valid: " + signature.reason;
}
