#pragma once

#include <QApplication>

namespace corvane::reporter {

// An application object that hands every exception escaping an event handler
// to ReportException, so the event loop carries on after the reporter returns.
// The program's application object and the reporter's tests derive from it.
class ReportingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace corvane::reporter
