// Prints the process's settings, as the configuration object reads them at first use,
// as one line of compact JSON on stdout, and a line "fault CODE: FAULT" when the file was
// not used. Tests run it with ZU_CONFIG set as they need.
#include <cstdio>

#include "zu/zu_configurations.h"
#include "zu_text_utf8.h"

int main() {
    const ZuJson settings = ZuConfigurations::instance()->getConfigJson(0);
    std::puts(zu_text::jsonLineToUtf8(settings.toString()).c_str());
    std::wstring fault;
    const std::int32_t code = ZuConfigurations::instance()->loadFault(fault);
    if (code != 0) std::printf("fault %d: %s\n", code, zu_text::toUtf8Replacing(fault).c_str());
    return 0;
}
