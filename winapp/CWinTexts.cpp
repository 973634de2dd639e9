/*
 * Picks the display language once, from the user's UI language unless setEnglish overrides it. In
 * English it rewrites the engine's scan labels by finding a known lead and tail around a number
 * and rewrapping that number in English words. All other texts, and every text when Chinese is
 * shown, are only widened to UTF-16.
 */
#include "winapp/CWinTexts.h"

#include "platform/win32/CWinText.h"

#include <windows.h>

namespace {

int chosen = -1; // -1: from the user's UI language

} // namespace

bool CWinTexts::english() {
    // The first call caches the answer, so later changes to the UI language go unseen until
    // setEnglish replaces it.
    if (chosen < 0)
        chosen = PRIMARYLANGID(::GetUserDefaultUILanguage()) != LANG_CHINESE;
    return chosen == 1;
}

void CWinTexts::setEnglish(bool on) {
    chosen = on ? 1 : 0;
}

std::wstring CWinTexts::label(const std::string& engineText) {
    if (!english())
        return widen(engineText);
    // The engine's label texts: a lead, a number, a tail.
    static const struct {
        const char* lead;
        const char* tail;
        const wchar_t* before;
        const wchar_t* after;
    } kLabels[] = {
        {"总扇区:", "", L"Sectors: ", L""},
        {"已扫描:", "个扇区", L"Swept: ", L" sectors"},
        {"找到", "个文件", L"", L" files found"},
        {"成功恢复", "个文件", L"", L" files saved"},
    };
    if (engineText == "搜索完成,文件恢复中...")
        return L"Sweep done, saving files...";
    for (const auto& l : kLabels) {
        const std::string lead = l.lead, tail = l.tail;
        // The strict size check keeps the middle non-empty, so a text that is only the lead and
        // tail is not matched.
        if (engineText.size() > lead.size() + tail.size() && engineText.rfind(lead, 0) == 0 &&
            engineText.compare(engineText.size() - tail.size(), tail.size(), tail) == 0)
            return l.before +
                   widen(engineText.substr(lead.size(),
                                           engineText.size() - lead.size() - tail.size())) +
                   l.after;
    }
    // Unmatched texts show as the engine words them.
    return widen(engineText);
}

std::wstring CWinTexts::widen(const std::string& utf8) {
    return CWinText::widen(utf8);
}

std::string CWinTexts::narrow(const std::wstring& utf16) {
    return CWinText::narrow(utf16);
}
