/*
 * Makes, encodes, parses and stores Ed25519 key pairs. Everything derives from the key bytes: the
 * public key is computed from the private one and the id from the public one, so the files hold no
 * id and parsing rebuilds it. Reading goes from a bounded file read through a strict line parser
 * to those derivations. Writing creates the private file before the public one and removes the
 * first if the second fails. Failures reach the caller as false with a text in `error`.
 */
#include "zusign_keys.h"

#include <fcntl.h>
#include <nettle/base16.h>
#include <nettle/base64.h>
#include <nettle/eddsa.h>
#include <nettle/sha2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zusign_file.h"

static_assert(ZS_KEY_BYTES == ED25519_KEY_SIZE, "an Ed25519 key is 32 bytes");

namespace {

// Both kinds of key are 32 bytes, so only this word tells them apart: a public key file given
// where a private one is needed is refused by its first word.
constexpr const char* kPublicKeyType = "zusign-ed25519-public";
constexpr const char* kPrivateKeyType = "zusign-ed25519-private";
// A key file is one short line; anything longer is no key file.
constexpr std::size_t kMaxKeyFileBytes = 1024;
constexpr mode_t kPrivateKeyMode = 0600;
constexpr mode_t kPublicKeyMode = 0644;

std::string base64(const ZsKeyBytes& bytes) {
    // 32 bytes become 44 characters, the last one '='. No terminating zero is written, hence the
    // explicit length below.
    char text[BASE64_ENCODE_RAW_LENGTH(ZS_KEY_BYTES)];
    base64_encode_raw(text, bytes.size(), bytes.data());
    return std::string(text, sizeof text);
}

// Strict base64 of exactly 32 bytes: the text must be what encoding them gives back, so
// that blanks, line breaks or another padding inside it are refused.
bool fromBase64(const std::string& text, ZsKeyBytes& bytes) {
    // Room for 33 bytes, the most that 44 characters can decode to. The size test below runs
    // before the decoder, so longer text never reaches this buffer.
    std::uint8_t decoded[BASE64_DECODE_LENGTH(BASE64_ENCODE_RAW_LENGTH(ZS_KEY_BYTES))];
    base64_decode_ctx context;
    base64_decode_init(&context);
    std::size_t length = sizeof decoded;
    if (text.size() != BASE64_ENCODE_RAW_LENGTH(ZS_KEY_BYTES) ||
        base64_decode_update(&context, &length, decoded, text.size(), text.data()) != 1 ||
        base64_decode_final(&context) != 1 || length != ZS_KEY_BYTES) {
        return false;
    }
    // `bytes` is written before the last comparison, so it may hold a refused key after a false;
    // the parsers pass a local and drop it.
    std::memcpy(bytes.data(), decoded, ZS_KEY_BYTES);
    return base64(bytes) == text;
}

// "TYPE BASE64\n" (the final newline may be missing) into the key bytes.
bool parseKeyLine(const std::string& text, const char* type, ZsKeyBytes& bytes, std::string& error) {
    std::string line = text;
    // Only one newline is dropped. A second one, or the '\r' of a "\r\n" ending, stays in the line
    // and makes the key text 45 characters, which fromBase64 refuses.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const std::string start = std::string(type) + " ";
    if (line.rfind(start, 0) != 0) {
        error = std::string("it does not start with \"") + type + " \"";
        return false;
    }
    if (!fromBase64(line.substr(start.size()), bytes)) {
        error = "its key is not the base64 text of 32 bytes on one line";
        return false;
    }
    return true;
}

std::string octalMode(mode_t mode) {
    char text[8];
    // The mask drops the file type bits of st_mode: 0100644 is shown as 0644.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool readKeyFile(const std::string& path, std::string& text, struct stat& info, std::string& error) {
    std::string fault;
    bool opened = false;
    if (zsReadRegularFile(path, kMaxKeyFileBytes, text, info, fault, opened)) return true;
    error = (opened ? "cannot read key file " : "cannot open key file ") + path + ": " + fault;
    return false;
}

bool writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        // A write may take only part of the text, so the next one goes on from `done`.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Creates the file new (never through a link, never over an existing file) with exactly
// `mode`, whatever the umask, and its bytes on the disk.
bool writeNewFile(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // The umask may have narrowed the mode given to open: 0644 under umask 077 creates 0600.
    // fchmod sets it exactly, before any byte of the key is in the file.
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    // Kept because close may overwrite errno.
    const int writeError = errno;
    // close stands first in the condition so that it runs after a failed write too; its own
    // failure also counts as a file not written.
    if (::close(fd) != 0 || !written) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : writeError);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool zsGenerateKey(ZsPrivateKey& key, std::string& error) {
    ZsKeyBytes random{};
    std::size_t got = 0;
    while (got < random.size()) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop fills the
        // rest. `key` is set only once all 32 bytes are there.
        const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("cannot get random numbers: ") + std::strerror(errno);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    key = zsKeyFromPrivate(random);
    return true;
}

ZsPrivateKey zsKeyFromPrivate(const ZsKeyBytes& privateKey) {
    ZsPrivateKey key;
    key.key = privateKey;
    ZsKeyBytes publicKey{};
    // Computing the public half here, rather than taking it from a caller, keeps the two halves of
    // the pair matched.
    ed25519_sha512_public_key(publicKey.data(), privateKey.data());
    key.publicKey = zsPublicKeyOf(publicKey);
    return key;
}

ZsPublicKey zsPublicKeyOf(const ZsKeyBytes& publicKey) {
    ZsPublicKey key;
    key.key = publicKey;
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, publicKey.size(), publicKey.data());
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    // Only 8 of the digest's 32 bytes are kept, so an id picks out candidate keys but does not
    // prove which key signed.
    std::memcpy(key.id.data(), digest, key.id.size());
    return key;
}

