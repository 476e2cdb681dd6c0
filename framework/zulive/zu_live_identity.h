// Method 4, the device identity: an identifier of this machine for this application,
// derived from the machine id so that the machine id itself never leaves the machine.
//
// The derivation is systemd's sd_id128_get_machine_app_specific(): HMAC-SHA256 keyed with
// the 16 machine-id bytes over the 16 bytes of the application id, its first 16 bytes
// made a UUID of version 4 (byte 6 = (b & 0x0F) | 0x40, byte 8 = (b & 0x3F) | 0x80), and
// written as 32 lowercase hex digits.
//
// Pure functions apart from reading <root>/etc/machine-id; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "zu/zu_json.h"
#include "zu_live_root.h"

namespace zu_live {

using Id128 = std::array<std::uint8_t, 16>;

// This application's id, dec10394-b260-441e-adde-091c15f01ffb.
extern const Id128 kApplicationId;

// The machine-id file's text, as systemd accepts it: 32 hex digits, optionally followed
// by one newline; an id of all zeros (not yet initialised) is refused.
bool parseMachineId(const std::string& text, Id128& id);
// The application-specific id of a machine id.
Id128 deriveApplicationId(const Id128& machineId, const Id128& applicationId);
std::string formatId(const Id128& id);

std::int32_t answerDeviceIdentity(const SystemRoot& root, ZuJson& response);

}  // namespace zu_live
