/*
 * Collects the user's contact details and account of the error in a wizard, writes them with the
 * report into the mail folder and passes the written files to the mail program. The page builders
 * give their input widgets back through reference parameters, and AskUser reads those widgets once
 * the wizard is accepted. WriteAttachments turns the answers into files, and an empty list from it
 * means there is nothing to hand over. Failures after the wizard lead to one message, shown by a
 * callback that may outlive the dialog.
 */
#include "reporter/send_assistant.h"

#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QWizard>
#include <QWizardPage>

#include <string>

#include "common/version.h"
#include "reporter/safe_file.h"

namespace corvane::reporter {
namespace {

struct AssistantAnswers {
    QString name;
    QString email;
    QString details;
    bool attachScreenshot = false;
};

// The reference parameters hand the two fields to AskUser. The fields have no parent when created;
// addRow puts them under the page, which then owns them.
QWizardPage* ContactPage(QLineEdit*& name, QLineEdit*& email) {
    auto* page = new QWizardPage;
    page->setObjectName(QStringLiteral("ContactForm"));
    page->setTitle(QString::fromUtf8(kContactPageTitle));
    name = new QLineEdit;
    name->setObjectName(QStringLiteral("contactName"));
    email = new QLineEdit;
    email->setObjectName(QStringLiteral("contactEmail"));
    auto* layout = new QFormLayout(page);
    layout->addRow(QString::fromUtf8(kNameLabel), name);
    layout->addRow(QString::fromUtf8(kEmailLabel), email);
    return page;
}

QWizardPage* DetailsPage(QPlainTextEdit*& details) {
    auto* page = new QWizardPage;
    page->setObjectName(QStringLiteral("DetailsForm"));
    page->setTitle(QString::fromUtf8(kDetailsPageTitle));
    details = new QPlainTextEdit;
    details->setObjectName(QStringLiteral("errorDetails"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QString::fromUtf8(kDetailsQuestion)));
    layout->addWidget(details);
    return page;
}

QWizardPage* ScreenshotPage(QCheckBox*& attach, bool screenshotAvailable) {
    auto* page = new QWizardPage;
    page->setObjectName(QStringLiteral("ScrShotForm"));
    page->setTitle(QString::fromUtf8(kScreenshotPageTitle));
    attach = new QCheckBox(QString::fromUtf8(kAttachScreenshotText));
    attach->setObjectName(QStringLiteral("attachScreenshot"));
    // A disabled box cannot be ticked and starts unticked, so without a screenshot isChecked()
    // later gives false.
    attach->setEnabled(screenshotAvailable);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(attach);
    return page;
}

std::optional<AssistantAnswers> AskUser(QWidget* parent, bool screenshotAvailable) {
    QWizard wizard(parent);
    wizard.setObjectName(QStringLiteral("SendAssistant"));
    wizard.setWindowTitle(QString::fromUtf8(kAssistantTitle));
    QLineEdit* name = nullptr;
    QLineEdit* email = nullptr;
    QPlainTextEdit* details = nullptr;
    QCheckBox* attach = nullptr;
    wizard.addPage(ContactPage(name, email));
    wizard.addPage(DetailsPage(details));
    wizard.addPage(ScreenshotPage(attach, screenshotAvailable));
    if (wizard.exec() != QDialog::Accepted) return std::nullopt;
    // The fields belong to the pages and the pages to the wizard, which is destroyed on return, so
    // the texts are copied out while it still lives.
    return AssistantAnswers{name->text(), email->text(), details->toPlainText(), attach->isChecked()};
}

// The answers come first, one labelled field after the other, then a blank line and the unchanged
// report. toStdString gives UTF-8.
std::string AttachedReport(const AssistantAnswers& answers, const std::string& report) {
    return kContactNameField + answers.name.toStdString() + '\n' + kContactEmailField + answers.email.toStdString() +
           '\n' + kUserDoingField + answers.details.toStdString() + "\n\n" + report;
}

QByteArray EightBitPng(const QImage& screenshot) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Indexed8 keeps one byte per pixel and a table of at most 256 colours. If saving yields no
    // bytes, the empty array tells WriteAttachments that it failed.
    screenshot.convertToFormat(QImage::Format_Indexed8).save(&buffer, "PNG");
    return png;
}

// Writes the attachments; returns their paths, or an empty list on failure.
QStringList WriteAttachments(const ErrorReport& report, const AssistantAnswers& answers) {
    const auto reportFile = report.mailFolder / kReportFileName;
    const auto screenshotFile = report.mailFolder / kScreenshotFileName;
    if (!WritePrivateFile(reportFile, AttachedReport(answers, report.text))) return {};
    QStringList attachments = {QString::fromStdString(reportFile.string())};
    // The image is tested again besides the answer, as a null image has nothing to encode.
    if (answers.attachScreenshot && !report.screenshot.isNull()) {
        const QByteArray png = EightBitPng(report.screenshot);
        if (png.isEmpty() || !WritePrivateFile(screenshotFile, std::string_view(png.constData(), png.size())))
            return {};
        attachments << QString::fromStdString(screenshotFile.string());
    }
    return attachments;
}

}  // namespace

void RunSendAssistant(QWidget* parent, const ErrorReport& report, const MailTools& mail) {
    const auto answers = AskUser(parent, !report.screenshot.isNull());
    if (!answers) return;
    // The outcome may come after the dialog that asked for it has closed.
    const QPointer<QWidget> owner(parent);
    QString failedText = QString::fromUtf8(kSendFailedText);
    if (!report.savedFile.empty()) {
        // Where to find the report, to send it some other way.
        failedText += '\n' + QString::fromUtf8(kSavedReportText).arg(QFile::decodeName(report.savedFile.c_str()));
    }
    // Captures by value, because the callback can run after this function has returned and its
    // locals and the report reference are gone.
    auto showOutcome = [owner, failedText](bool sent) {
        if (sent) return;
        QMessageBox::warning(owner.data(), QString::fromUtf8(kProductName), failedText);
    };
    // An empty mail folder would turn the file names into relative paths in the current directory,
    // so it is treated like a failed write.
    const QStringList attachments = report.mailFolder.empty() ? QStringList() : WriteAttachments(report, *answers);
    if (attachments.isEmpty()) {
        showOutcome(false);
        return;
    }
    HandOverMail(MailRequest{attachments}, mail, showOutcome);
}

}  // namespace corvane::reporter
