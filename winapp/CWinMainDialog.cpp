/*
 * Runs the main window of the Windows front end, a dialog for choosing a drive or a disk image,
 * choosing an output folder and starting a scan. dialogProc stores the object pointer at
 * WM_INITDIALOG and routes later messages to its handlers. onStart checks the source and the
 * folder through checkFolder, hides this dialog and hands the opened device and folder to a
 * CWinScanDialog. The same object serves a modal run or a modeless create, and modal decides how
 * end and the destructor close the window.
 */
#include "winapp/CWinMainDialog.h"

#include "platform/COutputFolder.h"
#include "volume/COpenFailureText.h"
#include "volume/CVolumeAccess.h"
#include "volume/CVolumeOpenError.h"
#include "winapp/CWinPrompts.h"
#include "winapp/CWinScanDialog.h"
#include "winapp/CWinTexts.h"
#include "winapp/resource.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <vector>

namespace {

// The status bar's parts end at these x positions; the last fills the rest.
constexpr int kStatusParts[] = {60, 250, 560, -1};

// What the pane shows: a short local text, no page from elsewhere.
constexpr const wchar_t* kPaneChinese =
    L"Vallora 从存储卡、硬盘分区或磁盘映像文件中找回删除的 JPEG 照片。扫描只读取所选的盘,"
    L"从不写入它;请把恢复的照片保存到另一个盘上。";
constexpr const wchar_t* kPaneEnglish =
    L"Vallora recovers deleted JPEG photos from a memory card, a disk partition or a disk "
    L"image file. The drive is only read, never written: save the photos on another drive.";

// The result of checkFolder: device and folder are both set once the source has been opened and
// examined, even when the folder is refused. reason alone says whether the scan may start.
struct tagCheckedFolder {
    std::shared_ptr<CDevice> device;
    std::shared_ptr<COutputFolder> folder;
    std::string reason; // why the scan cannot start; "" when it can
};

// The engine's rule for a source and an output folder: the source must
// open, and the folder must exist and lie on none of its disks.
tagCheckedFolder checkFolder(const std::string& source, const std::string& folder) {
    tagCheckedFolder checked;
    std::shared_ptr<CFileDevice> opened;
    try {
        // The source is opened as an access would open it, with imageSectorSize 0; a failure
        // leaves folder and device empty and puts the open failure line in reason.
        opened = CVolumeAccess::openVolumeDevice(source, 0);
    } catch (const CVolumeOpenError& failure) {
        checked.reason = COpenFailureText::cannotOpen(failure.reason());
        return checked;
    }
    tagScannedSource scanned;
    // ofDevice describes the opened source for COutputFolder, which checks the folder against it.
    if (!tagScannedSource::ofDevice(*opened, scanned)) {
        checked.reason = "cannot examine the source " + source;
        return checked;
    }
    checked.folder = std::make_shared<COutputFolder>(folder, scanned);
    // A refused folder keeps checked.folder set, together with its reason.
    if (!checked.folder->usable(false))
        checked.reason = checked.folder->reason();
    checked.device = std::move(opened);
    return checked;
}

int CALLBACK browseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
    // BFFM_INITIALIZED arrives once the folder dialog is up. data is the wide path onBrowse passed
    // in lParam, and wParam TRUE selects it as a string.
    if (message == BFFM_INITIALIZED && data)
        ::SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

INT_PTR CALLBACK aboutProc(HWND window, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) {
        // For English only the title of the About box is replaced.
        if (CWinTexts::english())
            ::SetWindowTextW(window, L"About Vallora");
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        ::EndDialog(window, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

} // namespace

// The icon is loaded once and used for both the big and the small icon in onInit.
CWinMainDialog::CWinMainDialog()
    : icon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP))) {}

CWinMainDialog::~CWinMainDialog() {
    // The scan is destroyed first, before the dialog window it was created over.
    scan.reset();
    // Only the modeless window is destroyed here; a modal one is closed by DialogBoxParamW and
    // EndDialog.
    if (dialog && !modal)
        ::DestroyWindow(dialog);
}

void CWinMainDialog::run() {
    // modal is set before the dialog exists, so end, called from inside the dialog loop, picks
    // EndDialog.
    modal = true;
    ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr, dialogProc,
                      reinterpret_cast<LPARAM>(this));
}

