/*
 * Drives the logging through its public entries and reads back what reached the log file or the
 * simulated debugger. Most tests follow one path: store the settings, log one line, and let that
 * line create the logger and, with the first logger, the shared sinks. Settings therefore have to
 * be in place before the first line, and a test that tries several set-ups calls restart() between
 * them. What happens at process exit cannot be seen from inside, so those tests start this same
 * program again as a child, steer it through environment variables and read the file it leaves
 * behind.
 */
#include "core/common/LoggerFactory.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/common/LogTestFixture.h"

// POSIX leaves this declaration to the program. runChild copies the list so that the child keeps
// the parent's variables.
extern char** environ;

namespace brackenfold {
namespace testing {
namespace {

namespace fs = std::filesystem;

// Adds the path of the log file as it is named when the host sets no name, prefix or suffix.
class LoggerFactory : public LogTestFixture {
protected:
    fs::path logFile(const fs::path& folder) const { return folder / defaultLogFileName(); }
};

// Where the first line puts the file, by command line, host folder, package
// identity, level and the state of the known and temporary folders.
TEST_F(LoggerFactory, LogFolderPrecedence)
{
    const fs::path cmd = m_root / "cmd";
    const fs::path host = m_root / "host";
    ::setenv("BF_LOG_TEST_DIR", (m_root / "env").c_str(), 1);
    const std::string longFamily(64, 'F');  // needs 65 characters with its NUL

    struct Case {
        std::string name;
        // Appended directly to the program name, so a non-empty value has to begin with a space.
        std::string commandArgs;
        std::wstring hostFolder;
        // An empty name stands for a process without package identity.
        std::string family;
        // For an unpackaged process 0 and 1 lead to the temporary folder, 2 and 6 to the maker's
        // folder. With a family name the level makes no difference: Fam_1 at level 0 still gets
        // its package folder.
        int32_t level;
        bool knownFolderFails;
        bool noTemp;
        std::optional<fs::path> expected;  // none: no folder at all
    } cases[] = {
        {"-L", " -L " + cmd.string(), L"", "", 2, false, false, cmd},
        {"-l", " -l " + cmd.string(), L"", "", 2, false, false, cmd},
        {"/L", " /L " + cmd.string(), L"", "", 2, false, false, cmd},
        {"/l", " /l " + cmd.string(), L"", "", 2, false, false, cmd},
        {"expanded", " -x -L %BF_LOG_TEST_DIR%\\sub", L"", "", 2, false, false, m_root / "env/sub"},
        {"command line first", " -L " + cmd.string(), host.wstring(), "Fam_1", 2, false, false, cmd},
        {"first switch wins", " -L " + cmd.string() + " -L " + host.string(), L"", "", 2, false, false, cmd},
        {"switch last", " /l", host.wstring(), "", 2, false, false, host},
        {"empty value", " -L \"\"", host.wstring(), "", 2, false, false, host},
        {"not a switch", " -Lx " + cmd.string() + " -X " + cmd.string(), L"", "", 2, false, false, makerFolder()},
        {"host folder", "", host.wstring(), "", 2, false, false, host},
        {"host folder, backslashes", "", host.wstring() + L"\\deeper\\", "", 2, false, false, host / "deeper"},
        {"packaged", "", L"", "Fam_1", 2, false, false, dataFolder() / "Packages/Fam_1/LocalCache"},
        {"packaged at trace", "", L"", "Fam_1", 0, false, false, dataFolder() / "Packages/Fam_1/LocalCache"},
        {"unpackaged at info", "", L"", "", 2, false, false, makerFolder()},
        {"unpackaged at off", "", L"", "", 6, false, false, makerFolder()},
        {"unpackaged at debug", "", L"", "", 1, false, false, tempFolder()},
        {"unpackaged at trace", "", L"", "", 0, false, false, tempFolder()},
        {"family name too long", "", L"", longFamily, 2, false, false, makerFolder()},
        {"no known folder", "", L"", "Fam_1", 2, true, false, tempFolder()},
        {"no folder at all", "", L"", "", 1, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sinks outlive a case, so without this the second case would go on writing to the
        // first case's file. The failure switches below are set but not cleared in the loop, which
        // relies on the restart to undo them.
        restart();
        bfsim_set_command_line(("core_common_tests" + c.commandArgs).c_str());
        set_log_folder(c.hostFolder);
        bfsim_appmodel_set_package_family_name(c.family.c_str());
        if (c.knownFolderFails) bfsim_shell_set_known_folder_failure(E_FAIL);
        if (c.noTemp) bfsim_set_temp_path_unavailable(1);
        set_log_level(c.level);
        // Storing the settings resolves nothing yet; the folder is worked out when the first
        // logger is created.
        EXPECT_EQ(get_log_directory(), L"");

        // This line creates the logger even when it is not written itself: at level 6 the logger
        // is made first, and then 2 < 6 drops the text.
        EXPECT_NO_THROW(bfremote_log_fmt(2, "BFREMOTE", "into the folder"));
        if (c.expected) {
            EXPECT_EQ(get_log_directory(), folderText(*c.expected));
            ASSERT_TRUE(fs::is_regular_file(logFile(*c.expected)));
            std::string content = readFile(logFile(*c.expected));
            if (c.level <= 2) {
                EXPECT_NE(content.find("into the folder"), std::string::npos);
            } else {
                // At level 6 the file exists but stays empty, because the start banner, a level 5
                // line, is held back as well.
                EXPECT_EQ(content, "");
            }
        } else {
            // Never the root or the working folder: the debugger alone gets the lines.
            EXPECT_EQ(get_log_directory(), L"");
            // An empty folder joined to the file name could give a relative path or one directly
            // under the root, so both places are checked.
            EXPECT_FALSE(fs::exists(fs::current_path() / defaultLogFileName()));
            EXPECT_FALSE(fs::exists(fs::path("/") / defaultLogFileName()));
            // The first message was lost with the failed file opening, so a second one is needed
            // to show that the debugger still gets lines.
            bfremote_log_fmt(2, "BFREMOTE", "second");
            EXPECT_EQ(debugLinesOf("BFREMOTE"), (std::vector<LogLine>{line("BFREMOTE", "info", "second")}));
        }
    }
    ::unsetenv("BF_LOG_TEST_DIR");
}

// The file is tried once per process. A failure costs the message that asked for it, and from then
// on the loggers work without a file.
TEST_F(LoggerFactory, UnwritableFolderLosesTheFirstMessageAndNeverRetriesTheFile)
{
    { std::ofstream(m_root / "blocker") << "a file where a folder should be"; }
    // A regular file in the middle of the path makes it impossible to create the folder, whatever
    // rights the test runs with.
    const fs::path folder = m_root / "blocker/logs";
    bfsim_set_command_line(("core_common_tests -L " + folder.string()).c_str());
    set_log_level(2);

    bfremote_log_fmt(2, "BFREMOTE", "lost");
    // Not even the debugger gets this message: no logger came back, so the entry returns before it
    // writes.
    EXPECT_EQ(bfsim::debugOutput(), "");
    // The folder is reported as resolved although it could not be created.
    EXPECT_EQ(get_log_directory(), folderText(folder));

    // The second attempt succeeds over the debugger alone, and the start banner, still unwritten,
    // comes out ahead of this line.
    bfremote_log_fmt(2, "BFREMOTE", "second");
    EXPECT_EQ(debugLines(), (std::vector<LogLine>{line("logger", "critical", startBanner(GetCurrentProcessId(), 2)),
                                                  line("BFREMOTE", "info", "second")}));

    // The folder becomes writable: the file is still not tried again.
    fs::remove(m_root / "blocker");
    fs::create_directories(folder);
    // A new tag forces another logger creation, while the next line reuses an existing logger.
    // Neither may open the file.
    bfremote_log_fmt(2, "OTHER", "third");
    bfremote_log_fmt(2, "BFREMOTE", "fourth");
    // The start banner, "second", "third" and "fourth".
    EXPECT_EQ(debugLines().size(), 4u);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(LoggerFactory, DisabledFileLoggingStillResolvesFolderAndName)
{
    // Has to come before the first line, since the choice is fixed when the sinks are built.
    set_disable_file_log(true);
    set_log_level(2);
    bfremote_log_fmt(2, "BFREMOTE", "debugger only");
    EXPECT_EQ(get_log_name(), bfp::utf8ToWide(defaultLogFileName()));
    EXPECT_EQ(get_log_directory(), folderText(makerFolder()));
    EXPECT_TRUE(fs::is_directory(makerFolder()));
    // The folder is created on disk all the same, but no file appears in it.
    EXPECT_TRUE(fs::is_empty(makerFolder()));
    EXPECT_EQ(debugLinesOf("BFREMOTE"), (std::vector<LogLine>{line("BFREMOTE", "info", "debugger only")}));

    // Too late to change it: the sinks exist.
    set_disable_file_log(false);
    bfremote_log_fmt(2, "OTHER", "still debugger only");
    EXPECT_TRUE(fs::is_empty(makerFolder()));
}

TEST_F(LoggerFactory, FileNameFromTheHostOrFromPrefixStemAndSuffix)
{
    // A name given by the host replaces the whole generated name: with prefix "a_" and suffix
    // "_b", "custom name.txt" gets neither of them, nor ".log".
    struct Case {
        std::wstring name;
        std::string prefix;
        std::string suffix;
        std::string expected;
    } cases[] = {
        {L"", "", "", "bfremote." + programStem() + ".log"},
        {L"", "a_", "_b", "a_bfremote." + programStem() + "_b.log"},
        {L"custom name.txt", "a_", "_b", "custom name.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        restart();
        set_log_name(c.name);
        set_log_name_prefix(c.prefix);
        set_log_name_suffix(c.suffix);
        set_log_level(2);
        // Until the first line the getter returns what the host stored, which is empty when the
        // name is to be generated. Afterwards it returns the name in use, extension included.
        EXPECT_EQ(get_log_name(), c.name);
        bfremote_log_fmt(2, "BFREMOTE", "named");
        EXPECT_EQ(get_log_name(), bfp::utf8ToWide(c.expected));
        // The whole folder is listed, so a second file under another name would fail the case too.
        // This needs restart() to leave no file of the previous case.
        std::vector<std::string> files;
        for (auto& entry : fs::directory_iterator(makerFolder())) files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{c.expected});
    }
}

// Both kinds of slash end the folder part, and just the last extension goes: "name.with.dots.so"
// gives "name.with.dots". The result has no ".log" yet.
TEST_F(LoggerFactory, ComposedNameUsesTheModuleFileWithoutItsLastExtension)
{
    struct Case {
        std::wstring modulePath;
        std::wstring expected;
    } cases[] = {
        {L"/usr/lib/libBrackenfold.so", L"a_bfremote.libBrackenfold_b"},
        {L"C:\\Program Files\\Quarn\\sample.dll", L"a_bfremote.sample_b"},
        {L"/opt/x/name.with.dots.so", L"a_bfremote.name.with.dots_b"},
        {L"/opt/x/core_common_tests", L"a_bfremote.core_common_tests_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::composeLogFileName("a_", c.modulePath, "_b"), c.expected);
}

TEST_F(LoggerFactory, LaterCreationsReportNewSettingsButKeepTheOpenFile)
{
    set_log_level(2);
    bfremote_log_fmt(2, "BFREMOTE", "first");
    const fs::path host = m_root / "host";
    set_log_folder(host.wstring());
    set_log_name(L"renamed.log");
    // The name is stored in the same field the getter reads, so it shows at once. The host folder
    // has a field of its own, and the reported folder follows at the next logger creation.
    EXPECT_EQ(get_log_name(), L"renamed.log");
    EXPECT_EQ(get_log_directory(), folderText(makerFolder()));

    // The new tag makes the logging resolve and create the host's folder, yet the line goes to the
    // file that is already open in the old one.
    bfremote_log_fmt(2, "NEWTAG", "second");
    EXPECT_EQ(get_log_directory(), folderText(host));
    EXPECT_TRUE(fs::is_directory(host));
    EXPECT_TRUE(fs::is_empty(host));
    EXPECT_NE(readFile(logFile(makerFolder())).find("second"), std::string::npos);
}

TEST_F(LoggerFactory, LinesHaveTheLogFormatAndReachTheFileAtOnce)
{
    set_log_level(2);
    set_log_header("HEADER TEXT");
    bfremote_log_fmt(2, "BFREMOTE", "%s() value %d", "brackenfold::Sample::run", 42);
    // Read while the process still has the file open, so the line is found here only if it was
    // flushed as soon as it was written.
    std::string content = readFile(logFile(makerFolder()));
    auto lines = parseLogLines(content);
    // The start banner comes first, then the line logged above.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], line("BFREMOTE", "info", "brackenfold::Sample::run() value 42"));
    // The expected line is built from logger, level and text alone, so thread and date are checked
    // on their own.
    EXPECT_EQ(lines[1].thread, std::to_string(GetCurrentThreadId()));
    char today[16];
    std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%d/%m/%y", std::localtime(&now));
    EXPECT_EQ(lines[1].date.substr(0, 8), today);
    // Storing a header does not put it into the file.
    EXPECT_EQ(content.find("HEADER TEXT"), std::string::npos);

    // A line at level off is written and flushed like any other.
    bfremote_log_fmt(6, "BFREMOTE", "at off");
    lines = parseLogLines(readFile(logFile(makerFolder())));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], line("BFREMOTE", "off", "at off"));
}

TEST_F(LoggerFactory, RotatesBeforeALineWouldPassTheLimitKeepingOneOlderFile)
{
    const fs::path folder = makerFolder();
    fs::create_directories(folder);
    const fs::path current = logFile(folder);
    // The rotating sink puts the index before the extension: "x.log" becomes "x.1.log".
    const fs::path older = folder / ("bfremote." + programStem() + ".1.log");
    { std::ofstream(current) << "previous run\r\n"; }
    { std::ofstream(older) << "oldest"; }
    // Grows the file to 67108854 bytes, ten short of the limit, so that any log line would pass
    // it. The text at its start is kept.
    fs::resize_file(current, logging::kMaxLogFileSize - 10);
    set_log_level(2);

    bfremote_log_fmt(2, "BFREMOTE", "after rotation");
    // The full file was renamed over the one that held "oldest"; its size and first bytes show
    // that it is the same file.
    EXPECT_EQ(fs::file_size(older), logging::kMaxLogFileSize - 10);
    EXPECT_EQ(readFilePrefix(older, 14), "previous run\r\n");
    // The start banner is the first line written, so it already goes to the fresh file.
    EXPECT_EQ(parseLogLines(readFile(current)),
              (std::vector<LogLine>{line("logger", "critical", startBanner(GetCurrentProcessId(), 2)),
                                    line("BFREMOTE", "info", "after rotation")}));
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    // Exactly two files: rotation left no third one behind.
    EXPECT_EQ(names, (std::set<std::string>{current.filename().string(), older.filename().string()}));
}

TEST_F(LoggerFactory, ExistingFileIsAppendedToNotRotated)
{
    fs::create_directories(makerFolder());
    { std::ofstream(logFile(makerFolder())) << "previous run\r\n"; }
    set_log_level(2);
    bfremote_log_fmt(2, "BFREMOTE", "appended");
    std::string content = readFile(logFile(makerFolder()));
    // The earlier text is 14 bytes long, counting its CR LF, and what follows it has to be the
    // banner and the new line.
    EXPECT_EQ(content.substr(0, 14), "previous run\r\n");
    EXPECT_EQ(parseLogLines(content.substr(14)).size(), 2u);
    EXPECT_EQ(fs::directory_iterator(makerFolder())->path(), logFile(makerFolder()));
    EXPECT_EQ(std::distance(fs::directory_iterator(makerFolder()), fs::directory_iterator()), 1);
}

TEST_F(LoggerFactory, LogAfterShutdownMakesANewLoggerOverTheSameSinks)
{
    set_log_level(2);
    bfremote_log_fmt(2, "BFREMOTE", "before");
    // Drops the loggers but not the sinks, and writes the stop banner before it does.
    logging::logShutdown();
    EXPECT_EQ(logging::findLogger("BFREMOTE"), nullptr);
    EXPECT_EQ(logging::findLogger("logger"), nullptr);
    // A new logger is registered over the old sinks. No second start banner is expected, because
    // that one belongs to the building of the sinks.
    bfremote_log_fmt(2, "BFREMOTE", "after");
    const long pid = GetCurrentProcessId();
    EXPECT_EQ(parseLogLines(readFile(logFile(makerFolder()))),
              (std::vector<LogLine>{line("logger", "critical", startBanner(pid, 2)), line("BFREMOTE", "info", "before"),
                                    line("logger", "critical", stopBanner(pid)), line("BFREMOTE", "info", "after")}));
}

TEST_F(LoggerFactory, ConcurrentFirstLinesCreateEachLoggerOnce)
{
    set_log_level(2);
    const int kThreads = 16;
    const char* const tags[] = {"BFREMOTE", "T1", "T2", "T3"};
    // A starting gate: each thread counts itself off and then spins until the count is zero, so
    // that all sixteen reach the first logger creation together.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            // Four threads share each tag; threads 1, 5, 9 and 13 all race to create "T1".
            bfremote_log_fmt(2, tags[i % 4], "thread %d", i);
            // Private text is off, so a format beginning with "%s()" is replaced by "%s()
            // [redacted]". The function name survives and the thread number is dropped.
            bfremote_log_private_fmt(2, tags[i % 4], "%s() thread %d", "f", i);
        });
    }
    for (auto& t : threads) t.join();

