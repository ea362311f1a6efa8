/*
 * Starts child processes with posix_spawn and collects how they end. startChild fills a
 * RunningChild with the pid and, when asked, the read end of an output pipe; readLine consumes
 * that pipe, and waitChild reaps the process and closes it. A start that fails gives a
 * RunningChild with no pid, which waitChild turns into a result marked as not started.
 */
#include "support/Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

extern char** environ;

namespace oltest {

std::string selfPath() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string siblingProgram(const std::string& name) {
    return (std::filesystem::path(selfPath()).parent_path() / name).string();
}

bool ChildResult::exited() const { return started && WIFEXITED(status); }

int ChildResult::exitCode() const { return exited() ? WEXITSTATUS(status) : -1; }

bool ChildResult::signalled() const { return started && WIFSIGNALED(status); }

std::string ChildResult::description() const {
    if (!started) return "not started";
    if (exited()) return "exit " + std::to_string(exitCode());
    if (signalled()) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

RunningChild startChild(const std::vector<std::string>& args, const ChildOptions& options, bool pipeOutput) {
    RunningChild child;
    if (args.empty()) return child;

    std::vector<std::string> env;
    // The compared name includes its "=", so an option "PATH=/x" replaces "PATH=/bin" but leaves
    // "PATHEXT=1" alone.
    auto replaced = [&](const std::string& entry) {
        auto name = entry.substr(0, entry.find('=') + 1);
        for (const auto& e : options.environment)
            if (e.compare(0, name.size(), name) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    env.insert(env.end(), options.environment.begin(), options.environment.end());

    // The pointers refer into the given strings, so `argv` and `env` must stay unchanged until
    // posix_spawn returns. The closing null ends the list.
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& t : texts) out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    };
    std::vector<std::string> argv = args;
    auto argvp = pointers(argv);
    auto envp = pointers(env);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both original pipe ends out of the child; the dup2 copy on standard
    // output does not inherit that flag.
    if (pipeOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeOutput) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        if (!options.outputFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order added: standard output must already be the file when
        // standard error is copied from it.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, or readLine would never see the end of the output.
    if (pipeOutput) ::close(pipeFds[1]);
    if (rc != 0) {
        if (pipeOutput) ::close(pipeFds[0]);
        return child;
    }
    child.pid = pid;
    child.outputFd = pipeOutput ? pipeFds[0] : -1;
    return child;
}

std::string readLine(RunningChild& child) {
    std::string line;
    if (child.outputFd < 0) return line;
    char c;
    for (;;) {
        // Reading one byte at a time takes nothing beyond the newline, so the next call starts at
        // the next line.
        ssize_t n = ::read(child.outputFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line.push_back(c);
    }
    return line;
}

bool signalChild(const RunningChild& child, int signal) { return child.started() && ::kill(child.pid, signal) == 0; }

ChildResult waitChild(RunningChild& child) {
    ChildResult result;
    if (!child.started()) return result;
    result.started = true;
    // A signal can interrupt the wait, which is then repeated.
    while (::waitpid(child.pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    if (child.outputFd >= 0) ::close(child.outputFd);
    // Resetting the handle makes a second wait return "not started" instead of closing the
    // descriptor again.
    child = RunningChild{};
    return result;
}

ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& options) {
    auto child = startChild(args, options);
    return waitChild(child);
}

}  // namespace oltest
