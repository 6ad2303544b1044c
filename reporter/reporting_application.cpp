/*
 * Catches at event delivery, because exceptions must not unwind through Qt's event loop; false
 * marks the event as not handled.
 */
#include "reporter/reporting_application.h"

#include <exception>

#include "reporter/reporter.h"

namespace corvane::reporter {

bool ReportingApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportException(std::current_exception());
        return false;
    }
}

}  // namespace corvane::reporter
