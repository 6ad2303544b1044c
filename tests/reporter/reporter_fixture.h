#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "reporter/hooks.h"

namespace corvane::reporter::test {

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Points the state folder at a fresh temporary folder and replaces the
// reporter's hooks with recorders, restoring both afterwards.
class ReporterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        const char* old = std::getenv("XDG_STATE_HOME");
        if (old != nullptr) saved_state_home_ = old;
        setenv("XDG_STATE_HOME", temp_.path().toLocal8Bit().constData(), 1);
        saved_hooks_ = CurrentHooks();
        Hooks& hooks = CurrentHooks();
        hooks.end_process = [this](int status) { ended_with_ = status; };
        hooks.start_detached = [this](const QString& program, const QStringList& arguments) {
            started_program_ = program;
            started_arguments_ = arguments;
            return start_succeeds_;
        };
        hooks.mail.find_program = [](const QString& name) { return QStringLiteral("/usr/bin/") + name; };
        hooks.mail.run = [this](const QString& program, const QStringList& arguments) {
            mail_program_ = program;
            mail_arguments_ = arguments;
            return mail_succeeds_;
        };
        hooks.mail.open_url = [](const QUrl&) { return false; };
    }

    void TearDown() override {
        CurrentHooks() = saved_hooks_;
        if (saved_state_home_) setenv("XDG_STATE_HOME", saved_state_home_->c_str(), 1);
        else unsetenv("XDG_STATE_HOME");
    }

    std::filesystem::path StateFolder() const { return std::filesystem::path(temp_.path().toStdString()) / "corvane"; }
    std::filesystem::path ReportFile() const { return StateFolder() / "bugreport.txt"; }

    QTemporaryDir temp_;
    std::optional<int> ended_with_;
    QString started_program_;
    QStringList started_arguments_;
    bool start_succeeds_ = true;
    QString mail_program_;
    QStringList mail_arguments_;
    bool mail_succeeds_ = true;

private:
    std::optional<std::string> saved_state_home_;
    Hooks saved_hooks_;
};

}  // namespace corvane::reporter::test
