#include "reporter/reporter.h"

#include <QApplication>
#include <QMessageBox>

#include <mutex>
#include <utility>

namespace corvane::reporter {
namespace {

std::string MessageOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

void ShowDialog(std::exception_ptr error) {
    const QString text = QStringLiteral("An error occurred in the application.\n\n") +
                         QString::fromStdString(MessageOf(error));
    if (QApplication::instance() == nullptr) return;
    QMessageBox::critical(nullptr, QStringLiteral("Corvane"), text);
}

ExceptionHandler& CurrentHandler() {
    static ExceptionHandler handler = ShowDialog;
    return handler;
}

}  // namespace

void Install(int /*argc*/, char** /*argv*/) {}

void ReportException(std::exception_ptr error) {
    ExceptionHandler handler = CurrentHandler();
    if (handler) handler(std::move(error));
}

ExceptionHandler SetExceptionHandler(ExceptionHandler handler) {
    return std::exchange(CurrentHandler(), std::move(handler));
}

}  // namespace corvane::reporter
