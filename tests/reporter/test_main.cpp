// The tests run inside the application object the program itself uses, so an
// exception that escapes an event handler reaches the reporter the same way.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reporter/reporting_application.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    corvane::reporter::ReportingApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
