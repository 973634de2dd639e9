/*
 * Runs one scan for the desktop program. start() creates the modeless dialog, a one-second timer
 * and a worker thread whose entry calls run(), which offers to resume, detects and builds the
 * volume, asks about warnings and then hands this object to the scan job as its front end. The job
 * calls the front-end methods on the worker; they update controls and feed the progress meter
 * under meterLock, which the UI timer also reads. Cancel on the UI thread reaches the worker only
 * through the atomic stop value, and the worker sets done once run returns or throws. The
 * destructor requests Abandon and pumps messages until the worker exits, so that the worker's
 * window calls can still be answered.
 */
#include "winapp/CWinScanDialog.h"

#include "output/CResumeFile.h"
#include "platform/CDevice.h"
#include "platform/COutputFolder.h"
#include "scan/CScanJob.h"
#include "scan/CScanner.h"
#include "volume/COpenFailureText.h"
#include "volume/CVolumeAccess.h"
#include "volume/CVolumeOpener.h"
#include "winapp/CWinPrompts.h"
#include "winapp/CWinTexts.h"
#include "winapp/resource.h"

#include <chrono>
#include <commctrl.h>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

// The largest position handed to the progress bar, the top of the signed 32-bit range;
// setProgressRange divides positions so they stay within it.
constexpr uint64_t kProgressMaximum = 0x7FFFFFFF;
// Keeps the elapsed time going while the sweep waits on a slow read.
constexpr UINT_PTR kDetailsTimer = 1;
// Period of the UI-thread timer that refreshes the details label.
constexpr UINT kDetailsTimerMilliseconds = 1000;
// The worker shows a new reading at most this often.
constexpr auto kDetailsInterval = std::chrono::milliseconds(250);

} // namespace

// Only stores the owner and the request; no window or thread exists until start().
CWinScanDialog::CWinScanDialog(HWND mainDialog, tagWinScanRequest request)
    : mainDialog(mainDialog), request(std::move(request)) {}

CWinScanDialog::~CWinScanDialog() {
    // Abandon is stored first so that fail shows no message box and the worker stops at its next
    // stop check instead of going on.
    stop.store(int(StopRequest::Abandon));
    // worker is null when start was never called or CreateThread failed.
    if (worker) {
        // The worker's window calls are answered while it is waited for.
        while (::MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT) ==
               WAIT_OBJECT_0 + 1) {
            // Each wake-up for input drains the whole queue before waiting again; the loop ends
            // when the wait reports the thread handle signalled, or on any other result.
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
        ::CloseHandle(worker);
    }
    // Destroyed only after the worker is gone, since the worker writes to this window's controls.
    if (dialog)
        ::DestroyWindow(dialog);
}

// Passes this as the init parameter so dialogProc can find the object from WM_INITDIALOG onward.
bool CWinScanDialog::start() {
    dialog = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SCAN),
                                  mainDialog, dialogProc, reinterpret_cast<LPARAM>(this));
    if (!dialog)
        return false;
    // The resource texts are replaced with English ones when that language is chosen.
    if (CWinTexts::english()) {
        ::SetWindowTextW(dialog, L"Preparing, please wait....");
        ::SetDlgItemTextW(dialog, IDC_CANCEL_SCAN, L"Cancel");
        ::SetDlgItemTextW(dialog, IDC_FOUND, L"0 files found");
        ::SetDlgItemTextW(dialog, IDC_PROGRESS_BOX, L"Progress");
    }
    // Above every window that is not topmost, as the scan goes on.
    ::SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::ShowWindow(dialog, SW_SHOW);
    ::SetTimer(dialog, kDetailsTimer, kDetailsTimerMilliseconds, nullptr);
    // The worker starts at once and reads dialog and request, so both must be set before this
    // call.
    worker = ::CreateThread(nullptr, 0, workerEntry, this, 0, nullptr);
    // Without a worker, done is set so that Cancel returns straight to the main dialog; start
    // still reports true because the window exists.
    if (!worker)
        done.store(true);
    return true;
}

INT_PTR CALLBACK CWinScanDialog::dialogProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    // The object pointer arrives as l and is kept in DWLP_USER; messages that come before it find
    // no object and go unhandled.
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(window, DWLP_USER, l);
        return TRUE;
    }
    auto* self = reinterpret_cast<CWinScanDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    // Timer ticks are unforced, so they show nothing when the worker showed a reading within the
    // last 250 ms.
    if (self && message == WM_TIMER && w == kDetailsTimer) {
        self->showDetails(false);
        return TRUE;
    }
    if (!self || message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(w)) {
    case IDC_CANCEL_SCAN:
        self->onCancel();
        return TRUE;
    case IDCANCEL: // Escape hides the dialog; the sweep goes on
        ::ShowWindow(window, SW_HIDE);
        return TRUE;
    default:
        return FALSE;
    }
}

