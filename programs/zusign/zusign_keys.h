// The Ed25519 keys that sign the module and the two small text files that hold them.
//
//   PREFIX.key  "zusign-ed25519-private " + base64 of the 32-byte private key + "\n"
//   PREFIX.pub  "zusign-ed25519-public "  + base64 of the 32-byte public key  + "\n"
//
// A key is known by its id: the first 8 bytes of the SHA-256 of its 32-byte public key,
// written as 16 lowercase hexadecimal digits. The private key file is the signer's secret:
// it is created open to its owner only, and it is refused when its group or others may
// read it, as ssh refuses an unprotected private key.
//
// Plain values and functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t ZS_KEY_BYTES = 32;
inline constexpr std::size_t ZS_KEY_ID_BYTES = 8;

using ZsKeyBytes = std::array<std::uint8_t, ZS_KEY_BYTES>;
using ZsKeyId = std::array<std::uint8_t, ZS_KEY_ID_BYTES>;

struct ZsPublicKey {
    ZsKeyBytes key{};
    ZsKeyId id{};
};

// The private key and the public key that belongs to it.
struct ZsPrivateKey {
    ZsKeyBytes key{};
    ZsPublicKey publicKey;
};

// A new key pair from the kernel's random numbers (getrandom). False with `error` when
// they cannot be had.
bool zsGenerateKey(ZsPrivateKey& key, std::string& error);

// The key pair of a 32-byte private key.
ZsPrivateKey zsKeyFromPrivate(const ZsKeyBytes& privateKey);

// The public key with its id.
ZsPublicKey zsPublicKeyOf(const ZsKeyBytes& publicKey);

// A key id as 16 lowercase hexadecimal digits.
std::string zsKeyIdText(const ZsKeyId& id);

// The texts of the two files.
std::string zsPublicKeyText(const ZsPublicKey& key);
std::string zsPrivateKeyText(const ZsPrivateKey& key);

// The keys in those texts; false with a one-sentence `error` for any other text.
bool zsParsePublicKey(const std::string& text, ZsPublicKey& key, std::string& error);
bool zsParsePrivateKey(const std::string& text, ZsPrivateKey& key, std::string& error);

// The key files at `path`: at most a few hundred bytes of a regular file. A private key
// file must also be closed to its group and others. False with `error` naming the file
// and the fault.
bool zsReadPublicKeyFile(const std::string& path, ZsPublicKey& key, std::string& error);
bool zsReadPrivateKeyFile(const std::string& path, ZsPrivateKey& key, std::string& error);

// Writes PREFIX.key (mode 0600) and PREFIX.pub (mode 0644), each created new: an existing
// file is never overwritten, so that no key is lost by a repeated command. False with
// `error` naming the file and the fault; a private key file written before a failure is
// removed again.
bool zsWriteKeyFiles(const std::string& prefix, const ZsPrivateKey& key, std::string& error);

// PREFIX.key and PREFIX.pub.
inline constexpr const char* ZS_PRIVATE_KEY_SUFFIX = ".key";
inline constexpr const char* ZS_PUBLIC_KEY_SUFFIX = ".pub";
