/*
 * Builds the two answer documents; both functions replace whatever the caller's response held
 * before filling it, so no member of an earlier answer survives, and return the code that the
 * caller can pass on as its own.
 */
#include "zu_live_answer.h"

#include "zu_live_text.h"

namespace zu_live {

namespace {
constexpr const wchar_t* kResultKey = L"result";
constexpr const wchar_t* kErrorKey = L"error";
constexpr const wchar_t* kCodeKey = L"code";
constexpr const wchar_t* kMessageKey = L"message";
}  // namespace

std::int32_t answerResult(ZuJson& response, ZuJson&& result) {
    response = ZuJson();
    response.put(kResultKey, std::move(result));
    return kAnswered;
}

std::int32_t answerError(ZuJson& response, std::int32_t code, const std::string& message) {
    const int value = code;
    response = ZuJson(kErrorKey, ZuJson(ZuJson::ObjectConstructor{{kCodeKey, ZuJson(value)},
                                                                  {kMessageKey, jsonText(message)}}));
    return code;
}

}  // namespace zu_live
