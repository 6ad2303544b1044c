#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

// Runs work in a forked child under a file-size limit, so the limit never
// touches the test process. Returns the message of the exception work threw,
// "no error" when it returned, or "killed by signal N" when it died.
namespace corvane::testing {

inline std::string RunWithFileSizeLimit(rlim_t limitBytes, const std::function<void()>& work) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(channel[0]);
        const rlimit limit{limitBytes, limitBytes};
        std::string message = "no error";
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            message = "setrlimit failed";
        } else {
            try {
                work();
            } catch (const std::exception& error) {
                message = error.what();
            }
        }
        const ssize_t ignored = write(channel[1], message.data(), message.size());
        static_cast<void>(ignored);
        _exit(0);
    }
    close(channel[1]);
    std::string message;
    char buffer[512];
    ssize_t got;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return message;
}

}  // namespace corvane::testing
