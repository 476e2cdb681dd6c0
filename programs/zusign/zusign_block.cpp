/*
 * Finds, builds and checks the signing block at a file's end. Checking works backwards: the marker
 * tells whether there is a block, the fixed fields whether its layout is the known one, and only
 * then are the signature and key id copied out. zsCheckFile takes that result and tries the
 * trusted keys of the same id. Signing fills the same offsets that reading uses, so the two must
 * change together.
 */
#include "zusign_block.h"

#include <nettle/eddsa.h>

#include <cstring>

static_assert(ZS_SIGNATURE_BYTES == ED25519_SIGNATURE_SIZE, "an Ed25519 signature is 64 bytes");
// 64 + 8 + 1 + 3 + 4 + 31 = 111. The block is found by counting back from the file's end, so
// another size would move every field.
static_assert(ZS_BLOCK_BYTES == 111, "the block's layout is fixed");

namespace {

// Where each field starts in the block.
constexpr std::size_t kSignatureAt = 0;
constexpr std::size_t kKeyIdAt = kSignatureAt + ZS_SIGNATURE_BYTES;
constexpr std::size_t kAlgorithmAt = kKeyIdAt + ZS_KEY_ID_BYTES;
constexpr std::size_t kReservedAt = kAlgorithmAt + 1;
constexpr std::size_t kReservedBytes = 3;
constexpr std::size_t kLengthAt = kReservedAt + kReservedBytes;
constexpr std::size_t kMarkerAt = kLengthAt + 4;

const std::uint8_t* bytesOf(const std::string& text, std::size_t at = 0) {
    return reinterpret_cast<const std::uint8_t*>(text.data()) + at;
}

// Each byte is widened before its shift: a plain uint8_t would become an int, which cannot hold
// 0x80 << 24. The bytes 00 00 00 6f give 111.
std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

bool endsWithMarker(const std::string& file) {
    // The size is tested first, because the subtraction would wrap for a shorter file and compare
    // would throw.
    return file.size() >= ZS_MARKER_BYTES &&
           file.compare(file.size() - ZS_MARKER_BYTES, ZS_MARKER_BYTES, ZS_MARKER) == 0;
}

// The fixed fields of a block that starts at `at`: its length, algorithm and reserved
// bytes must be those of the one layout there is.
bool fixedFieldsFit(const std::string& file, std::size_t at, std::string& fault) {
    // Nothing here checks bounds: the caller must know that a whole block's bytes follow `at`.
    const std::uint32_t length = bigEndian32(bytesOf(file, at + kLengthAt));
    if (length != ZS_BLOCK_BYTES) {
        fault = "its length field says " + std::to_string(length) + " bytes, not " +
                std::to_string(ZS_BLOCK_BYTES);
        return false;
    }
    const std::uint8_t algorithm = bytesOf(file, at + kAlgorithmAt)[0];
    if (algorithm != ZS_ALGORITHM_ED25519) {
        fault = "its algorithm is " + std::to_string(algorithm) + ", not 1 (Ed25519)";
        return false;
    }
    for (std::size_t i = 0; i < kReservedBytes; ++i) {
        if (bytesOf(file, at + kReservedAt)[i] != 0) {
            fault = "its reserved bytes are not zero";
            return false;
        }
    }
    return true;
}

}  // namespace

ZsBlockState zsFindBlock(const std::string& file, ZsBlock& block, std::string& fault) {
    if (!endsWithMarker(file)) {
        return ZsBlockState::absent;
    }
    // A file of 31 to 110 bytes can hold the marker but no block; the subtraction below would wrap
    // for it.
    if (file.size() < ZS_BLOCK_BYTES) {
        fault = "the file ends with the marker but is shorter than a block";
        return ZsBlockState::unreadable;
    }
    const std::size_t at = file.size() - ZS_BLOCK_BYTES;
    if (!fixedFieldsFit(file, at, fault)) {
        return ZsBlockState::unreadable;
    }
    // `block` is filled only from here on, so for the other two states it keeps what the caller
    // passed.
    block.signedLength = at;
    std::memcpy(block.signature.data(), bytesOf(file, at + kSignatureAt), block.signature.size());
    std::memcpy(block.keyId.data(), bytesOf(file, at + kKeyIdAt), block.keyId.size());
    return ZsBlockState::present;
}

std::string zsUnsignedBytes(const std::string& file, ZsBlockState state, const ZsBlock& block) {
    // `state` and `block` must come from zsFindBlock on this same file. An unreadable block stays
    // in the returned bytes, so sign stops before it gets here.
    return state == ZsBlockState::present ? file.substr(0, block.signedLength) : file;
}

std::string zsSignatureBlock(const std::string& unsignedBytes, const ZsPrivateKey& key) {
    // The zero fill also sets the reserved bytes, which fixedFieldsFit requires to be zero.
    std::string block(ZS_BLOCK_BYTES, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(block.data());
    ed25519_sha512_sign(key.publicKey.key.data(), key.key.data(), unsignedBytes.size(),
                        bytesOf(unsignedBytes), out + kSignatureAt);
    std::memcpy(out + kKeyIdAt, key.publicKey.id.data(), key.publicKey.id.size());
    out[kAlgorithmAt] = ZS_ALGORITHM_ED25519;
    for (int shift = 24, i = 0; shift >= 0; shift -= 8, ++i) {
        out[kLengthAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ZS_BLOCK_BYTES >> shift);
    }
    std::memcpy(out + kMarkerAt, ZS_MARKER, ZS_MARKER_BYTES);
    return block;
}

ZsCheck zsCheckFile(const std::string& file, const std::vector<ZsPublicKey>& trusted) {
    ZsCheck check;
    ZsBlock block;
    std::string fault;
    switch (zsFindBlock(file, block, fault)) {
    case ZsBlockState::absent:
        check.verdict = ZsVerdict::notSigned;
        check.reason = "it carries no signing block";
        return check;
    case ZsBlockState::unreadable:
        check.verdict = ZsVerdict::unreadable;
        check.reason = "its signing block cannot be read: " + fault;
        return check;
    case ZsBlockState::present:
        break;
    }
    check.keyId = zsKeyIdText(block.keyId);
    // Every trusted key of that id is tried: two keys might share an id.
    bool named = false;
    for (std::size_t index = 0; index < trusted.size(); ++index) {
        if (trusted[index].id != block.keyId) continue;
        // Separates the two failures after the loop: a known id whose signature fails is a
        // mismatch, while an id that no key has, or an empty list, is an unknown key.
        named = true;
        if (ed25519_sha512_verify(trusted[index].key.data(), block.signedLength, bytesOf(file),
                                  block.signature.data()) == 1) {
            check.verdict = ZsVerdict::valid;
            check.key = index;
            return check;
        }
    }
    if (named) {
        check.verdict = ZsVerdict::mismatch;
        check.reason = "its signature by key " + check.keyId +
                       " does not match its bytes: the file was changed after it was signed";
    } else {
        check.verdict = ZsVerdict::unknownKey;
        check.reason = "it is signed by key " + check.keyId + ", which is not a trusted key";
    }
    return check;
}
