#include "ui/uApplication.h"

#include <QIcon>

#include "common/version.h"

namespace corvane::ui {

TApplication::TApplication(int& argc, char** argv) : ReportingApplication(argc, argv) {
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
