// The module's signing block (docs/module-signature.md) checked against the keys that
// zucollect trusts: the public keys, "*.pub" files of zusign's format, of one directory,
// the setting "module_keys" (by default the installed data directory's keys/).
//
// A trusted key admits code that runs with zucollect's rights, so the directory and each
// key file must belong to root or to this process's user and must not be writable by
// their group or others, as the settings file (ZU_CONFIG_STRICT_MODES=no turns both
// checks off); a key file that cannot be read or holds no key is a fault of the whole
// directory, never skipped. A directory that does not exist holds no key.
//
// Plain functions; the main thread.
#pragma once

#include <sys/stat.h>

#include <string>

enum class ZcSignatureState {
    valid,      // signed by a trusted key and unchanged since
    notSigned,  // no signing block
    invalid,    // a block that cannot be read, an unknown key, changed bytes, or keys
                // that cannot be read
};

struct ZcSignature {
    ZcSignatureState state = ZcSignatureState::notSigned;
    std::string keyId;    // valid: the signer's key id
    std::string keyFile;  // valid: the trusted key file that holds it
    std::string reason;   // otherwise: why, as a phrase ("it carries no signing block")
};

// What the block at the end of `moduleBytes` says, against the keys in `keysDirectory`.
ZcSignature zcCheckSignature(const std::string& moduleBytes, const std::string& keysDirectory);

// The state for --version: "signed by key ID (FILE)", "not signed" or "signature not
// valid: REASON".
std::string zcSignatureText(const ZcSignature& signature);

// Why a file (or directory) of that status cannot be trusted to hold what was put there,
// or "" when it can: it belongs to neither root nor this process's user, or its group or
// others may write it, the rule of the settings file. Always "" with
// ZU_CONFIG_STRICT_MODES=no.
std::string zcUntrustedReason(const struct stat& info);
