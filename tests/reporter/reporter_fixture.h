/*
 * Lets a test drive the reporter inside its own process and then inspect what it tried to do.
 * SetUp installs lambdas, several of which capture this and store their arguments in the protected
 * members. They read startSucceeds_ and mailSucceeds_ at call time, so a test can flip these
 * beforehand to choose the outcome. TearDown must put the saved hooks back before the object is
 * destroyed, since the lambdas point into it.
 */
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "reporter/hooks.h"
#include "support/file_contents.h"

namespace corvane::reporter::test {

using corvane::testing::ReadFile;
using corvane::testing::WriteFile;

// Points the state folder at a fresh temporary folder and replaces the
// reporter's hooks with recorders, restoring both afterwards.
class ReporterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        const char* old = std::getenv("XDG_STATE_HOME");
        // Copied at once, because the setenv below may invalidate the pointer from getenv.
        if (old != nullptr) savedStateHome_ = old;
        setenv("XDG_STATE_HOME", temp_.path().toLocal8Bit().constData(), 1);
        savedHooks_ = CurrentHooks();
        Hooks& hooks = CurrentHooks();
        // Only records the status, so code after the call keeps running, unlike after a real exit.
        hooks.endProcess = [this](int status) { endedWith_ = status; };
        hooks.startDetached = [this](const QString& program, const QStringList& arguments) {
            startedProgram_ = program;
            startedArguments_ = arguments;
            return startSucceeds_;
        };
        hooks.mail.findProgram = [](const QString& name) { return QStringLiteral("/usr/bin/") + name; };
        // Calls done before returning, so the mail outcome arrives synchronously.
        hooks.mail.run = [this](const QString& program, const QStringList& arguments, const MailDone& done) {
            mailProgram_ = program;
            mailArguments_ = arguments;
            done(mailSucceeds_);
        };
        hooks.mail.openUrl = [](const QUrl&) { return false; };
    }

    void TearDown() override {
        CurrentHooks() = savedHooks_;
        if (savedStateHome_)
            setenv("XDG_STATE_HOME", savedStateHome_->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }

    std::filesystem::path StateFolder() const { return std::filesystem::path(temp_.path().toStdString()) / "corvane"; }
    std::filesystem::path ReportFile() const { return StateFolder() / "bugreport.txt"; }

    QTemporaryDir temp_;
    std::optional<int> endedWith_;
    QString startedProgram_;
    QStringList startedArguments_;
    bool startSucceeds_ = true;
    QString mailProgram_;
    QStringList mailArguments_;
    bool mailSucceeds_ = true;

private:
    // Empty when the variable was unset, which differs from set to an empty value.
    std::optional<std::string> savedStateHome_;
    Hooks savedHooks_;
};

}  // namespace corvane::reporter::test
