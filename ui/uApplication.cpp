#include "ui/uApplication.h"

#include <QIcon>
#include <QSettings>

#include "common/version.h"

namespace corvane::ui {

namespace {

// The program stores nothing between sessions, but Qt's file dialog saves its
// history and last folder in the user's settings when it closes. User-scope
// settings go under a path that is no folder and cannot become one, so that
// every write fails quietly and reading finds nothing.
void KeepNoSettings() {
    const QString nowhere = QStringLiteral("/dev/null");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : ReportingApplication(argc, argv) {
    KeepNoSettings();
    setApplicationName(kProductName);
    setApplicationVersion(kVersion);
    setDesktopFileName("corvane");
    QIcon icon;
    for (int size : {24, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/corvane/icons/corvane-%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);
}

}  // namespace corvane::ui