HWND CWinMainDialog::create() {
    modal = false;
    return ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                dialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CWinMainDialog::dialogProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(window, DWLP_USER, l);
        auto* self = reinterpret_cast<CWinMainDialog*>(l);
        self->dialog = window;
        self->onInit();
        return TRUE;
    }
    auto* self = reinterpret_cast<CWinMainDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (!self)
        return FALSE;
    switch (message) {
    case WM_SYSCOMMAND:
        // The low four bits of a system command are used by the system, so they are masked off
        // before comparing.
        if ((w & 0xFFF0) == IDM_ABOUTBOX) {
            ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), window,
                              aboutProc, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        self->end();
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(w)) {
        case IDC_DRIVE:
            // The drive list is rebuilt each time it drops down, so drives plugged in since then
            // show up; a selection change may open the image chooser.
            if (HIWORD(w) == CBN_DROPDOWN)
                self->fillDriveList();
            else if (HIWORD(w) == CBN_SELCHANGE)
                self->onSourceChosen();
            return TRUE;
        case IDC_BROWSE:
            self->onBrowse();
            return TRUE;
        case IDC_OPEN_FOLDER:
            self->onOpenFolder();
            return TRUE;
        case IDC_START:
            self->onStart();
            return TRUE;
        // Keep incomplete files can be changed only while Thorough scan is ticked.
        case IDC_THOROUGH:
            ::EnableWindow(::GetDlgItem(window, IDC_KEEP_PARTIAL),
                           ::IsDlgButtonChecked(window, IDC_THOROUGH) == BST_CHECKED);
            return TRUE;
        // OK, Cancel and closing the window all end the dialog the same way.
        case IDOK:
        case IDCANCEL:
            self->end();
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

void CWinMainDialog::onInit() {
    if (HMENU menu = ::GetSystemMenu(dialog, FALSE)) {
        // The About entry is added only when the string resource loads; the English text replaces
        // it but still needs the resource to be present.
        wchar_t about[64] = {};
        ::LoadStringW(::GetModuleHandleW(nullptr), IDS_ABOUTBOX, about, 64);
        if (about[0]) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX,
                          CWinTexts::english() ? L"&About Vallora..." : about);
        }
    }
    ::SendMessageW(dialog, WM_SETICON, ICON_BIG, LPARAM(icon));
    ::SendMessageW(dialog, WM_SETICON, ICON_SMALL, LPARAM(icon));
    if (CWinTexts::english()) {
        const struct {
            int id;
            const wchar_t* text;
        } texts[] = {
            {IDC_DRIVE_LABEL, L"Drive:"},
            {IDC_BROWSE, L"Browse..."},
            {IDC_OPEN_FOLDER, L"Open folder"},
            {IDC_STEPS,
             L" 1. Drive   2. Where to save   3. Start   4. Photos are saved   5. Open the folder"},
            {IDC_START, L"Start"},
            {IDC_STEPS_BOX, L"Steps:"},
            {IDC_FOLDER_LABEL, L"Save to:"},
            {IDC_THOROUGH, L"Thorough scan"},
            {IDC_KEEP_PARTIAL, L"Keep incomplete files"},
        };
        for (const auto& t : texts)
            ::SetDlgItemTextW(dialog, t.id, t.text);
        ::SetWindowTextW(dialog, L"Vallora photo recovery v2.1");
    }
    ::SetDlgItemTextW(dialog, IDC_PANE, CWinTexts::pick(kPaneChinese, kPaneEnglish));
    statusBar =
        ::CreateStatusWindowW(WS_CHILD | WS_VISIBLE | WS_BORDER, L"      ", dialog, IDC_STATUS);
    // Part 0, up to x 60, is left blank, and parts 1 to 3 hold fixed texts.
    if (statusBar) {
        ::SendMessageW(statusBar, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(kStatusParts));
        ::SendMessageW(
            statusBar, SB_SETTEXTW, 1,
            LPARAM(CWinTexts::pick(L"只读扫描,不写入源盘", L"Reads only, never writes")));
        ::SendMessageW(statusBar, SB_SETTEXTW, 2, LPARAM(L"Vallora"));
        ::SendMessageW(statusBar, SB_SETTEXTW, 3, LPARAM(L"v2.1"));
    }
    fillDriveList();
    // 32768 wide characters covers the longest extended path. A length equal to the buffer size
    // means the path was cut, and outputFolder is then left unchanged.
    std::vector<wchar_t> path(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length > 0 && length < path.size()) {
        ::PathRemoveFileSpecW(path.data());
        outputFolder = path.data();
    }
    ::SetDlgItemTextW(dialog, IDC_FOLDER, outputFolder.c_str());
}