    auto lines = parseLogLines(readFile(logFile(makerFolder())));
    // The order between threads is open, so the lines are compared as a multiset. Repeats still
    // count: "ALL__T1: f() [redacted]" has to occur four times, and a lost or doubled line fails
    // the test.
    std::multiset<std::string> seen;
    for (auto& l : lines) seen.insert(l.logger + ": " + l.text);
    std::multiset<std::string> expected = {"logger: " + startBanner(GetCurrentProcessId(), 2)};
    for (int i = 0; i < kThreads; ++i) {
        expected.insert(std::string(tags[i % 4]) + ": thread " + std::to_string(i));
        expected.insert("ALL__" + std::string(tags[i % 4]) + ": f() [redacted]");
    }
    EXPECT_EQ(seen, expected);
    // Whichever thread wins, the banner has to be in the file before any other line.
    EXPECT_EQ(lines.front(), line("logger", "critical", startBanner(GetCurrentProcessId(), 2)));
}

// --- Banners at start and exit, in a child process -------------------------------

struct Child {
    pid_t pid = 0;
    // WIFEXITED is false for -1, so a child that could not be started fails the caller's first
    // check.
    int status = -1;
};

// Runs a single LoggerFactoryChild test in a new process of this same program and waits for its
// end. The extra variables are "NAME=value" strings added to the parent's environment.
Child runChild(const std::string& test, const std::vector<std::string>& extraEnv)
{
    std::string filter = "--gtest_filter=LoggerFactoryChild." + test;
    std::string exe = "/proc/self/exe";
    std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
    // A copy, because the spawn call takes non-const pointers. It has to stay alive until that
    // call, as envp points into its strings.
    std::vector<std::string> env = extraEnv;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    Child child;
    if (::posix_spawn(&child.pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return child;
    ::waitpid(child.pid, &child.status, 0);
    return child;
}

// Null in an ordinary run, which makes the child tests skip themselves; set when runChild started
// the process.
const char* childFolder() { return ::getenv("BF_LOG_CHILD_FOLDER"); }

// Logs when the exit has already shut the logging down. The call has to return without a crash,
// and the parent checks that the line is not in the file.
void atExitAfterEverything() { bfremote_log_fmt(2, "BFREMOTE", "late line at exit"); }

// Runs only as the child of the tests below: logs into the given folder and
// leaves the stop banner to the exit.
TEST(LoggerFactoryChild, LogsAndExits)
{
    if (!childFolder()) GTEST_SKIP() << "runs as a child process";
    // Registered before anything logs, so it runs after the logging's statics are gone.
    if (::getenv("BF_LOG_CHILD_LATE")) std::atexit(atExitAfterEverything);
    set_log_folder(bfp::utf8ToWide(childFolder()));
    // Whoever starts this test has to pass BF_LOG_CHILD_LEVEL, since its value goes straight to
    // atoi.
    set_log_level(std::atoi(::getenv("BF_LOG_CHILD_LEVEL")));
    bfremote_log_fmt(2, "BFREMOTE", "child line");
}

// Runs only as the child of the test below: a detached thread (as a machine
// destroyed by its own task leaves its worker) logs without pause while the
// process exits.
TEST(LoggerFactoryChild, ExitsWhileADetachedThreadLogs)
{
    if (!childFolder()) GTEST_SKIP() << "runs as a child process";
    set_log_folder(bfp::utf8ToWide(childFolder()));
    set_log_level(2);
    // Keeps the test from returning before the worker has written a line, so that sinks and
    // loggers exist when the exit begins.
    std::promise<void> started;
    std::future<void> running = started.get_future();
    // The promise moves into the thread, which outlives this function; the lambda is mutable so
    // that it can fulfil it.
    std::thread([started = std::move(started)]() mutable {
        bfremote_log_fmt(2, "BFREMOTE", "worker line");
        started.set_value();
        // Starts with "WORKER" at i = 0, so a second logger may be created while the process is
        // already exiting. The loop has no end: the process exit stops it.
        for (unsigned i = 0;; ++i) bfremote_log_fmt(2, i % 2 ? "BFREMOTE" : "WORKER", "worker line %u", i);
    }).detach();
    running.wait();
}

TEST_F(LoggerFactory, ExitWithADetachedThreadInItsLogLineIsClean)
{
    // The outcome depends on where the exit catches the worker, so the race is run five times,
    // each with a folder of its own.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const fs::path folder = m_root / ("detached" + std::to_string(run));
        Child child = runChild("ExitsWhileADetachedThreadLogs", {"BF_LOG_CHILD_FOLDER=" + folder.string()});
        // False when a signal ended the child, as a crash in the logging during exit would.
        ASSERT_TRUE(WIFEXITED(child.status));
        ASSERT_EQ(WEXITSTATUS(child.status), 0);
        auto lines = parseLogLines(readFile(logFile(folder)));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), line("logger", "critical", startBanner(child.pid, 2)));
        // How many worker lines there are, and where the stop banner falls among them, depends on
        // timing, so it is searched for instead of expected last.
        EXPECT_NE(std::find(lines.begin(), lines.end(), line("logger", "critical", stopBanner(child.pid))), lines.end());
    }
}

TEST_F(LoggerFactory, BannersAtStartAndExit)
{
    const fs::path folder = m_root / "child";
    // With the late variable set, the child registers its exit handler before it logs. Exit
    // handlers run in reverse order, so that handler comes after the stop banner.
    Child child = runChild("LogsAndExits", {"BF_LOG_CHILD_FOLDER=" + folder.string(), "BF_LOG_CHILD_LEVEL=2",
                                            "BF_LOG_CHILD_LATE=1"});
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    const std::string content = readFile(logFile(folder));
    EXPECT_EQ(parseLogLines(content),
              (std::vector<LogLine>{line("logger", "critical", startBanner(child.pid, 2)),
                                    line("BFREMOTE", "info", "child line"),
                                    line("logger", "critical", stopBanner(child.pid))}));
    EXPECT_EQ(content.find("late line"), std::string::npos);

    const fs::path quiet = m_root / "quiet";
    // At level 6 the child line and both banners are held back, but the logger is still created,
    // which leaves an empty file.
    child = runChild("LogsAndExits", {"BF_LOG_CHILD_FOLDER=" + quiet.string(), "BF_LOG_CHILD_LEVEL=6"});
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    ASSERT_TRUE(fs::is_regular_file(logFile(quiet)));
    EXPECT_EQ(readFile(logFile(quiet)), "");
}

}  // namespace
}  // namespace testing
}  // namespace brackenfold
