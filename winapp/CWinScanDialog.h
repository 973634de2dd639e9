#pragma once

#include "scan/CProgressMeter.h"
#include "scan/CScanFrontEnd.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <windows.h>

class CDevice;
class COutputFolder;

// What a scan is started with: the source as the person chose it, the
// opened source and the output folder the engine accepted for it.
struct tagWinScanRequest {
    std::string source; // "E:" or an image file's path (UTF-8)
    std::shared_ptr<CDevice> device;
    std::shared_ptr<COutputFolder> folder;
    std::string folderPath;
    bool thorough = false;
    bool keepPartial = false;
};

// The modeless scan dialog (its labels, progress bar and Cancel) and the
// scan worker thread it starts: the engine's front end. The engine calls
// the front-end operations on the worker; window calls from there are
// carried out by the UI thread, which never waits for the worker except
// while pumping its messages.
class CWinScanDialog : public CScanFrontEnd {
public:
    CWinScanDialog(HWND mainDialog, tagWinScanRequest request);
    // Abandons the scan and waits for its worker.
    ~CWinScanDialog() override;
    CWinScanDialog(const CWinScanDialog&) = delete;
    CWinScanDialog& operator=(const CWinScanDialog&) = delete;

    // Creates and shows the dialog and starts the worker; false when the
    // window cannot be made.
    bool start();
    HWND window() const { return dialog; }
    bool workerDone() const { return done.load(); }
    int stopValue() const { return stop.load(); }

    void showLabelText(int controlId, const std::string& text) override;
    void setProgressRange(uint64_t maximum) override;
    void setProgressPos(uint64_t position) override;
    void setProgressStart(uint64_t position) override;
    void sweepStarted(const tagSweep& sweep) override;
    void writingStarted() override;
    StopRequest stopRequest() override { return StopRequest(stop.load()); }
    void publishFoundCount(uint32_t count) override { found.store(count); }
    void scanFinished(const tagResult& result) override;
    void showSummary(const std::string& text, const std::string& caption) override;
    void showMainDialog() override;
    std::string outputFolder() override { return request.folderPath; }
    void openOutputFolder() override;
    void closeScanDialog() override;
    void endProgram() override;

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static DWORD WINAPI workerEntry(void* self);
    void onCancel();
    void abandon();
    void run();
    void fail(const std::wstring& lead, const std::string& detail);
    // Shows the meter's reading in the details label; by the worker at most
    // a few times a second (unless forced), by the UI thread's timer while
    // the sweep waits on a slow read.
    void showDetails(bool force);

    HWND mainDialog;
    HWND dialog = nullptr;
    HANDLE worker = nullptr;
    tagWinScanRequest request;
    std::atomic<int> stop{0};
    std::atomic<uint32_t> found{0};
    std::atomic<bool> done{false};
    uint64_t progressScale = 1; // the progress bar takes 32-bit positions
    tagResult result;
    bool finished = false;
    // The sweep's meter, fed by the worker and read by both threads.
    std::mutex meterLock;
    CProgressMeter meter;
    uint32_t clusterBytes = 0;
    bool sweeping = false;
    CProgressMeter::Clock::time_point detailsShown{};
};
