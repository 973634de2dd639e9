#pragma once

#include <memory>
#include <string>
#include <windows.h>

class CWinScanDialog;

// The main dialog: the drive list (fixed and removable drives by letter),
// the output folder with Browse and Open, the thorough-mode check boxes,
// Start, a short local text in the pane, the status bar and the About box
// from the system menu. Start checks the output folder by the engine's
// rule before the scan dialog takes over.
class CWinMainDialog {
public:
    CWinMainDialog();
    ~CWinMainDialog();
    CWinMainDialog(const CWinMainDialog&) = delete;
    CWinMainDialog& operator=(const CWinMainDialog&) = delete;

    // Runs the dialog modally; returns when it ends.
    void run();
    // Creates it modeless (the tests pump its messages); ended() tells when
    // it was closed.
    HWND create();
    bool ended() const { return hasEnded; }
    HWND window() const { return dialog; }
    CWinScanDialog* scanDialog() const { return scan.get(); }

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM w, LPARAM l);
    void onInit();
    void fillDriveList();
    // The entry "choose a disk image file" asks for the file.
    void onSourceChosen();
    void onBrowse();
    void onOpenFolder();
    void onStart();
    void end();
    std::string selectedSource() const;
    std::wstring folderText() const;
    void say(const std::wstring& text, UINT type = MB_OK | MB_ICONWARNING);

    // What a drive list entry is (its item data); drive letters are 0.
    enum : LRESULT { kImageEntry = 1, kChooseImageEntry = 2 };

    HWND dialog = nullptr;
    HWND statusBar = nullptr;
    HICON icon = nullptr;
    bool modal = false;
    bool hasEnded = false;
    std::wstring outputFolder; // the folder last accepted
    std::wstring chosenImage;  // the image file chosen as the source
    std::unique_ptr<CWinScanDialog> scan;
};
