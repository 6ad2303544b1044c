#pragma once

#include <QWidget>

#include "reporter/crash_dialog.h"

namespace corvane::reporter {

// Runs the three-page send assistant and, when the user finishes it, hands the
// report to the mail program. Returns without waiting for the mail program;
// the failure text is shown when the hand-over ends without success.
void RunSendAssistant(QWidget* parent, const ErrorReport& report, const MailTools& mail);

}  // namespace corvane::reporter
