#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "engine/batch_run.h"
#include "ui/run_control.h"
#include "ui/window_texts.h"
#include "ui/uControls.h"

class QCloseEvent;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace corvane::ui {

class TDirectoryEdit;

// The program's one window. It lets the user pick an operation, an input
// path with a file-name pattern and an output folder, and runs the batch
// from a deferred timer so that the click handler returns first. The window
// itself is the batch run's host: the run reads the fields through it,
// reports progress to it and pumps its events between files and between the
// pieces of a large file. Start, stop and close follow the shared run
// control, which the window serves with its controls.
class TfrmMain : public QWidget, private engine::BatchHost, private RunControlWindow {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    static constexpr int kClientWidth = ui::kClientWidth;
    static constexpr int kClientHeight = ui::kClientHeight;
    static constexpr int kStartDelayMs = static_cast<int>(kStartDelay.count());
    static constexpr std::chrono::milliseconds kProgressRepaintInterval = ui::kProgressRepaintInterval;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void btnStartPress();
    void btnStartClick();
    void timerProcessTimer();
    void btnCloseClick();
    void Image1Click();

private:
    void CreateControls();
    void ShowCodePageInTooltips(unsigned codePage);
    void SetTabOrder();
    void ApplyWindowStyle();
    void CentreOnScreen();

    void ProcessFiles();

    // RunControlWindow: what the run control does to the controls.
    void SetStartCaption(std::string_view caption) override;
    void SetStartTag(int tag) override;
    void EnableClose(bool enabled) override;
    void ClearProgress() override;
    void ArmTimer(std::chrono::milliseconds delay) override;
    void DisarmTimer() override;
    void RunBatch() override;
    void CloseWindow() override;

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

    // Holds the stop request (FAbort) and the button states.
    RunControl runControl_{*this};
    std::optional<ActivationTicket> startPress_;
    int pumpsSinceWork_ = 0;  // pumps since the run last asked about an entry or a file

    TAutoSizeLabel* Label3 = nullptr;
    TRadioButton* rbDecode = nullptr;
    TRadioButton* rbEncode = nullptr;
    TRadioButton* rbUnicode2Ansi = nullptr;
    TImage* Image1 = nullptr;
    TAutoSizeLabel* Label1 = nullptr;
    TDirectoryEdit* edtInput = nullptr;
    TAutoSizeLabel* Label2 = nullptr;
    TDirectoryEdit* edtOutput = nullptr;
    TButton* btnStart = nullptr;
    TAutoSizeLabel* lblProgress = nullptr;
    TBevel* Bevel1 = nullptr;
    TButton* btnClose = nullptr;
    QTimer* timerProcess = nullptr;
    TThrottledCaption* progress_ = nullptr;
};

}  // namespace corvane::ui
