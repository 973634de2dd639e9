// The Windows desktop program's dialogs driven through their control ids
// and window messages, as a person would: the drive list, a scan that
// cannot start, a scan of an image file to its summary, and the Cancel
// question with each answer. Message boxes are answered by the test.
#include "CJpegMaker.h"
#include "CTempDir.h"
#include "winapp/CWinMainDialog.h"
#include "winapp/CWinPrompts.h"
#include "winapp/CWinScanDialog.h"
#include "winapp/CWinTexts.h"
#include "winapp/resource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <commctrl.h>
#include <deque>
#include <functional>
#include <mutex>
#include <windows.h>

namespace {

constexpr uint32_t kSector = 512;

std::wstring textOf(HWND window, int id) {
    wchar_t text[512] = {};
    ::GetDlgItemTextW(window, id, text, 512);
    return text;
}

// Answers the message boxes: questions from a script, the summary recorded
// and, when asked, held until the test lets it go.
class CScriptedPrompts {
public:
    CScriptedPrompts() {
        release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        tagWinPrompts& prompts = CWinPrompts::current();
        saved = prompts;
        prompts.ask = [this](HWND, const std::wstring& text, const std::wstring&, UINT type) {
            std::unique_lock<std::mutex> lock(guard);
            const UINT buttons = type & MB_TYPEMASK;
            if (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) {
                questions.push_back(text);
                if (answers.empty())
                    return IDCANCEL;
                const int answer = answers.front();
                answers.pop_front();
                return answer;
            }
            messages.push_back(text);
            if (holdMessages) {
                lock.unlock();
                ::WaitForSingleObject(release, 60000);
            }
            return IDOK;
        };
        prompts.openFolder = [this](const std::wstring& folder) {
            std::lock_guard<std::mutex> lock(guard);
            opened.push_back(folder);
        };
    }
    ~CScriptedPrompts() {
        ::SetEvent(release);
        CWinPrompts::current() = saved;
        ::CloseHandle(release);
    }
    size_t messageCount() {
        std::lock_guard<std::mutex> lock(guard);
        return messages.size();
    }

    std::mutex guard;
    std::deque<int> answers;
    std::vector<std::wstring> questions, messages, opened;
    bool holdMessages = false;
    HANDLE release = nullptr;

private:
    tagWinPrompts saved;
};

// Handles the window messages until done() holds (a minute at most, a
// bound for a test that went wrong, not a measure of speed).
bool pumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

void click(HWND window, int id) {
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   LPARAM(::GetDlgItem(window, id)));
}

// An image file of zeros with three photos, each at a sector start.
struct tagCard {
    CTempDir dir;
    std::string image = dir.file("card.img");
    std::vector<std::vector<unsigned char>> photos;
    explicit tagCard(size_t sectors = 4096) {
        std::vector<unsigned char> bytes(sectors * kSector);
        uint32_t seed = 3;
        for (uint32_t sector : {16u, 700u, 2500u}) {
            photos.push_back(CJpegMaker::make(CJpegMaker::Kind::Jfif, 160, 120, seed++));
            std::copy(photos.back().begin(), photos.back().end(), bytes.begin() + sector * kSector);
        }
        CTempDir::writeFile(image, bytes);
    }
};

// Chooses source in the drive list, as the scan's source, and folder as
// the output folder.
void choose(HWND main, const std::string& source, const std::string& folder) {
    const HWND list = ::GetDlgItem(main, IDC_DRIVE);
    const std::wstring wide = CWinTexts::widen(source);
    const LRESULT index = ::SendMessageW(list, CB_ADDSTRING, 0, LPARAM(wide.c_str()));
    ::SendMessageW(list, CB_SETCURSEL, WPARAM(index), 0);
    ::SetDlgItemTextW(main, IDC_FOLDER, CWinTexts::widen(folder).c_str());
}

class WinDialogs : public ::testing::Test {
protected:
    void SetUp() override { CWinTexts::setEnglish(false); }
    void TearDown() override { CWinTexts::setEnglish(false); }
};

} // namespace

