// Starting a child process and waiting for its end: the simulated host
// programs of the tests, and the launches of the scripted day.
#pragma once

#include <string>
#include <vector>

namespace oltest {

// The absolute path of the running program.
std::string selfPath();
// A program built in the same folder as the running one.
std::string siblingProgram(const std::string& name);

struct ChildOptions {
    // "NAME=value" entries for the child's environment; each replaces a
    // variable of the same name, the rest is this process's environment.
    std::vector<std::string> environment;
    // File that takes the child's standard output and error (empty: this
    // process's own).
    std::string outputFile;
};

struct ChildResult {
    bool started = false;
    int status = 0;  // as waitpid reports it
    bool exited() const;
    // The exit code; -1 when the child did not start or died by a signal.
    int exitCode() const;
    bool signalled() const;
    // "exit 0", "signal 11" or "not started", for failure messages.
    std::string description() const;
};

// Runs `args[0]` with `args` and waits for it to end.
ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& options = {});

// A child started without waiting for it.
struct RunningChild {
    int pid = -1;
    // Read end of a pipe holding the child's standard output, when asked for.
    int outputFd = -1;
    bool started() const { return pid > 0; }
};

// Starts `args[0]` with `args`. With `pipeOutput` the child's standard output
// goes to `outputFd` (and `options.outputFile` is not used for it).
RunningChild startChild(const std::vector<std::string>& args, const ChildOptions& options = {},
                        bool pipeOutput = false);
// One line of the child's piped output, without its end; empty at the end.
std::string readLine(RunningChild& child);
// Sends `signal` to the child.
bool signalChild(const RunningChild& child, int signal);
// Waits for the child's end and closes its pipe.
ChildResult waitChild(RunningChild& child);

}  // namespace oltest
