#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace corvane::reporter {

inline constexpr char kMailSubject[] = "bug report";
inline constexpr char kMailBody[] = "please find the bug report attached";

struct MailRequest {
    QStringList attachments;  // full paths of the files to attach
};

// What the hand-over needs from the system; tests replace these.
struct MailTools {
    // The full path of a program on PATH, or empty when there is none.
    std::function<QString(const QString& name)> find_program;
    // Runs a program to its end; true when it exited normally with status 0.
    std::function<bool(const QString& program, const QStringList& arguments)> run;
    // Hands a URL to the desktop; true when that succeeded.
    std::function<bool(const QUrl& url)> open_url;
};

MailTools SystemMailTools();

// xdg-email's arguments: subject, body and attachments, no recipient.
QStringList XdgEmailArguments(const MailRequest& request);
// The mailto: link used where xdg-email is missing; it cannot carry attachments.
QUrl MailtoUrl();

// Hands the mail to the user's mail program; false when that failed.
bool HandOverMail(const MailRequest& request, const MailTools& tools);

}  // namespace corvane::reporter
