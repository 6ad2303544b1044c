#include "ui/ufrmMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include "codepage/code_page_names.h"
#include "engine/ansi_code_page.h"
#include "reporter/reporter.h"
#include "ui/uCommonGUIGeneric.h"
#include "ui/uControls.h"
#include "ui/uDirectoryEdit.h"
#include "ui/uLogoAddress.h"
#include "ui/window_texts.h"

namespace corvane::ui {
namespace {

const char* const kTagProperty = "Tag";
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

template <typename Control>
Control* Place(Control* control, const char* name, const QRect& designed) {
    control->setObjectName(name);
    control->setGeometry(designed);
    return control;
}

// Paths travel to the batch run as the bytes the file system uses.
std::string NativePath(const QString& text) { return QFile::encodeName(text).toStdString(); }

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent) {
    setObjectName("frmMain");
    setWindowTitle(Text(kWindowCaption));
    ApplyWindowStyle();
    CreateControls();
    SetTabOrder();
    CentreOnScreen();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::ApplyWindowStyle() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    // The layout is in pixels for an 11-pixel Tahoma (8 pt at 96 dpi); where
    // Tahoma is missing, the font system picks the closest sans-serif face.
    QFont font(Text(kFontFace));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);
}

void TfrmMain::CreateControls() {
    Label3 = new TAutoSizeLabel(Text(kOperationLabel), QRect(24, 24, 48, 13), this);
    Label3->setObjectName("Label3");

    rbDecode = Place(new TRadioButton(Text(kDecodeCaption), this), "rbDecode", QRect(26, 49, 168, 21));
    rbEncode = Place(new TRadioButton(Text(kEncodeCaption), this), "rbEncode", QRect(200, 49, 161, 21));
    rbUnicode2Ansi =
        Place(new TRadioButton(Text(kUnicode2AnsiCaption), this), "rbUnicode2Ansi", QRect(26, 89, 207, 21));
    rbDecode->setChecked(true);
    ShowCodePageInTooltips(engine::GetACP());

    Image1 = Place(new TImage(this), "Image1", QRect(379, 10, 163, 65));
    Image1->SetVectorPicture(":/corvane/logo.svg", ":/corvane/logo-dark.svg");
    Image1->setToolTip(QString::fromUtf8(kLogoAddress));
    connect(Image1, &TImage::Clicked, this, &TfrmMain::Image1Click);

    edtInput = Place(new TDirectoryEdit(this), "edtInput", QRect(24, 147, 513, 21));
    Label1 = new TAutoSizeLabel(Text(kInputFolderLabel), QRect(24, 128, 57, 13), this, edtInput);
    Label1->setObjectName("Label1");

    edtOutput = Place(new TDirectoryEdit(this), "edtOutput", QRect(24, 203, 513, 21));
    Label2 = new TAutoSizeLabel(Text(kOutputFolderLabel), QRect(24, 184, 65, 13), this, edtOutput);
    Label2->setObjectName("Label2");

    btnStart = Place(new TButton(this), "btnStart", QRect(24, 241, 75, 25));
    SetStartCaption(kCaptionStart);
    SetStartTag(0);
    connect(btnStart, &QPushButton::pressed, this, &TfrmMain::btnStartPress);
    connect(btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);

    lblProgress = new TAutoSizeLabel(Text(kProgressBeforeFirstRun), QRect(112, 246, 12, 13), this);
    lblProgress->setObjectName("lblProgress");
    progress_ = new TThrottledCaption(lblProgress, kProgressRepaintInterval);

    Bevel1 = Place(new TBevel(this), "Bevel1", QRect(24, 272, 513, 18));

    btnClose = Place(new TButton(Text(kCloseCaption), this), "btnClose", QRect(462, 304, 75, 25));
    connect(btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);

    timerProcess = new QTimer(this);
    timerProcess->setObjectName("timerProcess");
    timerProcess->setSingleShot(true);
    timerProcess->setInterval(kStartDelay);
    connect(timerProcess, &QTimer::timeout, this, &TfrmMain::timerProcessTimer);
}

// The captions do not say which ANSI code page the conversions use, and on
// Linux it follows the locale; each operation's tooltip names it.
void TfrmMain::ShowCodePageInTooltips(unsigned codePage) {
    const std::string ansi = codepage::AnsiCodePageLabel(codePage);
    rbDecode->setToolTip(Text(DecodeHint(ansi)));
    rbEncode->setToolTip(Text(EncodeHint(ansi)));
    rbUnicode2Ansi->setToolTip(Text(Unicode2AnsiHint(ansi)));
}

