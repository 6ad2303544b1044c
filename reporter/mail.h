#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>

#include "reporter/report_texts.h"

namespace corvane::reporter {

// How long the mail program may take to accept the mail.
inline constexpr std::chrono::milliseconds kMailTimeLimit{15000};

struct MailRequest {
    QStringList attachments;  // full paths of the files to attach
};

// Receives the outcome of a hand-over: true when the mail program took the mail.
using MailDone = std::function<void(bool sent)>;

// What the hand-over needs from the system; tests replace these.
struct MailTools {
    // The full path of a program on PATH, or empty when there is none.
    std::function<QString(const QString& name)> findProgram;
    // Starts a program and returns at once; done is called once, later, from
    // the event loop: true when the program exited normally with status 0.
    std::function<void(const QString& program, const QStringList& arguments, MailDone done)> run;
    // Hands a URL to the desktop; true when that succeeded.
    std::function<bool(const QUrl& url)> openUrl;
};

// The real tools. A mail program that has not ended within timeLimit is ended
// and counts as failed.
MailTools SystemMailTools(std::chrono::milliseconds timeLimit = kMailTimeLimit);

// xdg-email's arguments: subject, body and attachments, no recipient.
QStringList XdgEmailArguments(const MailRequest& request);
// The mailto: link used where xdg-email is missing; it cannot carry attachments.
QUrl MailtoUrl();

// Hands the mail to the user's mail program without waiting for it; done
// receives the outcome.
void HandOverMail(const MailRequest& request, const MailTools& tools, MailDone done);

}  // namespace corvane::reporter
