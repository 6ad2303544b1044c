#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <QWidget>

#include "engine/batch_run.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace corvane::ui {

class TAutoSizeLabel;
class TBevel;
class TDirectoryEdit;
class TImage;
class TThrottledCaption;

// The program's one window. It lets the user pick an operation, an input
// path with a file-name pattern and an output folder, and runs the batch
// from a deferred timer so that the click handler returns first. The window
// itself is the batch run's host: the run reads the fields through it,
// reports progress to it and pumps its events between files and between the
// pieces of a large file.
class TfrmMain : public QWidget, private engine::BatchHost {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    static constexpr int kClientWidth = 554;
    static constexpr int kClientHeight = 342;
    static constexpr int kStartDelayMs = 100;
    // The progress label repaints at most about 30 times a second.
    static constexpr std::chrono::milliseconds kProgressRepaintInterval{33};

private slots:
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
    void ResetToIdle();
    void SetStartTag(int tag);
    int StartTag() const;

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

    bool FAbort = false;
    int pumpsSinceWork_ = 0;  // pumps since the run last asked about an entry or a file

    TAutoSizeLabel* Label3 = nullptr;
    QRadioButton* rbDecode = nullptr;
    QRadioButton* rbEncode = nullptr;
    QRadioButton* rbUnicode2Ansi = nullptr;
    TImage* Image1 = nullptr;
    TAutoSizeLabel* Label1 = nullptr;
    TDirectoryEdit* edtInput = nullptr;
    TAutoSizeLabel* Label2 = nullptr;
    TDirectoryEdit* edtOutput = nullptr;
    QPushButton* btnStart = nullptr;
    TAutoSizeLabel* lblProgress = nullptr;
    TBevel* Bevel1 = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* timerProcess = nullptr;
    TThrottledCaption* progress_ = nullptr;
};

}  // namespace corvane::ui