TEST_F(WinDialogs, MainDialogListsDrivesByLetterAndStartsAtTheProgramsFolder) {
    for (const bool english : {false, true}) {
        CWinTexts::setEnglish(english);
        CWinMainDialog main;
        const HWND window = main.create();
        ASSERT_NE(window, nullptr);
        const HWND list = ::GetDlgItem(window, IDC_DRIVE);
        const LRESULT count = ::SendMessageW(list, CB_GETCOUNT, 0, 0);
        ASSERT_GT(count, 1);
        EXPECT_EQ(::SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
        // The drives, then the entry that chooses an image file.
        wchar_t lastEntry[64] = {};
        ::SendMessageW(list, CB_GETLBTEXT, WPARAM(count - 1), LPARAM(lastEntry));
        EXPECT_EQ(std::wstring(lastEntry),
                  english ? L"Choose a disk image file..." : L"选择磁盘映像文件...");
        for (LRESULT k = 0; k < count - 1; ++k) {
            wchar_t entry[8] = {};
            ::SendMessageW(list, CB_GETLBTEXT, WPARAM(k), LPARAM(entry));
            EXPECT_EQ(std::wstring(entry).size(), 2u);
            EXPECT_EQ(entry[1], L':');
            const wchar_t root[] = {entry[0], L':', L'\\', 0};
            const UINT type = ::GetDriveTypeW(root);
            EXPECT_TRUE(type == DRIVE_FIXED || type == DRIVE_REMOVABLE) << int(entry[0]);
        }
        wchar_t program[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, program, MAX_PATH);
        std::wstring folder = program;
        folder.resize(folder.rfind(L'\\'));
        EXPECT_EQ(textOf(window, IDC_FOLDER), folder);
        EXPECT_EQ(textOf(window, IDC_START), english ? L"Start" : L"开始扫描");
        EXPECT_EQ(textOf(window, IDC_BROWSE), english ? L"Browse..." : L"浏览...");
        // The About entry ends the system menu.
        const HMENU menu = ::GetSystemMenu(window, FALSE);
        const int last = ::GetMenuItemCount(menu) - 1;
        EXPECT_EQ(::GetMenuItemID(menu, last), UINT(IDM_ABOUTBOX));
    }
}

TEST_F(WinDialogs, ScanThatCannotStartSaysWhyAndTheMainDialogStays) {
    CScriptedPrompts prompts;
    tagCard card;
    const struct {
        const char* what;
        std::string source;
        std::string folder;
        const wchar_t* says;
    } cases[] = {
        {"a folder that does not exist", card.image, card.dir.file("missing"),
         L"不能把恢复的文件保存到这里"},
        {"a source that does not exist", card.dir.file("none.img"), card.dir.path(),
         L"无法打开要扫描的盘"},
    };
    for (const auto& c : cases) {
        CWinMainDialog main;
        const HWND window = main.create();
        choose(window, c.source, c.folder);
        click(window, IDC_START);
        ASSERT_EQ(prompts.messages.size(), size_t(&c - cases + 1)) << c.what;
        EXPECT_NE(prompts.messages.back().find(c.says), std::wstring::npos) << c.what;
        EXPECT_TRUE(::IsWindowVisible(window)) << c.what;
        EXPECT_EQ(main.scanDialog(), nullptr) << c.what;
    }
}

TEST_F(WinDialogs, ScanOfAnImageFileEndsWithItsSummaryAndThePhotosInTheFolder) {
    CScriptedPrompts prompts;
    prompts.holdMessages = true; // the progress is read while the summary shows
    tagCard card(40000);         // 20.48 MB: "0.02 GB"
    CTempDir out;
    CWinMainDialog main;
    const HWND window = main.create();
    choose(window, card.image, out.path());
    click(window, IDC_START);
    ASSERT_NE(main.scanDialog(), nullptr);
    EXPECT_FALSE(::IsWindowVisible(window));
    ASSERT_TRUE(pumpUntil([&] { return prompts.messageCount() == 1; }));
    // The sweep's last reading: all of the card swept, the pace and the
    // times (whatever they came to on this machine).
    const std::wstring details = textOf(main.scanDialog()->window(), IDC_DETAILS);
    EXPECT_EQ(details.rfind(L"已扫描 0.02 GB / 共 0.02 GB    ", 0), 0u)
        << CWinTexts::narrow(details);
    EXPECT_NE(details.find(L" MB/s    已用时 "), std::wstring::npos) << CWinTexts::narrow(details);
    EXPECT_NE(details.find(L"    剩余 "), std::wstring::npos) << CWinTexts::narrow(details);
    ::SetEvent(prompts.release);
    ASSERT_TRUE(pumpUntil([&] { return main.ended(); }));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_NE(prompts.messages[0].find(L"成功恢复3个文件"), std::wstring::npos);
    ASSERT_EQ(prompts.opened.size(), 1u);
    EXPECT_EQ(prompts.opened[0], CWinTexts::widen(out.path()));
    EXPECT_EQ(CTempDir::contentsOf(out.path()), [&] {
        auto sorted = card.photos;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }());
}

TEST_F(WinDialogs, CancelAsksOnceAPhotoIsFoundAndNoAnswerThrowsPhotosAwayByItself) {
    const struct {
        const char* what;
        std::deque<int> answers;
        int stop; // the stop request after Cancel
        bool mainShown;
    } cases[] = {
        {"stop and save", {IDYES}, 1, false},
        {"go on scanning", {IDCANCEL}, 0, false},
        {"discard, then not", {IDNO, IDNO}, 0, false},
        {"discard, confirmed", {IDNO, IDYES}, 2, true},
    };
    for (const auto& c : cases) {
        CScriptedPrompts prompts;
        prompts.holdMessages = true; // the worker waits in its summary
        prompts.answers = c.answers;
        tagCard card;
        CTempDir out;
        CWinMainDialog main;
        const HWND window = main.create();
        choose(window, card.image, out.path());
        click(window, IDC_START);
        ASSERT_NE(main.scanDialog(), nullptr) << c.what;
        ASSERT_TRUE(pumpUntil([&] { return prompts.messageCount() == 1; })) << c.what;
        click(main.scanDialog()->window(), IDC_CANCEL_SCAN);
        EXPECT_EQ(prompts.questions.size(), c.answers.size()) << c.what;
        EXPECT_EQ(main.scanDialog()->stopValue(), c.stop) << c.what;
        EXPECT_EQ(::IsWindowVisible(window) != FALSE, c.mainShown) << c.what;
        ::SetEvent(prompts.release);
        // The summary goes on to its end: the program ends.
        ASSERT_TRUE(pumpUntil([&] { return main.ended(); })) << c.what;
    }
}
