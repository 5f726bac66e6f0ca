// Runs this test program again as a child process, for tests that need a real
// crash or a second process: the child runs one (usually disabled) test chosen
// by a gtest filter, with extra environment variables.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bftest {

// For a child that crashes on purpose: the sanitizers leave the signals alone.
inline const char* crashAsanOptions()
{
    return "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
           "detect_leaks=0:allow_user_segv_handler=1";
}

// The one place that says how ThreadSanitizer runs a child that crashes on
// purpose (runSelf adds it to every child given crashAsanOptions()): the signals
// are left to the crash handler, and the calls that the handler makes from its
// signal handler are not reported. Recording a crash from inside the signal is
// the handler's job; what it may call there is bounded by its watchdog, not by
// async-signal safety. The suppressions and other options stay as set.
inline std::string crashTsanOptions()
{
    const char* inherited = std::getenv("TSAN_OPTIONS");
    std::string options = "TSAN_OPTIONS=";
    if (inherited && *inherited) options += std::string(inherited) + ":";
    return options + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
                     "report_signal_unsafe=0";
}

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    bool exited = false;
    int exitCode = -1;
    bool signaled = false;
    int signal = 0;
    double seconds = 0;
    std::string output;  // standard output and error together
};

inline double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs `program` --gtest_filter=<filter> --gtest_also_run_disabled_tests (a
// test program built with the tests, or a copy of one) with the environment
// plus `extraEnvironment` ("NAME=value", replacing a variable of that name). A
// child still running after `timeoutSeconds` is killed.
inline ChildResult runProgram(const std::string& program, const std::string& filter,
                              const std::vector<std::string>& extraEnvironment, double timeoutSeconds = 60)
{
    ChildResult result;
    std::vector<std::string> extras = extraEnvironment;
    for (const auto& extra : extraEnvironment)
        if (extra == crashAsanOptions()) extras.push_back(crashTsanOptions());
    const std::vector<std::string>& extraEnv = extras;
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& extra : extraEnv)
            if (extra.substr(0, extra.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& extra : extraEnv) env.push_back(extra);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    std::string filterArg = "--gtest_filter=" + filter;
    char disabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filterArg.c_str()), disabled, nullptr};

    int fds[2];
    if (pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    double start = monotonicSeconds();
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return result;
    }
    result.started = true;
    bool open = true;
    while (open) {
        double left = timeoutSeconds - (monotonicSeconds() - start);
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) open = false;
        else result.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = monotonicSeconds() - start;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.signal = WTERMSIG(status);
    }
    return result;
}

// runProgram of this test program itself (/proc/self/exe).
inline ChildResult runSelf(const std::string& filter, const std::vector<std::string>& extraEnvironment,
                           double timeoutSeconds = 60)
{
    return runProgram("/proc/self/exe", filter, extraEnvironment, timeoutSeconds);
}

// A fresh folder of this user's, removed with everything in it when destroyed.
// Its own inline namespace keeps it a distinct class from the TempFolder of
// tests/support/TempFolder.h (whose path has no trailing '/'): the two share a
// name, and one definition per name is what the linker keeps.
inline namespace child {
class TempFolder {
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/bftest.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) m_path = name.data();
    }
    ~TempFolder()
    {
        if (m_path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The folder, ending in '/'.
    std::string path() const { return m_path + "/"; }

private:
    std::string m_path;
};
}  // namespace child

}  // namespace bftest
