#include "winapp/CWinTexts.h"

#include "platform/win32/CWinText.h"

#include <windows.h>

namespace {

int chosen = -1; // -1: from the user's UI language

} // namespace

bool CWinTexts::english() {
    if (chosen < 0)
        chosen = PRIMARYLANGID(::GetUserDefaultUILanguage()) != LANG_CHINESE;
    return chosen == 1;
}

void CWinTexts::setEnglish(bool on) {
    chosen = on ? 1 : 0;
}

std::wstring CWinTexts::widen(const std::string& utf8) {
    return CWinText::widen(utf8);
}

std::string CWinTexts::narrow(const std::wstring& utf16) {
    return CWinText::narrow(utf16);
}
