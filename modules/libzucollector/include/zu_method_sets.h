/* The product method ids of method 60005's detection: which the run map starts with,
 * which an inclusion list may add and which run for every product. Constants only, part of
 * the module's public interface: the module selects with them and a host (zucollect) may
 * list them. Plain C (C99), usable from C++ as well; each includer gets its own copy of
 * these small arrays.
 */
#ifndef ZU_METHOD_SETS_H
#define ZU_METHOD_SETS_H

#include <stdint.h>

/* The run map's starting content. */
#define ZU_DEFAULT_METHOD_ID_COUNT 18
static const int32_t zu_default_method_ids[ZU_DEFAULT_METHOD_ID_COUNT] = {
    100, 101, 104, 105, 108, 1000, 1001, 1002, 1004, 1007, 1008, 1009, 1010, 1011, 1012, 1017,
    1022, 2000};

/* The only ids that the inclusion list can add to the run map; 1017 is in both sets. */
#define ZU_OPTIONAL_METHOD_ID_COUNT 6
static const int32_t zu_optional_method_ids[ZU_OPTIONAL_METHOD_ID_COUNT] = {
    1003, 1005, 1006, 1013, 1017, 1023};

/* Selected for every product, as long as they are still in the run map. */
#define ZU_ALWAYS_RUN_METHOD_ID_COUNT 5
static const int32_t zu_always_run_method_ids[ZU_ALWAYS_RUN_METHOD_ID_COUNT] = {
    100, 101, 104, 105, 108};

#endif
