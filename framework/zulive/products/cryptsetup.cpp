// cryptsetup (LUKS): the volumes /etc/crypttab opens at boot.
#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kCrypttab = "/etc/crypttab";
constexpr const char* kCryptTypes[] = {"luks", "plain", "tcrypt", "bitlk"};

// Needs at least two fields, which the caller's size check guarantees; the key file and options
// may be missing. A key field of "none" or "-" is reported as an empty key_file.
ZuJson crypttabEntryJson(const std::vector<std::string>& fields) {
    const std::string keyFile = fields.size() > 2 && fields[2] != "none" && fields[2] != "-" ? fields[2] : "";
    const std::vector<std::string> options =
        fields.size() > 3 ? split(fields[3], ',') : std::vector<std::string>();
    // Without a type option the device is probed: LUKS when it has a LUKS header.
    std::string type = "auto";
    for (const auto& option : options) {
        for (const char* known : kCryptTypes) {
            // Only a whole option counts, so "luks" sets the type but a longer word that starts
            // with it does not. If several types are given, the last one wins.
            if (option == known) type = known;
        }
    }
    ZuJson entry;
    entry.put(key::kName, jsonText(fields[0]));
    entry.put(L"device", jsonText(fields[1]));
    entry.put(L"key_file", jsonText(keyFile));
    entry.put(key::kType, jsonText(type));
    entry.put(L"options", jsonTexts(options));
    return entry;
}

}  // namespace

std::int32_t readers::cryptsetupVolumes(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kCrypttab, text)) return unreadable(response, root, kCrypttab);
    ZuJson volumes = ZuJson::emptyArray();
    for (const auto& line : splitLines(text)) {
        const std::vector<std::string> fields = splitFields(trim(line));
        // The size check comes first because a blank line gives no fields and fields[0] would not
        // exist. The '#' check is still needed, since a comment of several words has enough fields
        // to look like an entry.
        if (fields.size() < 2 || fields[0][0] == '#') continue;
        volumes.add(crypttabEntryJson(fields));
    }
    ZuJson result;
    result.put(key::kSource, jsonText(kCrypttab));
    // True when the table has at least one entry, whether or not the volume is open. The size must
    // be read before the next line moves volumes away.
    result.put(L"encrypted", ZuJson(volumes.size() > 0));
    result.put(L"volumes", std::move(volumes));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
