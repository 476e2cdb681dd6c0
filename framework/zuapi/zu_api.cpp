// The framework API: every text received is logged, then answered from the script in
// effect or live from the machine. zu_api_setup begins the calling thread's request
// (zu_api_request.h), whose calls are answered from the script it took.
#include "zu/zu_api.h"

#include <optional>
#include <string>

#include "zu/zu_configurations.h"
#include "zu_api_request.h"
#include "zu_live.h"
#include "zu_text_file.h"
#include "zu_text_utf8.h"

namespace {

constexpr std::int32_t kOk = 0;

constexpr const wchar_t* kApiLogSetting = L"api_log";
constexpr const wchar_t* kLogCall = L"call";
constexpr const wchar_t* kLogText = L"text";
constexpr const wchar_t* kCallSetup = L"setup";
constexpr const wchar_t* kCallInvoke = L"invoke";

// Script members.
constexpr const wchar_t* kScriptSetup = L"setup";
constexpr const wchar_t* kScriptUnmatched = L"unmatched";
constexpr const wchar_t* kEntryRc = L"rc";
constexpr const wchar_t* kEntryResponse = L"response";
constexpr const wchar_t* kEntryText = L"text";

// Request members.
constexpr const wchar_t* kRequestInput = L"input";
constexpr const wchar_t* kRequestMethod = L"method";
constexpr const wchar_t* kRequestSignature = L"signature";

// Error document members.
constexpr const wchar_t* kErrorKey = L"error";
constexpr const wchar_t* kErrorCode = L"code";
constexpr const wchar_t* kErrorMessage = L"message";

// What a call hands back: nothing, a document, or a raw text.
struct Answer {
    // With none the caller's pointer stays null; text is handed back as it is, so it need not be
    // JSON.
    enum class Form { none, document, text };
    std::int32_t rc = kOk;
    Form form = Form::none;
    ZuJson document;
    std::wstring text;
};

// Writes one JSON line for a received text, before anything parses it, so invalid requests are
// logged too. Without a path in the setting nothing is written and the call goes on.
void logReceived(const wchar_t* call, const wchar_t* text) {
    std::wstring path;
    if (ZuConfigurations::instance()->getString(kApiLogSetting, path) != ZU_JSON_OK) return;
    std::string narrowPath;
    if (path.empty() || !zu_text::toUtf8(path, narrowPath)) return;
    const ZuJson line(ZuJson::ObjectConstructor{{kLogCall, ZuJson(call)},
                                                {kLogText, ZuJson::fromString(text)}});
    zu_text::appendLine(narrowPath, zu_text::jsonLineToUtf8(line.toString()));
}

// The code goes out twice, as the return value and inside the document: {"error": {"code": ...,
// "message": ...}}.
Answer errorAnswer(std::int32_t code, const std::wstring& message) {
    Answer answer;
    answer.rc = code;
    answer.form = Answer::Form::document;
    answer.document = ZuJson(kErrorKey, ZuJson(ZuJson::ObjectConstructor{
                                            {kErrorCode, ZuJson(code)},
                                            {kErrorMessage, ZuJson::fromString(message)}}));
    return answer;
}

// A null document means that there is nothing to hand back, so the caller gets the code and a null
// pointer.
Answer documentAnswer(std::int32_t code, ZuJson document) {
    Answer answer;
    answer.rc = code;
    if (!document.isType(JSON_NULL_TYPE)) {
        answer.form = Answer::Form::document;
        answer.document = std::move(document);
    }
    return answer;
}

// A scripted answer: "rc" (default 0), then a raw "text" when given, else "response"
// when given, else no text.
Answer scriptedAnswer(const ZuJson& entry) {
    Answer answer;
    int rc = kOk;
    entry.get(kEntryRc, rc);
    answer.rc = rc;
    // When an entry has both, "text" wins: rc 5, text "x" and a response hand back 5 and the bare
    // x.
    if (entry.get(kEntryText, answer.text) == ZU_JSON_OK) {
        answer.form = Answer::Form::text;
    } else if (entry.contains(kEntryResponse)) {
        answer.form = Answer::Form::document;
        answer.document = entry.get(kEntryResponse);
    }
    return answer;
}

// The caller owns the copy and returns it through zu_api_free(), whose delete[] needs this new[].
// The extra element holds the terminator, which wstring::copy() does not write.
wchar_t* copyText(const std::wstring& text) {
    wchar_t* copy = new wchar_t[text.size() + 1];
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
    return copy;
}

// Expects *response to be null already, since Form::none leaves it as it is.
std::int32_t handBack(const Answer& answer, wchar_t** response) {
    switch (answer.form) {
        case Answer::Form::none:
            break;
        case Answer::Form::text:
            *response = copyText(answer.text);
            break;
        case Answer::Form::document:
            ZuConfigurations::instance()->toBuffer(answer.document, response, 0);
            break;
    }
    return answer.rc;
}

Answer liveSetup(const wchar_t* text) {
    ZuJson setup;
    if (ZuJsonFactory::create(text, setup) != ZU_JSON_OK) {
        return errorAnswer(ZU_API_E_REQUEST, L"the setup text is not valid JSON");
    }
    ZuJson response;
    const std::int32_t rc = zuLiveSetup(setup, response);
    return documentAnswer(rc, std::move(response));
}

// begin() has to come first: it starts the request whose script is read next. The setup text is
// parsed on the live path alone, so a scripted setup accepts any text.
Answer answerSetup(const wchar_t* text) {
    ZuApiRequest::begin();
    const ZuApiScript& script = zuApiRequestScript();
    if (script.state == ZuApiScript::State::faulty) return errorAnswer(ZU_API_E_SCRIPT, script.fault);
    // A script without an object "setup" does not fail here: the live setup answers, while a ready
    // script still answers the invokes.
    const ZuJson* entry = script.entry(kScriptSetup);
    if (entry != nullptr && entry->isType(JSON_OBJECT_TYPE)) return scriptedAnswer(*entry);
    return liveSetup(text);
}

// The scripted answer of a method: the first matching "methods" entry, else
// "unmatched", else a failure.
Answer scriptedInvoke(const ZuApiScript& script, const ZuJson& input) {
    // Stays empty when the request gives no integer method, which keeps that case apart from
    // method 0 in the lookup and in the message below.
    std::optional<std::int32_t> method;
    int methodId = 0;
    if (input.get(kRequestMethod, methodId) == ZU_JSON_OK) method = methodId;
    // A request without a signature is the request of signature 0, as for its defaults.
    int signature = 0;
    input.get(kRequestSignature, signature);

    if (const ZuJson* entry = script.method(method, signature)) return scriptedAnswer(*entry);
    const ZuJson* unmatched = script.entry(kScriptUnmatched);
    if (unmatched != nullptr && unmatched->isType(JSON_OBJECT_TYPE)) return scriptedAnswer(*unmatched);
    // Method 12 without a signature, for example, ends as "the API script has no answer for method
    // 12 (signature 0)".
    const std::wstring which = method ? L"method " + std::to_wstring(*method) + L" (signature " +
                                            std::to_wstring(signature) + L")"
                                      : std::wstring(L"a request without a method");
    return errorAnswer(ZU_API_E_UNANSWERED, L"the API script has no answer for " + which);
}

// A faulty script is reported whatever was sent. After that, scripted answers need valid JSON with
// an object "input" just as live ones do.
Answer answerInvoke(const wchar_t* text) {
    const ZuApiScript& script = zuApiRequestScript();
    if (script.state == ZuApiScript::State::faulty) return errorAnswer(ZU_API_E_SCRIPT, script.fault);
    ZuJson request;
    if (ZuJsonFactory::create(text, request) != ZU_JSON_OK) {
        return errorAnswer(ZU_API_E_REQUEST, L"the request is not valid JSON");
    }
    ZuJson input;
    request.get(kRequestInput, input);
    if (!input.isType(JSON_OBJECT_TYPE)) {
        return errorAnswer(ZU_API_E_REQUEST, L"the request has no object \"input\"");
    }
    // A ready script answers alone: a method it lacks gets the "unmatched" entry or
    // ZU_API_E_UNANSWERED and does not fall through to the live machine, as a missing setup entry
    // does.
    if (script.state == ZuApiScript::State::ready) return scriptedInvoke(script, input);
    ZuJson response;
    // Null when this thread has no request in progress, for instance when no setup came first; the
    // live code then gets a null pointer.
    const ZuApiRequest* inProgress = ZuApiRequest::current();
    const std::int32_t rc = zuLiveInvoke(input, response, inProgress != nullptr ? &inProgress->live() : nullptr);
    return documentAnswer(rc, std::move(response));
}

}  // namespace

// Without a place for the answer, the code is all that can be returned, and nothing is logged.
// Otherwise the pointer is nulled first, so the caller does not find an old value in it.
extern "C" int32_t zu_api_setup(const wchar_t* setup, wchar_t** response) {
    if (response == nullptr) return ZU_API_E_ARGUMENT;
    *response = nullptr;
    if (setup == nullptr) {
        return handBack(errorAnswer(ZU_API_E_ARGUMENT, L"no setup text was given"), response);
    }
    logReceived(kCallSetup, setup);
    return handBack(answerSetup(setup), response);
}

extern "C" int32_t zu_api_invoke(const wchar_t* request, wchar_t** response) {
    if (response == nullptr) return ZU_API_E_ARGUMENT;
    *response = nullptr;
    // A null text gets an error document as well as the code, but no log line.
    if (request == nullptr) {
        return handBack(errorAnswer(ZU_API_E_ARGUMENT, L"no request text was given"), response);
    }
    logReceived(kCallInvoke, request);
    return handBack(answerInvoke(request), response);
}

// Takes a response from either call above; null is fine, as delete[] ignores it.
extern "C" int32_t zu_api_free(wchar_t* response) {
    delete[] response;
    return kOk;
}
