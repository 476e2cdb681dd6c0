/*
 * Answers setup by handing the caller's config back under the same key, and answers every
 * invocation with one fixed error document, whatever the method, returning the code that the
 * document carries.
 */
#include "zu_live.h"

#include "zu/zu_api.h"

namespace {

ZuJson errorDocument(std::int32_t code, const wchar_t* message) {
    return ZuJson(L"error", ZuJson(ZuJson::ObjectConstructor{{L"code", ZuJson(code)},
                                                              {L"message", ZuJson(message)}}));
}

}  // namespace

std::int32_t zuLiveSetup(const ZuJson& setup, ZuJson& response) {
    ZuJson config;
    setup.get(L"config", config);
    response = ZuJson(L"config", config);
    return 0;
}

std::int32_t zuLiveInvoke(const ZuJson&, ZuJson& response) {
    response = errorDocument(ZU_API_E_UNANSWERED, L"no live answer for this method");
    return ZU_API_E_UNANSWERED;
}
