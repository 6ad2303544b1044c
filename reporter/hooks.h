#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "reporter/mail.h"

namespace corvane::reporter {

// The reporter's ways of acting on the system. Tests replace them to watch
// what the reporter would do without ending or starting processes.
struct Hooks {
    MailTools mail = SystemMailTools();
    // Starts a new, independent process; true when it started.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Ends the process at once with the given exit status.
    std::function<void(int status)> endProcess;
    // Shows a message that stops the program at start (stderr always gets it too).
    std::function<void(int argc, char** argv, const QString& message)> showStartupFailure;
};

Hooks& CurrentHooks();

}  // namespace corvane::reporter
