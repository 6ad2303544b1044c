#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include <filesystem>
#include <string>

#include "reporter/hooks.h"
#include "reporter/report_texts.h"

namespace corvane::reporter {

// What the dialog and the send assistant work with for one error.
struct ErrorReport {
    QString message;                   // the exception's message
    std::string text;                  // the full report
    QString saveFailure;               // why the report could not be saved, or empty
    std::filesystem::path savedFile;   // the report file it was saved to, or empty
    std::filesystem::path mailFolder;  // where the mail's attachments are written
    QImage screenshot;                 // the program's window when the error occurred
};

enum class CrashChoice { Continue, Restart, Close };

// The reporter's dialog: the error and the five buttons. Continue, Escape and
// the close box all leave it with CrashChoice::Continue.
class CrashDialog : public QDialog {
public:
    CrashDialog(const ErrorReport& report, Hooks& hooks, QWidget* parent = nullptr);

    CrashChoice Choice() const { return choice_; }

private:
    void Restart();
    void ShowReport();
    void SendReport();

    const ErrorReport& report_;
    Hooks& hooks_;
    CrashChoice choice_ = CrashChoice::Continue;
};

}  // namespace corvane::reporter
