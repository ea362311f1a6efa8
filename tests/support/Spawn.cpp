#include "support/Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

extern char** environ;

namespace oltest {

std::string selfPath() {
    char buf[PATH_MAX];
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

ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& options) {
    ChildResult result;
    if (args.empty()) return result;

    std::vector<std::string> env;
    auto replaced = [&](const std::string& entry) {
        auto name = entry.substr(0, entry.find('=') + 1);
        for (const auto& e : options.environment)
            if (e.compare(0, name.size(), name) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    env.insert(env.end(), options.environment.begin(), options.environment.end());

    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& t : texts) out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    };
    std::vector<std::string> argv = args;
    auto argvp = pointers(argv);
    auto envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    result.started = true;
    while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

}  // namespace oltest
