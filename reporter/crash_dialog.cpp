/*
 * Builds the modal error window from an ErrorReport and turns the user's click into a CrashChoice.
 * Restart and Close store their choice before accept() ends the dialog; the Continue button only
 * rejects, so the initial CrashChoice::Continue stands. Sending or viewing the report sets no
 * choice, so the user can do either first and decide afterwards.
 */
#include "reporter/crash_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/version.h"
#include "reporter/send_assistant.h"

namespace corvane::reporter {
namespace {

// Adds a button without Qt's auto-default behaviour. With it, a focused Send button would take
// Enter for itself; without it, Enter goes to the dialog's default button, which the constructor
// makes Continue.
QPushButton* AddButton(QHBoxLayout* row, const char* caption) {
    auto* button = new QPushButton(QString::fromUtf8(caption));
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

QString DialogText(const ErrorReport& report) {
    QString text = QString::fromUtf8(kErrorText) + QStringLiteral("\n\n") + report.message;
    if (!report.saveFailure.isEmpty()) text += QStringLiteral("\n\n") + report.saveFailure;
    return text;
}

}  // namespace

// Keeps references to report and hooks, not copies, so both must outlive the dialog.
CrashDialog::CrashDialog(const ErrorReport& report, Hooks& hooks, QWidget* parent)
    : QDialog(parent), report_(report), hooks_(hooks) {
    setWindowTitle(QString::fromUtf8(kProductName));
    setModal(true);

    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    auto* text = new QLabel(DialogText(report));
    text->setObjectName(QStringLiteral("errorText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An exception message may contain angle brackets; as plain text they are shown literally
    // instead of being read as formatting.
    text->setTextFormat(Qt::PlainText);

    auto* messageRow = new QHBoxLayout;
    messageRow->addWidget(icon, 0, Qt::AlignTop);
    messageRow->addWidget(text, 1);

    auto* buttons = new QHBoxLayout;
    QPushButton* send = AddButton(buttons, kSendButtonText);
    QPushButton* show = AddButton(buttons, kShowButtonText);
    QPushButton* carryOn = AddButton(buttons, kContinueButtonText);
    QPushButton* restart = AddButton(buttons, kRestartButtonText);
    QPushButton* close = AddButton(buttons, kCloseButtonText);
    carryOn->setDefault(true);
    carryOn->setFocus();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(messageRow);
    layout->addLayout(buttons);

    connect(send, &QPushButton::clicked, this, [this] { SendReport(); });
    connect(show, &QPushButton::clicked, this, [this] { ShowReport(); });
    connect(carryOn, &QPushButton::clicked, this, &QDialog::reject);
    connect(restart, &QPushButton::clicked, this, [this] { Restart(); });
    connect(close, &QPushButton::clicked, this, [this] {
        choice_ = CrashChoice::Close;
        accept();
    });
}

void CrashDialog::Restart() {
    // Drops the program name, which startDetached gets separately: "prog a.txt" passes on only
    // "a.txt".
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // When the new process does not start, the dialog stays open with its choice unchanged, and
    // the user can pick another button.
    if (!hooks_.startDetached(QCoreApplication::applicationFilePath(), arguments)) {
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8(kRestartFailedText));
        return;
    }
    choice_ = CrashChoice::Restart;
    accept();
}

void CrashDialog::ShowReport() {
    // The viewer lives on the stack: exec() returns once it is closed, and the widgets its layout
    // took over are deleted with it.
    QDialog viewer(this);
    viewer.setWindowTitle(QString::fromUtf8(kViewerTitle));
    auto* text = new QPlainTextEdit(QString::fromStdString(report_.text));
    text->setObjectName(QStringLiteral("reportText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, &viewer, &QDialog::reject);
    auto* layout = new QVBoxLayout(&viewer);
    layout->addWidget(text);
    layout->addWidget(buttons);
    viewer.resize(760, 520);
    viewer.exec();
}

void CrashDialog::SendReport() { RunSendAssistant(this, report_, hooks_.mail); }

}  // namespace corvane::reporter
