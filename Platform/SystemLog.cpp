#include "Platform/SystemLog.h"

#include <cstdio>
#include <deque>

#include "Platform/Mutex.h"
#include "Platform/testing/SystemLog.h"

namespace platform {

namespace {
struct LogState {
    platform::Mutex m;
    std::deque<std::string> entries;
    bool echo OL_GUARDED_BY(m) = true;
};
LogState& state() {
    static LogState* s = new LogState;
    return *s;
}
// A long-running host must not grow without bound; the console keeps the newest entries.
constexpr std::size_t kMaxEntries = 100000;
}  // namespace

void SystemLog::write(const std::string& entry) {
    auto& s = state();
    platform::MutexLock lock(s.m);
    if (s.entries.size() >= kMaxEntries) s.entries.pop_front();
    s.entries.push_back(entry);
    if (s.echo) {
        std::fputs(entry.c_str(), stderr);
        if (entry.empty() || entry.back() != '\n') std::fputc('\n', stderr);
    }
}

void SystemLog::setEcho(bool echo) {
    auto& s = state();
    platform::MutexLock lock(s.m);
    s.echo = echo;
}

bool SystemLog::echo() {
    auto& s = state();
    platform::MutexLock lock(s.m);
    return s.echo;
}

namespace testing {

std::vector<std::string> systemLogEntries() {
    auto& s = state();
    platform::MutexLock lock(s.m);
    return {s.entries.begin(), s.entries.end()};
}

void clearSystemLog() {
    auto& s = state();
    platform::MutexLock lock(s.m);
    s.entries.clear();
}

}  // namespace testing

}  // namespace platform
