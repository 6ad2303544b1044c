#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

// Runs work in a forked child, so limits, user switches and kills never touch
// the test process. The child reports the message of the exception work threw
// through a pipe; gtest assertions inside work do not reach the parent, so
// work throws to report a problem.
namespace corvane::testing {

struct ChildOptions {
    std::optional<rlim_t> fileSizeLimit;
    std::optional<uid_t> user;  // switched to (with the same number as group, no other groups)
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

namespace detail {

inline std::string PrepareChild(const ChildOptions& options) {
    if (options.fileSizeLimit) {
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    }
    if (options.user) {
        const gid_t group = static_cast<gid_t>(*options.user);
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
            setresuid(*options.user, *options.user, *options.user) != 0) {
            return "cannot switch to user " + std::to_string(*options.user);
        }
    }
    return {};
}

// Waits for the child until the deadline; kills it then.
inline int WaitOrKill(pid_t child, std::chrono::milliseconds timeout, bool& timedOut) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            timedOut = true;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

}  // namespace detail

// Returns the message of the exception work threw, "no error" when it
// returned, "killed by signal N" when it died, or "timed out" when it was
// still running after the timeout (it is killed then).
inline std::string RunInChild(const std::function<void()>& work, const ChildOptions& options = {}) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(channel[0]);
        std::string message = detail::PrepareChild(options);
        if (message.empty()) {
            message = "no error";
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
    bool timedOut = false;
    const int status = detail::WaitOrKill(child, options.timeout, timedOut);
    std::string message;
    char buffer[512];
    ssize_t got;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    if (timedOut) return "timed out";
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return message;
}

inline ChildOptions Within(std::chrono::milliseconds timeout) {
    ChildOptions options;
    options.timeout = timeout;
    return options;
}

inline ChildOptions AsUser(uid_t user, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    ChildOptions options;
    options.user = user;
    options.timeout = timeout;
    return options;
}

inline std::string RunWithFileSizeLimit(rlim_t limitBytes, const std::function<void()>& work) {
    ChildOptions options;
    options.fileSizeLimit = limitBytes;
    return RunInChild(work, options);
}

// Two users without any other rights, for the cases that must hold for an
// ordinary user (and against another one). Switching needs root.
inline constexpr uid_t kVictimUser = 54321;
inline constexpr uid_t kOtherUser = 54322;

inline bool CanSwitchUsers() { return geteuid() == 0; }

// Built with AddressSanitizer, which reserves terabytes of address space: an
// address-space limit (RLIMIT_AS) cannot be tested then.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace corvane::testing
