#pragma once

#include <functional>
#include <string>
#include <windows.h>

#include <shellapi.h>

// What the desktop program asks of the person and of the shell, in one
// place so that the tests can answer for them: message boxes and questions
// (MessageBoxW's answer), and opening a folder in the shell.
struct tagWinPrompts {
    std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)>
        ask = [](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
            return ::MessageBoxW(owner, text.c_str(), caption.c_str(), type);
        };
    std::function<void(const std::wstring& folder)> openFolder = [](const std::wstring& folder) {
        ::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
};

class CWinPrompts {
public:
    static tagWinPrompts& current();
};
