#pragma once

#include <windows.h>
// winbase.h defines Yield as a macro; the batch run's host has a method of that name.
#undef Yield

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/batch_run.h"
#include "ui/run_control.h"
#include "ui/window_texts.h"

namespace corvane::ui::win32 {

class TLogo;
struct DesignedPlace;

// The program's one window on Windows, built from the system's own controls.
// It lets the user pick an operation, an input path with a file-name pattern
// and an output folder, and runs the batch from a one-shot timer so that the
// click handler returns first; start, stop and close follow the shared run
// control (ui/run_control.h), which the Linux window drives too. The window is the batch run's host: the run
// reads the fields through it, reports progress to it and pumps its messages
// between files and between the pieces of a large file.
class TfrmMain : private engine::BatchHost, private RunControlWindow {
public:
    explicit TfrmMain(HINSTANCE instance);
    ~TfrmMain() override;
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    // Creates the window centred on the primary monitor and shows it.
    void Show(int showCommand);
    HWND Handle() const { return frmMain_; }
    // Hands a message to the window's keyboard handling (Tab, Alt+letter);
    // true when it was used.
    bool PreTranslate(MSG& message);

    static constexpr int kClientWidth = ui::kClientWidth;
    static constexpr int kClientHeight = ui::kClientHeight;
    static constexpr ULONGLONG kProgressRepaintMs = kProgressRepaintInterval.count();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    void ShowCodePageInTooltips(unsigned codePage);
    void ApplyDpi(UINT dpi);
    void Place(const DesignedPlace& place);
    void OnCommand(WORD id, WORD code);
    void OnClose();

    void btnStartClick();
    void timerProcessTimer();
    void btnCloseClick();
    void Image1Click();
    void BrowseFolder(HWND edit);

    static LRESULT CALLBACK StartButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR subclassId, DWORD_PTR data);

    void ProcessFiles();
    void ShowProgress(const std::wstring& text, bool now);

    // engine::BatchHost: the points at which the batch run reaches the window.
    void ClearAbort() override;
    std::string OutputText() override;
    std::string InputText() override;
    bool AbortRequested() override;
    std::optional<engine::Operation> SelectedOperation() override;
    void FileConverted(std::int32_t convertedCount) override;
    void Yield() override;
    void YieldWithinFile() override;
    void Finished(std::int32_t convertedCount) override;
    void PumpMessages();

    // RunControlWindow: what the run control does to the window.
    void SetStartCaption(std::string_view caption) override;
    void SetStartTag(int tag) override;
    void EnableClose(bool enabled) override;
    void ClearProgress() override;
    void ArmTimer(std::chrono::milliseconds delay) override;
    void DisarmTimer() override;
    void RunBatch() override;
    void CloseWindow() override;

    HINSTANCE instance_;
    HWND frmMain_ = nullptr;
    HFONT font_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    RunControl runControl_{*this};
    int startTag_ = 0;  // the Tag of btnStart: 0 no run, 1 a run armed or in progress
    // A press of btnStart (mouse or space bar) whose click is still to come.
    std::optional<ActivationTicket> startPress_;
    std::wstring shownProgress_;
    std::wstring pendingProgress_;
    ULONGLONG lastProgressPaint_ = 0;
    std::unique_ptr<TLogo> logo_;

    HWND Label3 = nullptr;
    HWND rbDecode = nullptr;
    HWND rbEncode = nullptr;
    HWND rbUnicode2Ansi = nullptr;
    HWND Image1 = nullptr;
    HWND Label1 = nullptr;
    HWND edtInput = nullptr;
    HWND btnInputBrowse = nullptr;
    HWND Label2 = nullptr;
    HWND edtOutput = nullptr;
    HWND btnOutputBrowse = nullptr;
    HWND btnStart = nullptr;
    HWND lblProgress = nullptr;
    HWND Bevel1 = nullptr;
    HWND btnClose = nullptr;
    HWND tooltips_ = nullptr;
};

// The text of an edit control or label.
std::wstring WindowText(HWND window);

}  // namespace corvane::ui::win32