void TfrmMain::SetTabOrder() {
    QWidget::setTabOrder(rbDecode, rbEncode);
    QWidget::setTabOrder(rbEncode, rbUnicode2Ansi);
    QWidget::setTabOrder(rbUnicode2Ansi, edtInput);
    QWidget::setTabOrder(edtInput, edtOutput);
    QWidget::setTabOrder(edtOutput, btnStart);
    QWidget::setTabOrder(btnStart, btnClose);
}

void TfrmMain::CentreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect placed(QPoint(0, 0), size());
    placed.moveCenter(screen->availableGeometry().center());
    move(placed.topLeft());
}

// A click completes on release; it acts as a click at the press would have.
// A press during a run whose release comes after the run has ended does
// nothing, rather than start a run nobody asked for.
void TfrmMain::btnStartPress() { startPress_ = runControl_.StartPressed(); }

void TfrmMain::btnStartClick() {
    const ActivationTicket ticket = startPress_.value_or(runControl_.StartPressed());
    startPress_.reset();
    runControl_.StartReleased(ticket);
}

void TfrmMain::timerProcessTimer() {
    try {
        runControl_.TimerFired();
    } catch (...) {
        // The crash reporter shows the error with the window as the run left
        // it; once the user carries on, the window is usable again.
        reporter::ReportException(std::current_exception());
        runControl_.ErrorReported();
    }
}

void TfrmMain::btnCloseClick() { runControl_.CloseActivated(); }

// The close box: during a run the window stays, still counting and with Stop
// working, and closes when the run ends.
void TfrmMain::closeEvent(QCloseEvent* event) {
    if (runControl_.CloseRequested()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TfrmMain::Image1Click() { ShellOpen(QString::fromUtf8(kLogoAddress)); }

void TfrmMain::ProcessFiles() { engine::RunBatch(*this, engine::GetACP()); }

void TfrmMain::SetStartCaption(std::string_view caption) {
    btnStart->setText(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

void TfrmMain::SetStartTag(int tag) { btnStart->setProperty(kTagProperty, tag); }

void TfrmMain::EnableClose(bool enabled) { btnClose->setEnabled(enabled); }

void TfrmMain::ClearProgress() { progress_->ShowNow(QString()); }

void TfrmMain::ArmTimer(std::chrono::milliseconds delay) {
    timerProcess->setInterval(delay);
    timerProcess->start();
}

void TfrmMain::DisarmTimer() { timerProcess->stop(); }

void TfrmMain::RunBatch() { ProcessFiles(); }

void TfrmMain::CloseWindow() { close(); }

void TfrmMain::ClearAbort() { runControl_.ClearAbort(); }

std::string TfrmMain::OutputText() { return NativePath(edtOutput->text()); }

std::string TfrmMain::InputText() { return NativePath(edtInput->text()); }

bool TfrmMain::AbortRequested() {
    pumpsSinceWork_ = 0;
    return runControl_.AbortRequested();
}

std::optional<engine::Operation> TfrmMain::SelectedOperation() {
    if (rbDecode->isChecked()) {
        return engine::Operation::Decode;
    }
    if (rbEncode->isChecked()) {
        return engine::Operation::Encode;
    }
    if (rbUnicode2Ansi->isChecked()) {
        return engine::Operation::Unicode2Ansi;
    }
    return std::nullopt;
}

void TfrmMain::FileConverted(std::int32_t convertedCount) {
    pumpsSinceWork_ = 0;
    progress_->Show(Text(ProgressText(convertedCount)));
}

// A converted file is followed by two pumps with nothing in between. The
// second delivers what the first posted but does not ask the system again
// for input: what came in since the first asked is taken by the next pump,
// one file later, and asking costs a good part of a small file's conversion.
void TfrmMain::Yield() {
    if (pumpsSinceWork_++ == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } else {
        QCoreApplication::sendPostedEvents();
    }
}

// Between the pieces of a large file: the window repaints, moves and takes
// clicks meanwhile. A Stop click or another operation only counts from the
// next file on, as the run reads both once per file.
void TfrmMain::YieldWithinFile() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TfrmMain::Finished(std::int32_t convertedCount) {
    progress_->ShowNow(Text(FinishedText(convertedCount)));
    runControl_.RunFinished();
}

}  // namespace corvane::ui
