#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

// Runs corvane-cli as a shell would, with its output captured.
namespace corvane::cli {

using testing::ReadFile;
using testing::TempFolder;

enum class StdoutKind {
    File,        // captured
    ClosedPipe,  // a pipe nobody reads: writing fails with EPIPE
    Closed,      // descriptor 1 not open at all
    Full,        // /dev/full: writing fails with ENOSPC
};

struct Invocation {
    Invocation(std::vector<std::string> argumentList, std::string workingFolder = ".")
        : arguments(std::move(argumentList)), folder(std::move(workingFolder)) {}

    std::vector<std::string> arguments;
    std::string folder = ".";
    std::string program = CORVANE_CLI_PATH;
    std::vector<std::pair<std::string, std::string>> environment;
    int pendingSignal = 0;          // raised, blocked, before the tool starts
    bool stderrOnTerminal = false;  // standard error on a pseudo-terminal
    StdoutKind stdoutKind = StdoutKind::File;
    std::optional<std::string> standardInput;    // fed through a pipe; none: the test's own
    bool keepStandardInputOpen = false;          // the pipe stays open until CloseStandardInput
    std::vector<std::pair<int, rlim_t>> limits;  // resource and limit, set before the tool starts
    std::optional<uid_t> user;                   // run as this user (same number as group); needs root
};

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A started tool: Finish waits for it and collects what it printed.
class RunningCli {
public:
    explicit RunningCli(const Invocation& invocation) : invocation_(invocation) { Start(); }
    ~RunningCli() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        CloseStandardInput();
        if (terminal_ >= 0) close(terminal_);
    }

    // Ends the standard input pipe once all of Invocation::standardInput is in it.
    void CloseStandardInput() {
        if (feeder_.joinable()) feeder_.join();
        if (inputWriteEnd_ >= 0) close(inputWriteEnd_);
        inputWriteEnd_ = -1;
    }

    // What the tool has written to standard output so far.
    std::string OutputSoFar() const { return ReadFile(outPath_); }
    RunningCli(const RunningCli&) = delete;
    RunningCli& operator=(const RunningCli&) = delete;

    pid_t Pid() const { return child_; }
    // True once the tool has ended; Finish still collects it.
    bool HasEnded() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == child_;
    }

    Result Finish() {
        Result result;
        int status = 0;
        if (!invocation_.keepStandardInputOpen) CloseStandardInput();
        waitpid(child_, &status, 0);
        CloseStandardInput();
        child_ = -1;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadFile(outPath_);
        if (invocation_.stderrOnTerminal) {
            // The terminal hands over what was written in as many reads as
            // it likes; once the tool has gone, the end shows as EIO.
            char buffer[4096];
            ssize_t got = 0;
            while ((got = read(terminal_, buffer, sizeof buffer)) > 0) {
                result.err.append(buffer, static_cast<std::size_t>(got));
            }
        } else {
            result.err = ReadFile(errPath_);
        }
        return result;
    }

private:
    void Start() {
        std::string terminalName;
        if (invocation_.stderrOnTerminal) {
            terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
            if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) return;
            terminalName = ptsname(terminal_);
        }
        int channel[2] = {-1, -1};
        if (invocation_.stdoutKind == StdoutKind::ClosedPipe && pipe(channel) != 0) return;
        int input[2] = {-1, -1};
        if (invocation_.standardInput && pipe2(input, O_CLOEXEC) != 0) return;
        testing::WriteFile(outPath_, "");
        child_ = fork();
        if (child_ == 0) {
            if (input[0] >= 0 && dup2(input[0], STDIN_FILENO) < 0) _exit(127);
            RunChild(terminalName, channel[0], channel[1]);
        }
        if (channel[0] >= 0) {
            close(channel[0]);  // nobody reads: the tool's writes fail with EPIPE
            close(channel[1]);
        }
        if (input[0] >= 0) {
            close(input[0]);
            inputWriteEnd_ = input[1];
            // A thread of its own, so that a tool that writes before it has
            // read everything never waits on the test. A tool that stops
            // reading makes the writes fail (EPIPE; SIGPIPE is ignored here).
            signal(SIGPIPE, SIG_IGN);
            feeder_ = std::thread([fd = input[1], bytes = *invocation_.standardInput] {
                std::size_t done = 0;
                while (done < bytes.size()) {
                    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
                    if (put <= 0) return;
                    done += static_cast<std::size_t>(put);
                }
            });
        }
    }

    [[noreturn]] void RunChild(const std::string& terminalName, int pipeReadEnd, int pipeWriteEnd) {
        int out = pipeWriteEnd;
        if (invocation_.stdoutKind == StdoutKind::Full) out = open("/dev/full", O_WRONLY);
        if (invocation_.stdoutKind == StdoutKind::File || invocation_.stdoutKind == StdoutKind::Closed) {
            out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        const int err = invocation_.stderrOnTerminal ? open(terminalName.c_str(), O_RDWR | O_NOCTTY)
                                                     : open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            chdir(invocation_.folder.c_str()) != 0) {
            _exit(127);
        }
        if (invocation_.stdoutKind == StdoutKind::ClosedPipe) WaitForReaderGone(pipeReadEnd);
        if (invocation_.stdoutKind == StdoutKind::Closed) close(STDOUT_FILENO);
        for (const auto& [name, value] : invocation_.environment) setenv(name.c_str(), value.c_str(), 1);
        // As a shell starts a foreground command, whatever the test runner ignores.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (invocation_.pendingSignal != 0) {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, invocation_.pendingSignal);
            sigprocmask(SIG_BLOCK, &blocked, nullptr);
            raise(invocation_.pendingSignal);
        }
        if (invocation_.user) {
            const gid_t group = static_cast<gid_t>(*invocation_.user);
            if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
                setresuid(*invocation_.user, *invocation_.user, *invocation_.user) != 0) {
                _exit(127);
            }
        }
        std::vector<char*> argv;
        std::string program = invocation_.program;
        argv.push_back(program.data());
        std::vector<std::string> arguments = invocation_.arguments;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (const auto& [resource, value] : invocation_.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0) _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    // The pipe reports an error on its write end once the parent has closed
    // the only other read end.
    static void WaitForReaderGone(int readEnd) {
        close(readEnd);
        pollfd watch{STDOUT_FILENO, POLLOUT, 0};
        for (int i = 0; i < 5000; ++i) {
            if (poll(&watch, 1, 1) >= 0 && (watch.revents & POLLERR) != 0) return;
        }
    }

    Invocation invocation_;
    TempFolder capture_;
    std::string outPath_ = capture_ / "stdout";
    std::string errPath_ = capture_ / "stderr";
    int terminal_ = -1;
    pid_t child_ = -1;
    int inputWriteEnd_ = -1;
    std::thread feeder_;
};

inline Result RunCli(const Invocation& invocation) {
    RunningCli running(invocation);
    return running.Finish();
}

}  // namespace corvane::cli