void CWinMainDialog::fillDriveList() {
    const HWND list = ::GetDlgItem(dialog, IDC_DRIVE);
    ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
    // Bit k of the mask is drive letter A + k. Only fixed and removable drives are listed, so
    // network, optical and RAM drives never appear.
    const DWORD drives = ::GetLogicalDrives();
    for (int k = 0; k < 26; ++k) {
        if (!(drives & (1u << k)))
            continue;
        const wchar_t root[] = {wchar_t(L'A' + k), L':', L'\\', 0};
        const UINT type = ::GetDriveTypeW(root);
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE)
            continue;
        // The entry holds no backslash, and selectedSource returns this text as the source, for
        // example "D:".
        const wchar_t entry[] = {wchar_t(L'A' + k), L':', 0};
        ::SendMessageW(list, CB_INSERTSTRING, WPARAM(-1), LPARAM(entry));
    }
    // driveCount is taken before the image entries are added, so it is also the index of the first
    // of them.
    const LRESULT driveCount = ::SendMessageW(list, CB_GETCOUNT, 0, 0);
    // An image file chosen before, then the entry that chooses one.
    if (!chosenImage.empty()) {
        const std::wstring entry = CWinTexts::pick(L"映像文件 ", L"Image file ") + chosenImage;
        const LRESULT index =
            ::SendMessageW(list, CB_INSERTSTRING, WPARAM(-1), LPARAM(entry.c_str()));
        ::SendMessageW(list, CB_SETITEMDATA, WPARAM(index), LPARAM(kImageEntry));
    }
    const LRESULT choose = ::SendMessageW(
        list, CB_INSERTSTRING, WPARAM(-1),
        LPARAM(CWinTexts::pick(L"选择磁盘映像文件...", L"Choose a disk image file...")));
    ::SendMessageW(list, CB_SETITEMDATA, WPARAM(choose), LPARAM(kChooseImageEntry));
    ::SendMessageW(list, CB_SETDROPPEDWIDTH, WPARAM(320), 0);
    // A chosen image is selected, at index driveCount; otherwise the first drive is, and with
    // neither, -1 clears the selection. Example: drives C: and D: with an image chosen give C: at
    // 0, D: at 1, the image at 2, the chooser at 3, and selection 2.
    const LRESULT selected = !chosenImage.empty() ? driveCount : driveCount > 0 ? 0 : -1;
    ::SendMessageW(list, CB_SETCURSEL, WPARAM(selected), 0);
}

void CWinMainDialog::onSourceChosen() {
    const HWND list = ::GetDlgItem(dialog, IDC_DRIVE);
    const LRESULT index = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
    // Only the chooser entry opens the file dialog; any other selection is simply kept.
    if (index == CB_ERR ||
        ::SendMessageW(list, CB_GETITEMDATA, WPARAM(index), 0) != kChooseImageEntry)
        return;
    std::vector<wchar_t> path(32768, L'\0');
    OPENFILENAMEW choice = {};
    choice.lStructSize = sizeof(choice);
    choice.hwndOwner = dialog;
    // Each filter is a pair of display text and pattern, separated by \0; the literal's own
    // terminator supplies the closing double \0.
    choice.lpstrFilter = CWinTexts::pick(
        L"磁盘映像文件 (*.img;*.dd;*.raw;*.bin;*.iso)\0*.img;*.dd;*.raw;*.bin;*.iso\0"
        L"所有文件 (*.*)\0*.*\0",
        L"Disk image files (*.img;*.dd;*.raw;*.bin;*.iso)\0"
        L"*.img;*.dd;*.raw;*.bin;*.iso\0All files (*.*)\0*.*\0");
    choice.lpstrFile = path.data();
    choice.nMaxFile = DWORD(path.size());
    choice.lpstrTitle = CWinTexts::pick(L"选择磁盘映像文件", L"Choose a disk image file");
    // OFN_NOCHANGEDIR keeps the dialog from changing the process's current directory.
    choice.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (::GetOpenFileNameW(&choice))
        chosenImage = path.data();
    // Chosen: the image is the source; cancelled: the list as it was.
    fillDriveList();
}

std::string CWinMainDialog::selectedSource() const {
    const HWND list = ::GetDlgItem(dialog, IDC_DRIVE);
    const LRESULT index = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return std::string();
    // Item data tells the entries apart: the image entry gives chosenImage, the chooser gives no
    // source, and a drive gives its own text.
    const LRESULT kind = ::SendMessageW(list, CB_GETITEMDATA, WPARAM(index), 0);
    if (kind == kImageEntry)
        return CWinTexts::narrow(chosenImage);
    if (kind == kChooseImageEntry)
        return std::string();
    const LRESULT length = ::SendMessageW(list, CB_GETLBTEXTLEN, WPARAM(index), 0);
    if (length == CB_ERR)
        return std::string();
    // One extra character holds the terminator that CB_GETLBTEXT writes, and the string is then
    // cut back to the length.
    std::wstring text(size_t(length) + 1, L'\0');
    ::SendMessageW(list, CB_GETLBTEXT, WPARAM(index), LPARAM(text.data()));
    text.resize(size_t(length));
    return CWinTexts::narrow(text);
}

