#pragma once

#include <string>

// The desktop program's texts: Chinese, the source texts, or English when
// the user's UI language is not Chinese (or the test asks for it).
class CWinTexts {
public:
    static bool english();
    static void setEnglish(bool on);
    static const wchar_t* pick(const wchar_t* chinese, const wchar_t* inEnglish) {
        return english() ? inEnglish : chinese;
    }
    // A scan dialog label as the engine words it, in the language shown.
    static std::wstring label(const std::string& engineText);
    static std::wstring widen(const std::string& utf8);
    static std::string narrow(const std::wstring& utf16);
};
