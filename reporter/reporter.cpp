/*
 * Connects the reporter to the program. Install checks the program file, then sets up the
 * fatal-signal and terminate handlers. ReportException passes an exception to the current handler,
 * by default ShowReporter, which builds and saves the report before it shows any dialog.
 * Process-ending and startup-dialog actions go through the Hooks object, which, like the handler,
 * is one replaceable static shared by the whole process.
 */
#include "reporter/reporter.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/version.h"
#include "reporter/crash_dialog.h"
#include "reporter/fatal_signals.h"
#include "reporter/file_check.h"
#include "reporter/hooks.h"
#include "reporter/report_builder.h"
#include "reporter/report_file.h"
#include "reporter/system_info.h"

namespace corvane::reporter {
namespace {

constexpr int kEndedByReporter = 1;

// Qt ends the process when it cannot connect to a display, so this is asked before a QApplication
// is made. A variable set to an empty string counts as unset.
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

void ShowStartupFailureDialog(int argc, char** argv, const QString& message) {
    if (!DisplayAvailable()) return;
    QApplication application(argc, argv);
    QMessageBox::critical(nullptr, QString::fromUtf8(kProductName), message);
}

Hooks DefaultHooks() {
    Hooks hooks;
    hooks.startDetached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so the streams are
    // flushed first.
    hooks.endProcess = [](int status) {
        std::fflush(nullptr);
        std::_Exit(status);
    };
    hooks.showStartupFailure = ShowStartupFailureDialog;
    return hooks;
}

void VerifyProgramFile(int argc, char** argv) {
    const std::filesystem::path ownFile = "/proc/self/exe";
    // Only a definite Corrupt stops the program; every other result lets it start.
    if (CheckProgramFile(ownFile) != FileCheckResult::Corrupt) return;
    std::error_code ignored;
    // The link gives a path the user can recognise. If it cannot be read, the result is empty and
    // the message names /proc/self/exe instead.
    const auto programFile = std::filesystem::read_symlink(ownFile, ignored);
    const QString message = CorruptFileMessage(programFile.empty() ? ownFile : programFile);
    std::fprintf(stderr, "%s: %s\n", kProductName, message.toLocal8Bit().constData());
    CurrentHooks().showStartupFailure(argc, argv, message);
    std::exit(kEndedByReporter);
}

// The program's window as it looked when the error occurred.
QImage GrabProgramWindow() {
    // Null when no window of this program has the focus; the first visible top-level window is
    // taken then, and a null image if there is none.
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) {
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible()) {
                window = candidate;
                break;
            }
        }
    }
    return window != nullptr ? window->grab().toImage() : QImage();
}

// Gathering and saving fail independently: a report that could not be built in full is still
// saved, and one that could not be saved can still be shown.
ErrorReport CollectReport(const std::exception_ptr& error) {
    ErrorReport report;
    report.message = QString::fromStdString(ExceptionMessage(error));
    try {
        report.text = BuildExceptionReport(error);
    } catch (const std::exception& failure) {
        // The short substitute also begins with the start line, so trimming the file treats it as
        // a report of its own.
        report.text = std::string(kReportStartLine) + "exception message  : " + report.message.toStdString() +
                      "\n(the rest of the report could not be gathered: " + failure.what() + ")\n";
    }
    try {
        const auto folder = StateFolder();
        // Set before saving, so it is known even when AppendReport throws. savedFile is set only
        // after the save succeeded.
        report.mailFolder = folder / kMailFolderName;
        AppendReport(folder / kReportFileName, report.text);
        report.savedFile = folder / kReportFileName;
    } catch (const std::exception& failure) {
        report.saveFailure = QString::fromStdString(failure.what());
    }
    return report;
}

void ShowReporter(std::exception_ptr error) {
    ErrorReport report = CollectReport(error);
    // Without a QApplication no widget can be shown, so the message goes to stderr and control
    // returns to the caller. The attempt to save the report has already been made.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s: %s\n%s\n", kProductName, kErrorText, report.message.toLocal8Bit().constData());
        return;
    }
    // Grabbed before the dialog exists, or the dialog itself could be the active window.
    report.screenshot = GrabProgramWindow();
    Hooks& hooks = CurrentHooks();
    CrashDialog dialog(report, hooks);
    dialog.exec();
    // Any choice but Continue ends the process here; Continue returns to the code that reported
    // the exception.
    if (dialog.Choice() != CrashChoice::Continue) hooks.endProcess(kEndedByReporter);
}

// An exception that escapes everything ends the program through abort(); the
// abort's report then names the exception.
[[noreturn]] void OnTerminate() {
    // Null when terminate was called with no exception being handled; the abort then carries no
    // note.
    if (const std::exception_ptr error = std::current_exception()) {
        // Building the description allocates and may throw, and an exception must not leave a
        // terminate handler.
        try {
            NoteUncaughtException(ExceptionType(error) + ": " + ExceptionMessage(error));
        } catch (...) {
            NoteUncaughtException("(the exception could not be described)");
        }
    }
    std::abort();
}

ExceptionHandler& CurrentHandler() {
    static ExceptionHandler handler = ShowReporter;
    return handler;
}

}  // namespace

// Built on first use, so it is ready however early it is called. The reference lets callers
// replace single hooks.
Hooks& CurrentHooks() {
    static Hooks hooks = DefaultHooks();
    return hooks;
}

void Install(int argc, char** argv) {
    // Comes first, so a corrupt program file ends the process before any handler is installed.
    VerifyProgramFile(argc, argv);
    std::filesystem::path reportFile;
    try {
        reportFile = ReportFilePath();
    } catch (const std::exception&) {
        // No home folder: a fatal signal's report then goes to stderr.
    }
    // The hardware text is gathered now, in ordinary code, and handed over ready-made. reportFile
    // is empty when no folder was found.
    InstallFatalSignalHandlers(reportFile, HardwareSection());
    std::set_terminate(OnTerminate);
}

void ReportException(std::exception_ptr error) {
    try {
        // A copy, so a handler that calls SetExceptionHandler does not destroy the function that
        // is running. An empty handler means the exception is dropped without a message.
        ExceptionHandler handler = CurrentHandler();
        if (handler) handler(std::move(error));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: the error could not be reported: %s\n", kProductName, failure.what());
    } catch (...) {
        std::fprintf(stderr, "%s: the error could not be reported\n", kProductName);
    }
}

ExceptionHandler SetExceptionHandler(ExceptionHandler handler) {
    return std::exchange(CurrentHandler(), std::move(handler));
}

}  // namespace corvane::reporter
