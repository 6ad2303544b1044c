#include "reporter/mail.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>

#include <memory>
#include <utility>

namespace corvane::reporter {
namespace {

// Runs the mail program without blocking the event loop. The outcome is
// delivered once, through the event loop, so that whatever it shows (a
// message box with its own loop) never runs inside the process's signals.
void RunMailProgram(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeLimit,
                    MailDone done) {
    auto pending = std::make_shared<MailDone>(std::move(done));
    auto report = [pending](bool sent) {
        if (!*pending) return;
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [call = std::exchange(*pending, nullptr), sent] { call(sent); });
    };
    auto* process = new QProcess;
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    QObject::connect(process, &QProcess::finished, process, [process, report](int code, QProcess::ExitStatus status) {
        report(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        report(false);
        process->deleteLater();
    });
    // Past the limit the mail counts as not sent; the process is ended, and
    // its end (finished) then deletes it.
    QObject::connect(limit, &QTimer::timeout, process, [process, report] {
        report(false);
        process->kill();
    });
    limit->start(timeLimit);
    process->start(program, arguments);
}

}  // namespace

MailTools SystemMailTools(std::chrono::milliseconds timeLimit) {
    MailTools tools;
    tools.findProgram = [](const QString& name) { return QStandardPaths::findExecutable(name); };
    tools.run = [timeLimit](const QString& program, const QStringList& arguments, MailDone done) {
        RunMailProgram(program, arguments, timeLimit, std::move(done));
    };
    tools.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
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

void HandOverMail(const MailRequest& request, const MailTools& tools, MailDone done) {
    const QString xdgEmail = tools.findProgram(QStringLiteral("xdg-email"));
    if (!xdgEmail.isEmpty()) {
        tools.run(xdgEmail, XdgEmailArguments(request), std::move(done));
        return;
    }
    done(tools.openUrl(MailtoUrl()));
}

}  // namespace corvane::reporter
