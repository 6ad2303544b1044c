/*
 * Runs a program as a child process with a state folder of its own and hands back its wait status
 * and both output streams. The call blocks until the child ends and only then reads the two output
 * files, so the captured text is complete. A failed spawn is recorded as a test failure and
 * returns early with empty texts.
 */
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_contents.h"

extern char** environ;

namespace corvane::reporter::test {

struct ProbeResult {
    // Stays -1 when the child could not be started; otherwise take it apart with WIFEXITED and
    // WEXITSTATUS.
    int status = -1;  // as waitpid reports it
    std::string out;
    std::string err;
};

// Runs program with the arguments and XDG_STATE_HOME set to stateHome, every
// other variable inherited, output captured through files in workFolder.
inline ProbeResult RunProbe(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& stateHome, const std::filesystem::path& workFolder,
                            const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // 15 is the length of the name with its equals sign, so a longer name that merely begins
        // the same way is kept.
        if (std::strncmp(*variable, "XDG_STATE_HOME=", 15) != 0) environment.emplace_back(*variable);
    }
    environment.push_back("XDG_STATE_HOME=" + stateHome.string());
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

    std::vector<std::string> argumentTexts = {program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings' own buffers, so texts must stay unchanged until the
    // spawn. The closing null ends the list, as argv and envp require.
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& text : texts) result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environment);

    const auto outFile = workFolder / "probe.out";
    const auto errFile = workFolder / "probe.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    ProbeResult result;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned != 0) return result;
    EXPECT_EQ(waitpid(child, &result.status, 0), child);
    result.out = corvane::testing::ReadFile(outFile);
    result.err = corvane::testing::ReadFile(errFile);
    return result;
}

}  // namespace corvane::reporter::test
