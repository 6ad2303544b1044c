#pragma once

#include <QApplication>

namespace corvane::ui {

// The application object. Every exception that escapes an event handler is
// handed to the crash reporter here, and the event loop carries on.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace corvane::ui
