/*
 * Installs the reporter before the application and window exist, then runs the event loop until
 * exit.
 */
#include "reporter/reporter.h"
#include "ui/uApplication.h"
#include "ui/ufrmMain.h"

int main(int argc, char** argv) {
    corvane::reporter::Install(argc, argv);
    corvane::ui::TApplication application(argc, argv);
    corvane::ui::TfrmMain frmMain;
    frmMain.show();
    return corvane::ui::TApplication::exec();
}