std::wstring CWinMainDialog::folderText() const {
    const HWND edit = ::GetDlgItem(dialog, IDC_FOLDER);
    std::wstring text(size_t(::GetWindowTextLengthW(edit)) + 1, L'\0');
    // The buffer is sized from GetWindowTextLengthW plus the terminator, then trimmed to the count
    // GetWindowTextW returns.
    text.resize(size_t(::GetWindowTextW(edit, text.data(), int(text.size()))));
    return text;
}

void CWinMainDialog::say(const std::wstring& text, UINT type) {
    CWinPrompts::current().ask(dialog, text, L"Vallora", type);
}

void CWinMainDialog::onBrowse() {
    std::vector<wchar_t> name(MAX_PATH);
    BROWSEINFOW info{};
    info.pszDisplayName = name.data();
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    // The callback preselects the current output folder; without one the dialog opens where it
    // defaults.
    if (!outputFolder.empty()) {
        info.lpfn = browseCallback;
        info.lParam = LPARAM(outputFolder.c_str());
    }
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    if (chosen) {
        std::vector<wchar_t> path(32768);
        if (::SHGetPathFromIDListEx(chosen, path.data(), DWORD(path.size()), GPFIDL_DEFAULT)) {
            const std::string source = selectedSource();
            // With no source selected the folder is taken unchecked; checkFolder runs only when
            // there is a source.
            const tagCheckedFolder checked =
                source.empty() ? tagCheckedFolder{}
                               : checkFolder(source, CWinTexts::narrow(path.data()));
            // Only a refusal of the folder itself blocks it. A source that cannot be opened leaves
            // folder unset, and the new folder is taken anyway.
            if (checked.folder && !checked.reason.empty()) {
                // Refused by the engine's rule: the last folder accepted stays.
                say(CWinTexts::pick(L"不能把恢复的文件保存到这里:",
                                    L"Photos cannot be saved here: ") +
                    CWinTexts::widen(checked.reason));
                ::CoTaskMemFree(chosen);
                return;
            }
            outputFolder = path.data();
        }
        ::CoTaskMemFree(chosen);
    }
    ::SetDlgItemTextW(dialog, IDC_FOLDER, outputFolder.c_str());
}

void CWinMainDialog::onOpenFolder() {
    CWinPrompts::current().openFolder(outputFolder);
}

void CWinMainDialog::onStart() {
    const std::string source = selectedSource();
    // The folder is read from the edit box, so a path typed there is checked and used, not only
    // one from Browse.
    const std::wstring folder = folderText();
    if (source.empty()) {
        say(CWinTexts::pick(L"请先选择要扫描的盘。", L"Choose the drive to scan first."));
        return;
    }
    // The scan that cannot start says why, and this dialog stays.
    tagCheckedFolder checked = checkFolder(source, CWinTexts::narrow(folder));
    if (!checked.reason.empty()) {
        // folder set means the source opened and the folder was refused; folder unset means the
        // source itself failed.
        say((checked.folder
                 ? CWinTexts::pick(L"不能把恢复的文件保存到这里:", L"Photos cannot be saved here: ")
                 : CWinTexts::pick(L"无法打开要扫描的盘:", L"The drive cannot be opened: ")) +
            CWinTexts::widen(checked.reason));
        return;
    }
    // outputFolder follows the edit box only once the folder has passed the check.
    outputFolder = folder;
    ::ShowWindow(dialog, SW_HIDE);
    scan.reset(); // an abandoned scan's worker is waited for here
    tagWinScanRequest request;
    request.source = source;
    // The device and folder opened for the check go into the request, so the scan starts from the
    // same opened source.
    request.device = std::move(checked.device);
    request.folder = std::move(checked.folder);
    request.folderPath = CWinTexts::narrow(folder);
    request.thorough = ::IsDlgButtonChecked(dialog, IDC_THOROUGH) == BST_CHECKED;
    request.keepPartial = ::IsDlgButtonChecked(dialog, IDC_KEEP_PARTIAL) == BST_CHECKED;
    scan = std::make_unique<CWinScanDialog>(dialog, std::move(request));
    // When start returns false no scan is kept, and this dialog comes back so another source or
    // folder can be picked.
    if (!scan->start()) {
        scan.reset();
        ::ShowWindow(dialog, SW_SHOWNORMAL);
    }
}

void CWinMainDialog::end() {
    // Resetting scan waits for any scan before the window closes; hasEnded is the only sign of
    // ending for a modeless dialog, which is only hidden.
    scan.reset();
    hasEnded = true;
    if (modal)
        ::EndDialog(dialog, IDCANCEL);
    else
        ::ShowWindow(dialog, SW_HIDE);
}
