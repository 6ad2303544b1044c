#pragma once

#include "reporter/reporting_application.h"

namespace corvane::ui {

// The application object. Every exception that escapes an event handler is
// handed to the crash reporter (ReportingApplication), and the event loop
// carries on.
class TApplication : public reporter::ReportingApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
};

}  // namespace corvane::ui
