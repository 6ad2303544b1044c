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
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForStarted() || !process.waitForFinished(-1)) return false;
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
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
