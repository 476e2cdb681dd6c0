// The product method ids of method 60005's detection: which the run map starts with,
// which an inclusion list may add and which run for every product. Constants only, part of
// the module's public interface: the module selects with them and a host (zucollect) may
// list them.
#pragma once

#include <array>
#include <cstdint>

// The run map's starting content.
inline constexpr std::array<std::int32_t, 18> kDefaultMethodIds = {
    100, 101, 104, 105, 108, 1000, 1001, 1002, 1004, 1007, 1008, 1009, 1010, 1011, 1012, 1017,
    1022, 2000};
// The only ids that the inclusion list can add to the run map; 1017 is in both sets.
inline constexpr std::array<std::int32_t, 6> kOptionalMethodIds = {1003, 1005, 1006, 1013, 1017, 1023};
// Selected for every product, as long as they are still in the run map.
inline constexpr std::array<std::int32_t, 5> kAlwaysRunMethodIds = {100, 101, 104, 105, 108};