std::string zsKeyIdText(const ZsKeyId& id) {
    char text[BASE16_ENCODE_LENGTH(ZS_KEY_ID_BYTES)];
    base16_encode_update(text, id.size(), id.data());
    return std::string(text, sizeof text);
}

std::string zsPublicKeyText(const ZsPublicKey& key) {
    return std::string(kPublicKeyType) + " " + base64(key.key) + "\n";
}

std::string zsPrivateKeyText(const ZsPrivateKey& key) {
    return std::string(kPrivateKeyType) + " " + base64(key.key) + "\n";
}

bool zsParsePublicKey(const std::string& text, ZsPublicKey& key, std::string& error) {
    ZsKeyBytes bytes{};
    // Parsing into a local leaves the caller's `key` unchanged when the text is refused.
    if (!parseKeyLine(text, kPublicKeyType, bytes, error)) return false;
    key = zsPublicKeyOf(bytes);
    return true;
}

bool zsParsePrivateKey(const std::string& text, ZsPrivateKey& key, std::string& error) {
    ZsKeyBytes bytes{};
    if (!parseKeyLine(text, kPrivateKeyType, bytes, error)) return false;
    key = zsKeyFromPrivate(bytes);
    return true;
}

bool zsReadPublicKeyFile(const std::string& path, ZsPublicKey& key, std::string& error) {
    std::string text;
    struct stat info {};
    if (!readKeyFile(path, text, info, error)) return false;
    std::string fault;
    if (!zsParsePublicKey(text, key, fault)) {
        error = "key file " + path + " is no public key: " + fault;
        return false;
    }
    return true;
}

bool zsReadPrivateKeyFile(const std::string& path, ZsPrivateKey& key, std::string& error) {
    std::string text;
    struct stat info {};
    if (!readKeyFile(path, text, info, error)) return false;
    // `info` comes from fstat on the descriptor the text was read from, so the mode belongs to
    // those very bytes. Any group or other bit refuses the file: 0640 fails by its 040, while 0600
    // and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = "private key file " + path + " is open to its group or others (mode " +
                octalMode(info.st_mode) + "); it must be 0600 or narrower";
        return false;
    }
    std::string fault;
    if (!zsParsePrivateKey(text, key, fault)) {
        error = "key file " + path + " is no private key: " + fault;
        return false;
    }
    return true;
}

bool zsWriteKeyFiles(const std::string& prefix, const ZsPrivateKey& key, std::string& error) {
    const std::string privatePath = prefix + ZS_PRIVATE_KEY_SUFFIX;
    const std::string publicPath = prefix + ZS_PUBLIC_KEY_SUFFIX;
    // Neither file may exist, so that a failure leaves nothing half made and no key lost.
    for (const std::string& path : {privatePath, publicPath}) {
        struct stat info {};
        // lstat does not follow links, so a dangling link counts as existing too. A file that
        // appears after this check is still kept, because writeNewFile opens with O_EXCL.
        if (::lstat(path.c_str(), &info) == 0) {
            error = path + " already exists; a key is never overwritten";
            return false;
        }
    }
    if (!writeNewFile(privatePath, zsPrivateKeyText(key), kPrivateKeyMode, error)) return false;
    // On failure writeNewFile has already set `error` and removed its own partial file; the
    // private file made just above is then removed as well, so no half pair remains to block a
    // second try.
    if (!writeNewFile(publicPath, zsPublicKeyText(key.publicKey), kPublicKeyMode, error)) {
        ::unlink(privatePath.c_str());
        return false;
    }
    return true;
}
