// The tests run inside an application whose event dispatch hands every
// escaping exception to the reporter, the way the program's own does.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <exception>

#include "reporter/reporter.h"

namespace {

class ReportingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            corvane::reporter::ReportException(std::current_exception());
            return false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    ReportingApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
