// The soak program: every active object started, driven, stopped and destroyed
// over and over, alone, under load, with its last reference let go on each thread
// that may hold it and with a fault at each step of its main road; after every
// cycle, nothing of the cycle may be left (handles, threads, registrations), and
// the live heap after the last cycle must be within 1 MiB of the heap after the
// hundredth.
//
//   soak [seconds] [--only name,name] [--cycles n] [--list]
//
// seconds (default 60) is shared evenly between the subjects; --cycles ends each
// subject after n cycles instead (or when its share of the time is up, whichever
// comes first when both are given). Exit status 0 when every cycle was clean.
// SOAK_DEBUG=1 in the environment prints, after each cycle, what it left open
// at its end and how long that took to go.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZER_HEAP 1
// The sanitizers' allocator: bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include "core/common/LoggerFactory.h"
#include "core/common/Logging.h"
#include "platform/control.h"
#include "tests/soak/Soak.h"

namespace soak {

// --- Helpers ---------------------------------------------------------------------------

Load::Load(std::function<void(int, int)> work, bool enabled, int maxRounds)
{
    // A disabled load starts no thread, so stop() later finds an empty list and has nothing to
    // join.
    if (!enabled) return;
    // Each thread adds one here after its first call of work, and the constructor waits for the
    // count of kThreads, so that the caller goes on with the load already running.
    Counter started;
    for (int t = 0; t < kThreads; ++t) {
        m_threads.emplace_back([this, t, work, maxRounds, &started] {
            for (int round = 0;; ++round) {
                work(t, round);
                if (round == 0) started.add();
                if (m_stop.load()) break;
                // With maxRounds 3 a thread does rounds 0, 1 and 2 and then sleeps until stop(),
                // so it stays alive without adding more work. Zero or less means no limit.
                if (maxRounds > 0 && round + 1 >= maxRounds) {
                    std::unique_lock<std::mutex> guard(m_lock);
                    m_stopped.wait(guard, [this] { return m_stop.load(); });
                    break;
                }
                std::this_thread::yield();
            }
        });
    }
    started.waitFor(kThreads);
}

void Load::stop()
{
    {
        // The flag is set under the lock the parked threads wait with. Otherwise a thread could
        // find m_stop false, miss the notification before it sleeps, and leave the join below
        // waiting for good.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_stopped.notify_all();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
}

// Joins before returning, so fn may refer to the caller's locals and its effects are visible to
// the caller afterwards.
void onOtherThread(const std::function<void()>& fn) { std::thread(fn).join(); }

// Counts matches that do not overlap: "aa" in "aaaa" gives 2, found at 0 and 2. The part must not
// be empty, because the search moves on by its length.
int loggedCount(const std::string& part)
{
    const std::string text = bfsim::debugOutput();
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

void Cycle::checkReportedOnce(const std::string& text)
{
    const int n = loggedCount(text);
    check(n == 1, "\"" + text + "\" logged " + std::to_string(n) + " times, not once");
}

namespace {

// --- What is left after a cycle ------------------------------------------------------

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // A thread may end between the directory read and this open. Its name is then empty but
        // still counted, which is one reason the callers poll the count instead of reading it
        // once.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Includes the calling thread and the watchdog's, so the number only means something against an
// earlier count.
int threadCount() { return static_cast<int>(threadNames().size()); }

// The live heap in bytes (the sanitizer's count where there is one).
size_t heapBytes()
{
#ifdef SOAK_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks are mapped separately and appear only in hblkhd, so both fields are needed for
    // the live total.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Takes the second field of statm, the resident pages, times the page size. An unreadable file
// gives 0.
size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// 1572864 gives "1.50 MiB". A negative value keeps its minus sign, so callers that show growth add
// only the plus.
std::string mib(long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

// Waits (real time, up to two seconds) for a detached or ending thread to go.
bool waitUntil(const std::function<bool()>& done)
{
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);;) {
        // Tested before the deadline, so a condition that already holds returns without sleeping,
        // and it is tried at least once.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Variant {
    std::string name;
    bool load = false;
    // Index into the subject's holders, or -1 when the variant does not choose who lets go last.
    int lastHolder = -1;
    // Points into the subject's own faults, so the Subject must outlive its variants.
    const Fault* fault = nullptr;
};

// Puts "alone" and "loaded" first, then one variant per holder and one per fault: 2 holders and 3
// faults make 7. run() goes through them in this order, so with --cycles 4 the three faults would
// not be reached.
std::vector<Variant> variantsOf(const Subject& subject)
{
    std::vector<Variant> out;
    out.push_back({"alone"});
    out.push_back({"loaded", true});
    for (size_t i = 0; i < subject.holders.size(); ++i)
        out.push_back({"last reference on " + subject.holders[i], false, static_cast<int>(i)});
    for (const Fault& f : subject.faults) out.push_back({"fault " + f.name, false, -1, &f});
    return out;
}

// Ends the run when one cycle takes over a minute (a hung object fails the run
// with its name instead of holding it up until an outside time-out).
class Watchdog {
public:
    Watchdog()
    {
        // Started in the body, when the members that the thread reads have been initialised.
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> guard(m_lock);
            while (!m_done) {
                // The wait below gives up the lock for up to a second, in which cycle() may move
                // on. Comparing this copy with m_started afterwards makes sure that the name
                // printed belongs to the cycle that is still running. An empty name means that no
                // cycle has begun.
                const auto started = m_started;
                const std::string what = m_what;
                m_changed.wait_for(guard, std::chrono::seconds(1));
                if (!m_done && !what.empty() && started == m_started &&
                    std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
                    std::printf("HUNG %s: one cycle ran over 60 s\n", what.c_str());
                    // abort() does not flush stdio, so without this the line naming the hung
                    // subject could be lost.
                    std::fflush(stdout);
                    std::abort();
                }
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // Restarts the minute. Nothing stops the clock when a cycle ends, so the checks after it, the
    // subject's tearDown and the next subject's setUp also count towards that minute.
    void cycle(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_what = what;
        m_started = std::chrono::steady_clock::now();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::string m_what;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::thread m_thread;
};

// Set by main() around the loop over the subjects; run() does without it when it is null.
Watchdog* g_watchdog = nullptr;

// The whole run's cycles, and the live heap after its 100th and 10,000th.
long g_cycles = 0;
// -1 means that the run has not got that far.
long long g_heapAt100 = -1, g_heapAt10000 = -1;

// What one run() hands to main(). The two heap marks stay -1 until their cycle is reached, and
// failures counts messages, of which one cycle can add several.
struct Outcome {
    long cycles = 0;
    std::map<std::string, long> perVariant;
    long long heapAt100 = -1, heapAt10000 = -1, heapAtEnd = 0;
    int failures = 0;
};

void setUpLogging()
{
    brackenfold::logging::resetForTesting();
    set_disable_file_log(true);
    set_log_level(brackenfold::LOG_LEVEL_WARNING);
    set_log_enable_private(true);
}

// Runs one subject's variants in turn until its share of time is up, maxCycles is reached (0 or
// less means no limit) or more than 200 failures have gathered. Each cycle is checked against
// handle and thread counts taken beforehand.
Outcome run(const Subject& subject, std::chrono::steady_clock::duration share, long maxCycles)
{
    Outcome outcome;
    const auto variants = variantsOf(subject);
    bfsim_reset_all();
    bfsim_debug_clear();
    if (subject.setUp) subject.setUp();
    // Taken after setUp, so that whatever the subject keeps open for all its cycles is not
    // reported as left behind.
    const int handlesBefore = bfsim_open_handle_count();
    int threadsBefore = threadCount();
    const auto until = std::chrono::steady_clock::now() + share;
    // The test for n == 0 gives each subject at least one cycle, even with a share of zero.
    for (long n = 0; (maxCycles <= 0 || n < maxCycles) && (std::chrono::steady_clock::now() < until || n == 0); ++n) {
        const Variant& variant = variants[n % variants.size()];
        bfsim_reset_all();
        bfsim_debug_clear();
        if (g_watchdog) g_watchdog->cycle(subject.name + " cycle " + std::to_string(n + 1) + " (" + variant.name + ")");
        Cycle cycle;
        cycle.load = variant.load;
        cycle.lastHolder = variant.lastHolder;
        cycle.fault = variant.fault;
        subject.cycle(cycle);
        // Switched off here so that the fault cannot reach the variants that follow.
        if (variant.fault) variant.fault->set(false);

        const auto released = std::chrono::steady_clock::now();
        const int handlesAtEnd = bfsim_open_handle_count();
        // Threads that are still ending may hold handles for a moment, so the count gets up to two
        // seconds to fall back. Fewer than at the start also passes.
        if (!waitUntil([&] { return bfsim_open_handle_count() <= handlesBefore; }))
            cycle.failures.push_back("handles left open: " + std::to_string(bfsim_open_handle_count() - handlesBefore));
        if (getenv("SOAK_DEBUG"))
            std::printf("cycle %ld: %d handles at the end, %.3f s until released\n", n + 1, handlesAtEnd - handlesBefore,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count());
        // A simulation starts its own delivery threads on first use: the first cycle sets the bar.
        if (n == 0) threadsBefore = std::max(threadsBefore, threadCount());
        if (!waitUntil([&] { return threadCount() <= threadsBefore; })) {
            std::string names;
            for (const auto& t : threadNames()) names += " '" + t + "'";
            cycle.failures.push_back("threads left running: " + std::to_string(threadCount() - threadsBefore) +
                                     " (now:" + names + ")");
        }
        ++outcome.cycles;
        ++outcome.perVariant[variant.name];
        for (const auto& f : cycle.failures) {
            // Only the first 20 messages of a subject are printed, but the later ones still count
            // towards its result and the limit of 200 below.
            if (++outcome.failures <= 20)
                std::printf("FAIL %s cycle %ld (%s): %s\n", subject.name.c_str(), n + 1, variant.name.c_str(),
                            f.c_str());
        }
        ++g_cycles;
        // g_cycles runs on across subjects: with 60 cycles each, the 100th is the 40th of the
        // second subject. The marks in outcome count this subject's cycles alone.
        if (g_cycles == 100) g_heapAt100 = static_cast<long long>(heapBytes());
        if (g_cycles == 10000) g_heapAt10000 = static_cast<long long>(heapBytes());
        if (outcome.cycles == 100) outcome.heapAt100 = static_cast<long long>(heapBytes());
        if (outcome.cycles == 10000) outcome.heapAt10000 = static_cast<long long>(heapBytes());
        if (outcome.failures > 200) break;
    }
    bfsim_reset_all();
    if (subject.tearDown) subject.tearDown();
    // Measured after the reset and tearDown, unlike the marks at 100 and 10000, which are taken
    // while the subject is still set up.
    outcome.heapAtEnd = static_cast<long long>(heapBytes());
    return outcome;
}

std::vector<Subject> allSubjects()
{
    // One line per active object.
    return {
        networkOptimizerSubject(),
        audioMixerSubject(),
        audioDevicesStateSubject(),
        stateMachineSubject(),
        keyboardSourceSubject(),
        windowContextSubject(),
        genericInputSourceSubject(),
        relativeMouseSourceSubject(),
        bluetoothPeerManagerSubject(),
        hidInputClientSubject(),
        pipeServerSubject(),
    };
}

}  // namespace
}  // namespace soak

// Returns 0 for a clean run or a list, 1 when a subject or the whole run failed, and 2 for bad
// arguments or when --only matches no subject.
int main(int argc, char** argv)
{
    using namespace soak;
    double seconds = 60;
    long maxCycles = 0;
    std::set<std::string> only;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // As the last argument, with no value after it, --only or --cycles falls through to the
        // usage message.
        if (arg == "--only" && i + 1 < argc) {
            std::stringstream names(argv[++i]);
            for (std::string name; std::getline(names, name, ',');) only.insert(name);
        } else if (arg == "--cycles" && i + 1 < argc) {
            maxCycles = std::atol(argv[++i]);
        } else if (arg == "--list") {
            list = true;
        } else if (!arg.empty() && arg[0] != '-') {
            // Text that is not a number reads as 0, which gives each subject a single cycle.
            seconds = std::atof(arg.c_str());
        } else {
            std::fprintf(stderr, "usage: soak [seconds] [--only name,name] [--cycles n] [--list]\n");
            return 2;
        }
    }
    setUpLogging();
    std::vector<Subject> subjects;
    for (auto& s : allSubjects())
        if (only.empty() || only.count(s.name)) subjects.push_back(std::move(s));
    // Names that match nothing print the same list, as a help, but end with 2. The list shows all
    // subjects, whatever --only selected.
    if (list || subjects.empty()) {
        for (auto& s : allSubjects()) {
            std::printf("%s\n", s.name.c_str());
            for (const auto& v : variantsOf(s)) std::printf("  %s\n", v.name.c_str());
        }
        return subjects.empty() ? 2 : 0;
    }
    // Divided among the selected subjects only: 60 s over 11 is about 5.5 s each, over 2 it is 30
    // s. Time that a subject leaves unused is not passed on.
    const auto share = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds / subjects.size()));
    std::printf("soak: %zu subjects, %.0f s in all, heap at start %s, resident %s\n", subjects.size(), seconds,
                mib(heapBytes()).c_str(), mib(residentBytes()).c_str());
    std::fflush(stdout);
    int failed = 0;
    // Created before the first run(), so that its thread is part of the thread count each subject
    // starts from.
    Watchdog watchdog;
    g_watchdog = &watchdog;
    for (const Subject& s : subjects) {
        const auto start = std::chrono::steady_clock::now();
        Outcome o = run(s, share, maxCycles);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string memory;
        bool grew = false;
        if (o.heapAt100 >= 0) {
            // Growth runs from the 100th cycle to the 10,000th, or to the end if that was not
            // reached. From 5 MiB to 6.5 MiB is 1.5 MiB and fails; exactly 1 MiB passes.
            const long long last = o.heapAt10000 >= 0 ? o.heapAt10000 : o.heapAtEnd;
            const long long growth = last - o.heapAt100;
            memory = "heap after 100 cycles " + mib(o.heapAt100) + ", after " +
                     (o.heapAt10000 >= 0 ? std::string("10000") : std::to_string(o.cycles)) + " " + mib(last) +
                     " (" + (growth >= 0 ? "+" : "") + mib(growth) + ")";
            grew = growth > 1024 * 1024;
        } else {
            memory = "fewer than 100 cycles: no memory figure";
        }
        std::printf("%-22s %7ld cycles in %5.1f s; %s%s\n", s.name.c_str(), o.cycles, took, memory.c_str(),
                    grew ? "  GREW MORE THAN 1 MiB" : "");
        for (const auto& v : o.perVariant) std::printf("    %-44s %7ld\n", v.first.c_str(), v.second);
        if (o.failures) std::printf("    %d failures\n", o.failures);
        std::fflush(stdout);
        // A subject adds one to failed, however many of its checks went wrong.
        if (o.failures || grew) ++failed;
    }
    g_watchdog = nullptr;
    const long long end = static_cast<long long>(heapBytes());
    std::printf("soak: %ld cycles in all; heap after the 100th %s, after the 10000th %s, at the end %s; resident %s\n",
                g_cycles, g_heapAt100 >= 0 ? mib(g_heapAt100).c_str() : "-",
                g_heapAt10000 >= 0 ? mib(g_heapAt10000).c_str() : "-", mib(end).c_str(), mib(residentBytes()).c_str());
    // Checks the run as a whole, since small growth adds up: three later subjects that each gain
    // 0.5 MiB pass on their own, but together exceed the limit.
    if (g_heapAt100 >= 0 && end - g_heapAt100 > 1024 * 1024) {
        std::printf("soak: the heap grew by %s since the 100th cycle\n", mib(end - g_heapAt100).c_str());
        ++failed;
    }
    std::printf("soak: %s\n", failed ? "FAILED" : "clean");
    brackenfold::logging::resetForTesting();
    return failed ? 1 : 0;
}
