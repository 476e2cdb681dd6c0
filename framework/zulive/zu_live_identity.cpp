/*
 * Turns the machine id file into the answer that carries the device identity. The text goes
 * through parseMachineId to 16 raw bytes, deriveApplicationId hashes those together with
 * kApplicationId, and formatId writes the result as text. An unreadable file and a malformed id
 * end in the same error code with different messages, before anything is derived.
 */
#include "zu_live_identity.h"

#include <nettle/hmac.h>
#include <nettle/sha2.h>

#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_text.h"

namespace zu_live {

// Part of every derived identity: changing one byte gives each machine a new one.
const Id128 kApplicationId = {0xde, 0xc1, 0x03, 0x94, 0xb2, 0x60, 0x44, 0x1e,
                              0xad, 0xde, 0x09, 0x1c, 0x15, 0xf0, 0x1f, 0xfb};

namespace {

constexpr const char* kMachineIdPath = "/etc/machine-id";
constexpr const wchar_t* kDeviceIdentityKey = L"device_identity";
// Two digits for each byte of Id128, so parseMachineId's highest index, 2 * 15 + 1 = 31, stays
// inside the text.
constexpr std::size_t kMachineIdDigits = 32;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For example, 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8; the other bits keep their hash
// value.
void makeVersion4Uuid(Id128& id) {
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
}

}  // namespace

bool parseMachineId(const std::string& text, Id128& id) {
    const bool oneNewline = text.size() == kMachineIdDigits + 1 && text.back() == '\n';
    if (text.size() != kMachineIdDigits && !oneNewline) return false;
    bool allZero = true;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        // The bytes before a bad digit are already stored in id, so callers must not use it after
        // false.
        if (high < 0 || low < 0) return false;
        id[i] = static_cast<std::uint8_t>(high * 16 + low);
        allZero = allZero && id[i] == 0;
    }
    return !allZero;
}

// nettle's HMAC: a plain function of its inputs, with no library state to set up on the
// first call (OpenSSL's HMAC() loads its configuration file and providers first: some
// 8 million instructions in a fresh process, against half a million with nettle).
Id128 deriveApplicationId(const Id128& machineId, const Id128& applicationId) {
    static_assert(SHA256_DIGEST_SIZE >= std::tuple_size<Id128>::value);
    hmac_sha256_ctx context;
    // The machine id is the key and the application id the message; swapping them would change
    // every identity.
    hmac_sha256_set_key(&context, machineId.size(), machineId.data());
    hmac_sha256_update(&context, applicationId.size(), applicationId.data());
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&context, sizeof digest, digest);
    Id128 derived{};
    for (std::size_t i = 0; i < derived.size(); ++i) derived[i] = digest[i];
    makeVersion4Uuid(derived);
    return derived;
}

std::string formatId(const Id128& id) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : id) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::int32_t answerDeviceIdentity(const SystemRoot& root, ZuJson& response) {
    const std::string path = root.hostPath(kMachineIdPath);
    std::string text;
    // The limit of 34 is one more than the longest accepted text, so a text cut off there is still
    // refused as too long.
    if (!root.readFile(kMachineIdPath, text, kMachineIdDigits + 2)) {
        return answerError(response, ZU_API_E_UNAVAILABLE, "the machine id " + path + " could not be read");
    }
    Id128 machineId{};
    if (!parseMachineId(text, machineId)) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "the machine id in " + path + " is not 32 hex digits of an initialised id");
    }
    const Id128 identity = deriveApplicationId(machineId, kApplicationId);
    ZuJson result;
    result.put(kDeviceIdentityKey, jsonText(formatId(identity)));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
