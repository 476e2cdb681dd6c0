#include "zucollect_text.h"

#include "zu_text_utf8.h"

// The framework's converters: zucollect reads wide text as UTF-16 code units, as the
// module does for its report file.
bool zcUtf8ToWide(const std::string& bytes, std::wstring& out) { return zu_text::utf8ToWide(bytes, out); }

bool zcWideToUtf8(std::wstring_view text, std::string& out) { return zu_text::utf16ToUtf8(text, out); }

std::string zcWideToUtf8Lossy(const std::wstring& text) { return zu_text::utf16ToUtf8Replacing(text); }

std::string zcForTerminal(const std::string& utf8) { return zu_text::escapeControls(utf8); }