// Cancel abandons at once when the worker has ended, when nothing is found yet, or when
// stop-and-save was already chosen; otherwise the person picks stop-and-save, discard (asked a
// second time) or go on.
void CWinScanDialog::onCancel() {
    if (done.load()) { // a scan that could not start: back to the main dialog
        abandon();
        return;
    }
    // A second Cancel after stop-and-save abandons without asking again.
    if (found.load() == 0 || stop.load() == int(StopRequest::StopAndWrite)) {
        abandon();
        return;
    }
    // Stopping keeps every photo found; throwing the rest away is asked
    // once more, so that no answer loses photos by accident.
    tagWinPrompts& prompts = CWinPrompts::current();
    const int answer = prompts.ask(
        dialog,
        CWinTexts::pick(
            L"停止扫描并保存已经找到的照片吗?\n\n是:停止并保存\n否:放弃扫描\n取消:继续扫描",
            L"Stop the scan and save the photos found so far?\n\nYes: stop and save\n"
            L"No: discard the scan\nCancel: go on scanning"),
        CWinTexts::pick(L"提示", L"Vallora"), MB_YESNOCANCEL | MB_ICONQUESTION);
    // The worker learns of this through stopRequest; the scan dialog stays shown.
    if (answer == IDYES) {
        stop.store(int(StopRequest::StopAndWrite));
    } else if (answer == IDNO &&
               prompts.ask(dialog,
                           CWinTexts::pick(L"放弃扫描吗?已经写入的照片会保留,其余的不再保存。",
                                           L"Discard the scan? Photos already written stay; "
                                           L"no more are saved."),
                           CWinTexts::pick(L"提示", L"Vallora"),
                           MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) {
        // Reached only when the second question is answered Yes; No there, or Cancel on the first
        // question, leaves the scan running.
        abandon();
    }
}

// Sets the stop value and swaps the windows back without waiting; the worker runs on until it next
// reads the stop value.
void CWinScanDialog::abandon() {
    stop.store(int(StopRequest::Abandon));
    ::ShowWindow(mainDialog, SW_SHOWNORMAL);
    ::ShowWindow(dialog, SW_HIDE);
}

// Only std::exception is caught and reported through fail; done is set afterwards either way.
DWORD WINAPI CWinScanDialog::workerEntry(void* self) {
    auto* scan = static_cast<CWinScanDialog*>(self);
    try {
        scan->run();
    } catch (const std::exception& failure) {
        scan->fail(CWinTexts::pick(L"扫描意外结束。", L"The scan ended unexpectedly."),
                   failure.what());
    }
    scan->done.store(true);
    return 0;
}

// The detail always goes to stderr; the message box and the return to the main dialog happen only
// if the scan was not already abandoned.
void CWinScanDialog::fail(const std::wstring& lead, const std::string& detail) {
    std::fprintf(stderr, "vallora: %s\n", detail.c_str());
    if (stop.load() == int(StopRequest::Abandon))
        return;
    CWinPrompts::current().ask(dialog, lead + L"\n\n" + CWinTexts::widen(detail),
                               CWinTexts::pick(L"提示", L"Vallora"), MB_OK | MB_ICONERROR);
    abandon();
}

void CWinScanDialog::run() {
    CScanJob job;
    // The opener given to the job just returns the device already held in the request.
    job.open([this] { return request.device; });
    const int folderFd = request.folder->descriptor();
    // An interrupted sweep of this source in the folder may be taken up
    // (not by the thorough mode, which keeps no resume file).
    std::optional<tagResumeState> resume;
    // Resume is offered only when the resume file belongs to this source; any other verdict starts
    // a fresh sweep.
    if (!request.thorough) {
        const CResumeFile::tagCheck check = job.inspectResume(folderFd);
        if (check.verdict == CResumeFile::Verdict::ThisSource) {
            // The question is formatted into a fixed buffer of 256 wide characters, with the swept
            // share taken from the saved state.
            wchar_t text[256];
            std::swprintf(
                text, 256,
                CWinTexts::pick(L"这个文件夹里有这个盘上次没有扫描完的记录(已扫描%.2f%%)。\n"
                                L"从上次停下的地方继续扫描吗?",
                                L"This folder holds a scan of this drive that did not "
                                L"finish (%.2f%% swept).\nGo on from where it stopped?"),
                CResumeFile::sweptPercent(check.state));
            if (CWinPrompts::current().ask(dialog, text, CWinTexts::pick(L"提示", L"Vallora"),
                                           MB_YESNO | MB_ICONQUESTION) == IDYES)
                resume = check.state;
        }
    }
    // Cancel may have abandoned while the resume question was open; this stops the worker before
    // detection and building begin.
    if (stop.load() == int(StopRequest::Abandon))
        return;

    job.detect();
    ::SetWindowTextW(dialog,
                     CWinTexts::pick(L"正在初始化,请等待......", L"Preparing, please wait......"));
    // A resumed sweep reuses the file system recorded with it; a fresh one lets the opener choose.
    const CVolumeOpener::Choice choice =
        resume ? resume->fileSystemChoice : CVolumeOpener::Choice::Auto;
    // On failure the explanation is built from the source, the detected kind and the job's reason.
    if (!job.build(job.resolve(choice))) {
        fail(CWinTexts::pick(L"无法按这个盘的文件系统读取它。",
                             L"The drive cannot be read by its file system."),
             COpenFailureText::cannotRead(request.source, job.kind(), job.reason()));
        return;
    }
    const std::wstring name = CWinTexts::widen(request.source);
    ::SetWindowTextW(dialog, (CWinTexts::pick(L"正在搜索", L"Searching ") + name +
                              CWinTexts::pick(L"盘文件", L""))
                                 .c_str());
    // The saved state must fit the volume just built, otherwise the scan ends rather than starting
    // over.
    if (resume && !job.fits(*resume)) {
        fail(CWinTexts::pick(L"无法继续上次的扫描。", L"The earlier scan cannot be taken up."),
             job.reason());
        return;
    }

    // What the person should know before the sweep (an ext journal not
    // replayed, a FAT sized for smaller clusters...): asked to go on.
    const std::vector<tagSweepWarning> warnings = job.warnings();
    // All warnings go into one Yes/No question; any answer but Yes abandons before the sweep.
    if (!warnings.empty()) {
        std::wstring text = CWinTexts::pick(L"扫描前请注意:\n", L"Before the sweep:\n");
        for (const tagSweepWarning& warning : warnings)
            text += L"\n" + CWinTexts::widen(warning.text);
        text += CWinTexts::pick(L"\n\n继续扫描吗?", L"\n\nGo on with the sweep?");
        if (CWinPrompts::current().ask(dialog, text, CWinTexts::pick(L"提示", L"Vallora"),
                                       MB_YESNO | MB_ICONWARNING) != IDYES) {
            abandon();
            return;
        }
    }

    // For a fresh scan report and photo dates are on; on resume they follow the saved state. The
    // resume pointer refers to the local optional, which outlives job.run.
    tagScanJobOptions options;
    options.program = "vallora";
    options.sourcePath = request.source;
    options.recordedFileSystem = choice;
    options.folderFd = folderFd;
    options.thorough = request.thorough;
    options.keepPartial = request.keepPartial;
    options.report = !resume || resume->report;
    options.photoDates = !resume || resume->photoDates;
    options.resume = resume ? &*resume : nullptr;
    job.prepare(options);
    // Runs the whole scan on this thread; the front-end methods below are called from inside it.
    job.run(this);
}

void CWinScanDialog::showLabelText(int controlId, const std::string& text) {
    ::SetDlgItemTextW(dialog, controlId, CWinTexts::label(text).c_str());
}

// Picks a divisor so the range fits the bar: a maximum of 5,000,000,000 gives 5000000000 /
// 2147483647 + 1 = 3 and a range of 1,666,666,666, while any maximum below 2147483647 gives 1.
void CWinScanDialog::setProgressRange(uint64_t maximum) {
    progressScale = maximum / kProgressMaximum + 1;
    ::SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, LPARAM(maximum / progressScale));
}

