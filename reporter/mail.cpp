#include "reporter/mail.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrlQuery>

namespace corvane::reporter {

MailTools SystemMailTools() {
    MailTools tools;
    tools.find_program = [](const QString& name) { return QStandardPaths::findExecutable(name); };
    tools.run = [](const QString& program, const QStringList& arguments) {
        // xdg-email may stay until the mail program it started closes: past a
        // short wait the hand-over has happened, and the dialog must not hang.
        // The process is left to finish on its own and is deleted then.
        constexpr int kHandOverMilliseconds = 15000;
        auto* process = new QProcess;
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->start(program, arguments);
        if (!process->waitForStarted()) {
            process->deleteLater();
            return false;
        }
        if (!process->waitForFinished(kHandOverMilliseconds)) {
            if (process->state() == QProcess::Running) return true;
            process->deleteLater();
            return false;
        }
        return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    };
    tools.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return tools;
}

QStringList XdgEmailArguments(const MailRequest& request) {
    QStringList arguments = {QStringLiteral("--utf8"), QStringLiteral("--subject"), QString::fromUtf8(kMailSubject),
                             QStringLiteral("--body"), QString::fromUtf8(kMailBody)};
    for (const QString& attachment : request.attachments) arguments << QStringLiteral("--attach") << attachment;
    return arguments;
}

QUrl MailtoUrl() {
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QString::fromUtf8(kMailSubject));
    query.addQueryItem(QStringLiteral("body"), QString::fromUtf8(kMailBody));
    url.setQuery(query);
    return url;
}

bool HandOverMail(const MailRequest& request, const MailTools& tools) {
    const QString xdg_email = tools.find_program(QStringLiteral("xdg-email"));
    if (!xdg_email.isEmpty()) return tools.run(xdg_email, XdgEmailArguments(request));
    return tools.open_url(MailtoUrl());
}

}  // namespace corvane::reporter
