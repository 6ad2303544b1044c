#include "ui/uApplication.h"

#include <exception>

#include <QIcon>

#include "common/version.h"
#include "reporter/reporter.h"

namespace corvane::ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(kProductName);
    setApplicationVersion(kVersion);
    setDesktopFileName("corvane");
    QIcon icon;
    for (int size : {24, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/corvane/icons/corvane-%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reporter::ReportException(std::current_exception());
        return false;
    }
}

}  // namespace corvane::ui