// The bar gets the scaled position at any time, but the meter gets bytes (position times
// clusterBytes) only between sweepStarted and writingStarted.
void CWinScanDialog::setProgressPos(uint64_t position) {
    ::SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, WPARAM(position / progressScale), 0);
    bool reachedEnd = false;
    {
        std::lock_guard<std::mutex> guard(meterLock);
        if (!sweeping)
            return;
        meter.update(position * clusterBytes);
        const CProgressMeter::tagReading reading = meter.reading();
        // Reaching the total forces a refresh so the final reading is not dropped by the 250 ms
        // limit.
        reachedEnd = reading.doneBytes >= reading.totalBytes;
    }
    showDetails(reachedEnd);
}

// Moves the meter to the resumed position, in bytes, and shows that reading at once.
void CWinScanDialog::setProgressStart(uint64_t position) {
    ::SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, WPARAM(position / progressScale), 0);
    {
        std::lock_guard<std::mutex> guard(meterLock);
        if (!sweeping)
            return;
        meter.resumeAt(position * clusterBytes);
    }
    showDetails(true);
}

// The meter's total is cluster count times cluster size; clusterBytes is kept to convert later
// positions into bytes.
void CWinScanDialog::sweepStarted(const tagSweep& sweep) {
    {
        std::lock_guard<std::mutex> guard(meterLock);
        clusterBytes = sweep.clusterBytes;
        meter.start(sweep.clusterCount * sweep.clusterBytes);
        sweeping = true;
    }
    showDetails(true);
}

