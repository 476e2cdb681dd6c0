// The enabled state of a systemd unit, decided from the unit files below a SystemRoot the
// way `systemctl --root=ROOT is-enabled UNIT` of systemd 252 decides it for the system
// scope, and in its words.
//
// - The unit is looked up by name along systemd's search path (the directories of
//   kUnitSearchPath, first hit wins; an instance falls back to its template). A link there
//   is followed: to /dev/null or an empty file it masks the unit, to a unit of another name
//   inside the search path it makes the name an alias, outside the search path it links a
//   unit file into it.
// - A masked unit is "masked" ("masked-runtime" below /run); an alias is "alias"; a unit
//   file from a generator or a transient one is "generated" or "transient".
// - Otherwise the links in the *.wants and *.requires directories and the unit links of
//   the search path decide: a link under one of the unit's [Install] names (its own name,
//   Alias=, the DefaultInstance= instance) in /etc/systemd/system makes it "enabled", only
//   below /run "enabled-runtime", for an instance anywhere else "static"; a same-name link
//   of a linked unit file makes it "linked" ("linked-runtime"); a link under another name
//   makes it "indirect". Without any link, a unit with WantedBy=, RequiredBy= or Alias= is
//   "disabled", one with only Also= "indirect", one without them "static".
// - "not-found" when no unit file has the name (systemctl fails with ENOENT, newer
//   versions print this word), "bad" when the lookup fails otherwise, such as an alias to a
//   unit that does not exist (systemctl list-unit-files shows such units as "bad").
// - "unknown" when the links could decide another state than the one found, and a
//   directory of the search path or one of its *.wants and *.requires directories could
//   not be listed (one that may not be read, or holds more than kMaxListedEntries
//   entries): `unknown` says which. Only "enabled" by a link in /etc/systemd/system is
//   told then, the first state systemd finds.
// - Active while systemd publishes the unit's invocation id in /run/systemd/units.
//
// Not read: SysV init scripts (systemctl asks systemd-sysv-install about units that only
// have one) and specifiers such as %i in [Install] values.
//
// Pure functions apart from the file reads; any thread may call them.
#pragma once

#include <string>
#include <vector>

#include "zu_live_root.h"

namespace zu_live {

struct UnitState {
    std::string unit;
    std::string state;        // one of systemctl is-enabled's words, "not-found", "bad" or
                              // "unknown"
    std::string unknown;      // why the state could not be told; "" when it could
    std::string path;         // where systemd finds the unit (its FragmentPath): the entry of
                              // the search path, named as the search path names its
                              // directory; for a mask the mask itself; "" when not found
    std::string description;  // its Description=
    std::vector<std::string> wantedBy;  // units whose .wants/.requires links it
    std::string aliasOf;      // the unit this name is an alias of; "" for none
    std::string aliasOfState; // that unit's own state when this one is an alias
    bool active = false;

    // Whether the unit is set to start: "enabled" or "enabled-runtime", for an alias the
    // unit it names. "static", "indirect" and "generated" say how a unit may be pulled in,
    // not that anything pulls it in, so they do not count.
    bool enabled() const;
    // Whether the state could be told; when not, enabled() is false but tells nothing.
    bool known() const { return unknown.empty(); }
};
// The unit's state; a remembering root looks each unit up once (SystemRoot::remembered),
// and lists each directory of the search path and reads its links once for all units.
UnitState readUnitState(const SystemRoot& root, const std::string& unit);

}  // namespace zu_live
