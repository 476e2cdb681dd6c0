/* libzucollector.so.4: the diagnostic collector module of the framework.
 *
 * The framework (or any host) loads the module, calls zu_collector_init once, then
 * zu_collector_invoke once per request, hands every buffer stored through `out` back to
 * zu_collector_free, and calls zu_collector_teardown at the end. Texts are NUL-terminated
 * wide JSON texts (32-bit characters).
 *
 * Request:  {"security_token": token, "input": {"method": 60005, ...options}}
 * Response: {"result": report}
 *
 * Result codes: 0 success; 3 report produced, but the operating-system method or product
 * detection failed; -1 writing the report file failed; -5 module not initialised; -10
 * security token refused; -12 unsupported method; -20 invalid argument; -22 the report
 * file did not open; -23 the report text or path could not be converted to UTF-8. Other
 * negative codes come from the framework.
 *
 * Threads: invoke and free may run on any number of threads at once, also during init or
 * teardown; init and teardown exclude each other.
 */
#ifndef ZU_COLLECTOR_H
#define ZU_COLLECTOR_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t zu_collector_init(const wchar_t* text, wchar_t** out);
int32_t zu_collector_invoke(const wchar_t* text, wchar_t** out);
int32_t zu_collector_teardown(void);
int32_t zu_collector_free(wchar_t* buffer);

#ifdef __cplusplus
}
#endif

#endif