// One forced reading is shown before sweeping is cleared; after that, progress calls and timer
// ticks leave the details label alone.
void CWinScanDialog::writingStarted() {
    showDetails(true); // the sweep's last reading stays shown
    std::lock_guard<std::mutex> guard(meterLock);
    sweeping = false;
}

// Takes a reading under the lock, returning early when no sweep runs or, unforced, within 250 ms
// of the last shown one; detailsShown is set inside the lock so the worker and the timer do not
// both show the same moment.
void CWinScanDialog::showDetails(bool force) {
    CProgressMeter::tagReading reading;
    {
        std::lock_guard<std::mutex> guard(meterLock);
        const auto now = CProgressMeter::Clock::now();
        if (!sweeping || (!force && now - detailsShown < kDetailsInterval))
            return;
        detailsShown = now;
        reading = meter.reading(now);
    }
    // The window call is made without the lock: the UI thread may be
    // waiting for it in its timer.
    const std::wstring done = CWinTexts::widen(CProgressMeter::gigabytesText(reading.doneBytes));
    const std::wstring total = CWinTexts::widen(CProgressMeter::gigabytesText(reading.totalBytes));
    const std::wstring pace =
        CWinTexts::widen(CProgressMeter::megabytesPerSecondText(reading.bytesPerSecond));
    const std::wstring elapsed =
        CWinTexts::widen(CProgressMeter::durationText(reading.elapsedSeconds));
    // The time left reads --:-- until the meter can estimate it.
    const std::wstring left =
        reading.secondsLeftKnown
            ? CWinTexts::widen(CProgressMeter::durationText(reading.secondsLeft))
            : L"--:--";
    const std::wstring text = CWinTexts::english()
                                  ? done + L" GB of " + total + L" GB swept    " + pace +
                                        L" MB/s    elapsed " + elapsed + L"    left " + left
                                  : L"已扫描 " + done + L" GB / 共 " + total + L" GB    " + pace +
                                        L" MB/s    已用时 " + elapsed + L"    剩余 " + left;
    ::SetDlgItemTextW(dialog, IDC_DETAILS, text.c_str());
}

// Kept for showSummary, which builds the English summary from these numbers.
void CWinScanDialog::scanFinished(const tagResult& scanResult) {
    result = scanResult;
    finished = true;
}

// The engine's text is shown as given, except in English once a result is stored, when a line with
// the seconds, saved and found counts replaces it.
void CWinScanDialog::showSummary(const std::string& text, const std::string& caption) {
    std::wstring shown = CWinTexts::widen(text);
    if (CWinTexts::english() && finished) {
        wchar_t line[256];
        std::swprintf(line, 256,
                      result.complete ? L"Scan complete: %u s, %u of %u photos saved."
                                      : L"Scan not complete: %u s, %u of %u photos saved.",
                      result.seconds, result.saved, result.found);
        shown = line;
    }
    CWinPrompts::current().ask(dialog, shown, CWinTexts::widen(caption), MB_OK);
}

void CWinScanDialog::showMainDialog() {
    ::ShowWindow(mainDialog, SW_SHOWNORMAL);
}

// Goes through the replaceable prompts, so tests see the folder instead of the shell opening it.
void CWinScanDialog::openOutputFolder() {
    CWinPrompts::current().openFolder(CWinTexts::widen(request.folderPath));
}

// Only hides; the window is destroyed with this object.
void CWinScanDialog::closeScanDialog() {
    ::ShowWindow(dialog, SW_HIDE);
}

void CWinScanDialog::endProgram() {
    // The main dialog ends once the worker is done; the program with it.
    ::PostMessageW(mainDialog, WM_COMMAND, IDCANCEL, 0);
}
