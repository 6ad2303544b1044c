#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::reporter::test {

struct ProbeResult {
    int status = -1;  // as waitpid reports it
    std::string out;
    std::string err;
};

// Runs program with the arguments and XDG_STATE_HOME set to state_home, every
// other variable inherited, output captured through files in work_folder.
inline ProbeResult RunProbe(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& state_home, const std::filesystem::path& work_folder,
                            const std::vector<std::string>& extra_environment = {}) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "XDG_STATE_HOME=", 15) != 0) environment.emplace_back(*variable);
    }
    environment.push_back("XDG_STATE_HOME=" + state_home.string());
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());

    std::vector<std::string> argument_texts = {program.string()};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& text : texts) result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<char*> envp = pointers(environment);

    const auto out_file = work_folder / "probe.out";
    const auto err_file = work_folder / "probe.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    ProbeResult result;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned != 0) return result;
    EXPECT_EQ(waitpid(child, &result.status, 0), child);
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    };
    result.out = read(out_file);
    result.err = read(err_file);
    return result;
}

}  // namespace corvane::reporter::test
