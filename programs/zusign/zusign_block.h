// The signing block that a signed module file carries at its very end, after its ELF
// image (and so after its last section header), where neither the dynamic loader nor the
// module ever reads. Laid out as docs/module-signature.md says, 111 bytes:
//
//   offset  size  field
//        0    64  Ed25519 signature (RFC 8032, SHA-512) of every byte before the block
//       64     8  key id of the signer (zusign_keys.h)
//       72     1  algorithm: 1, Ed25519
//       73     3  reserved, zero
//       76     4  the block's length in bytes, big-endian: 111
//       80    31  the marker "~ZU module signature appended~\n"
//
// Ed25519 signatures are deterministic: the same key signs the same bytes into the same
// block, so a build signed with a given key stays reproducible.
//
// Plain values and functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zusign_keys.h"

inline constexpr std::size_t ZS_SIGNATURE_BYTES = 64;
inline constexpr std::uint8_t ZS_ALGORITHM_ED25519 = 1;
inline constexpr const char ZS_MARKER[] = "~ZU module signature appended~\n";
inline constexpr std::size_t ZS_MARKER_BYTES = sizeof ZS_MARKER - 1;
inline constexpr std::size_t ZS_BLOCK_BYTES = ZS_SIGNATURE_BYTES + ZS_KEY_ID_BYTES + 1 + 3 + 4 + ZS_MARKER_BYTES;

// A block as read from a file's end.
struct ZsBlock {
    std::size_t signedLength = 0;  // the bytes before the block, which the signature covers
    std::array<std::uint8_t, ZS_SIGNATURE_BYTES> signature{};
    ZsKeyId keyId{};
};

enum class ZsBlockState {
    absent,      // the file does not end with the marker: it is not signed
    unreadable,  // it ends with the marker, but the block is not one this code writes
    present,
};

// The block at the end of `file`. For an unreadable block, `fault` says what is wrong.
ZsBlockState zsFindBlock(const std::string& file, ZsBlock& block, std::string& fault);

// The file's bytes without its block (the whole file when it has none).
std::string zsUnsignedBytes(const std::string& file, ZsBlockState state, const ZsBlock& block);

// The block that signs `unsignedBytes` with `key`, to be appended to them.
std::string zsSignatureBlock(const std::string& unsignedBytes, const ZsPrivateKey& key);

// What a file's block says about it, checked against the keys trusted.
enum class ZsVerdict {
    valid,        // signed by one of the keys, and not changed since
    notSigned,    // no block
    unreadable,   // a damaged block, or one of another layout or algorithm
    unknownKey,   // signed by a key that is not among the trusted ones
    mismatch,     // the signature does not match the bytes: changed after signing
};

struct ZsCheck {
    ZsVerdict verdict = ZsVerdict::notSigned;
    std::string keyId;     // the signer's key id, where the block names one
    std::size_t key = 0;   // for valid: the index of the trusted key that signed it
    std::string reason;    // one sentence, for every verdict but valid
};

ZsCheck zsCheckFile(const std::string& file, const std::vector<ZsPublicKey>& trusted);
