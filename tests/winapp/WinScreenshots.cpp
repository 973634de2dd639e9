// vallora-win-screenshots LANGUAGE SIGNAL_DIR IMAGE OUTPUT_DIR
// Puts vallora.exe's dialogs on the screen for tools/winapp-screenshots.sh:
// the main dialog with IMAGE chosen, then the scan dialog as its sweep of
// IMAGE ends (held there). Each time it makes SIGNAL_DIR\NAME.ready and
// waits for SIGNAL_DIR\NAME.taken. LANGUAGE is zh or en.
#include "winapp/CWinMainDialog.h"
#include "winapp/CWinPrompts.h"
#include "winapp/CWinScanDialog.h"
#include "winapp/CWinTexts.h"
#include "winapp/resource.h"

#include <commctrl.h>
#include <objbase.h>
#include <string>
#include <windows.h>

namespace {

std::wstring signalDir;

void pump(DWORD milliseconds) {
    const DWORD end = ::GetTickCount() + milliseconds;
    while (int(end - ::GetTickCount()) > 0) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

bool exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Tells the script the screen is ready and waits (pumping) until it is taken.
void shot(const std::wstring& name, bool pumping) {
    pump(pumping ? 1500 : 0);
    const HANDLE ready = ::CreateFileW((signalDir + L"\\" + name + L".ready").c_str(),
                                       GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ::CloseHandle(ready);
    for (int k = 0; k < 3000 && !exists(signalDir + L"\\" + name + L".taken"); ++k)
        pumping ? pump(20) : ::Sleep(20);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (count != 5)
        return 2;
    CWinTexts::setEnglish(std::wstring(args[1]) == L"en");
    signalDir = args[2];
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    tagWinPrompts& prompts = CWinPrompts::current();
    // The summary holds the worker while the scan dialog is taken.
    prompts.ask = [](HWND, const std::wstring&, const std::wstring&, UINT) {
        shot(L"scan", false);
        return IDOK;
    };
    prompts.openFolder = [](const std::wstring&) {};
    CWinMainDialog main;
    const HWND window = main.create();
    const HWND list = ::GetDlgItem(window, IDC_DRIVE);
    const LRESULT index = ::SendMessageW(list, CB_ADDSTRING, 0, LPARAM(args[3]));
    ::SendMessageW(list, CB_SETCURSEL, WPARAM(index), 0);
    ::SetDlgItemTextW(window, IDC_FOLDER, args[4]);
    ::CheckDlgButton(window, IDC_THOROUGH, BST_CHECKED);
    ::EnableWindow(::GetDlgItem(window, IDC_KEEP_PARTIAL), TRUE);
    shot(L"main", true);
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
    for (int k = 0; k < 3000 && !main.ended(); ++k)
        pump(20);
    ::CoUninitialize();
    return 0;
}
