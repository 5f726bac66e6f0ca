// The cost of a log line: an enabled bfremote_log_fmt line and a filtered-out one,
// against a bare spdlog logger over the same sinks, pattern and flush-every-line,
// on one thread and on eight at once. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "core/common/LoggerFactory.h"
#include "core/common/Logging.h"
#include "platform/control.h"
#include "platform/windows.h"

#include "bench/RatioReporter.h"

namespace {

// Passed as an argument to both loggers, so they format the same text.
const char* const kFunction = "brackenfold::BenchSource::onFrame";

// Sets up logging into a temporary folder and builds the bare logger on the module's own sinks, so
// the two differ in the path to the sinks and not in the output behind them.
struct BenchLogging {
    std::filesystem::path folder;
    std::shared_ptr<spdlog::logger> bare;

    BenchLogging()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "log_bench_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name afterwards.
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        bfsim_debug_set_capture(0);
        set_log_folder(bfp::utf8ToWide(folder.string()));
        set_log_level(2);
        // Sent after folder and level are set and before the lookup, which aborts if no logger of
        // that name exists.
        bfremote_log_fmt(2, "BFREMOTE", "%s() benchmark start", kFunction);
        auto ours = brackenfold::logging::findLogger("BFREMOTE");
        if (!ours) std::abort();
        bare = std::make_shared<spdlog::logger>("BARE", ours->sinks().begin(), ours->sinks().end());
        // A spdlog logger hands its formatter to its sinks, and these are shared, so this sets the
        // line format for the module's logger as well.
        bare->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            brackenfold::logging::kLinePattern, spdlog::pattern_time_type::local, "\r\n"));
        bare->set_level(spdlog::level::info);
        bare->flush_on(spdlog::level::info);
    }
    // The bare logger lets go of the shared sinks before the module's logging is reset, and the
    // folder goes last. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~BenchLogging()
    {
        bare.reset();
        brackenfold::logging::resetForTesting();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Initialised once even when eight benchmark threads arrive together; the others wait for the
// first.
BenchLogging& bench()
{
    static BenchLogging b;
    return b;
}

void EnabledBfremote(benchmark::State& state)
{
    bench();
    int i = 0;
    for (auto _ : state) bfremote_log_fmt(2, "BFREMOTE", "%s() frame %d of %s", kFunction, i++, "mouse");
}

void EnabledSpdlog(benchmark::State& state)
{
    spdlog::logger& bare = *bench().bare;
    int i = 0;
    for (auto _ : state) bare.log(spdlog::level::info, "{}() frame {} of {}", kFunction, i++, "mouse");
}

// Level 1 is below the level 2 set in the constructor, so the line is dropped.
void FilteredBfremote(benchmark::State& state)
{
    bench();
    int i = 0;
    for (auto _ : state) bfremote_log_fmt(1, "BFREMOTE", "%s() frame %d of %s", kFunction, i++, "mouse");
}

// Wall time also counts waiting for other threads, which CPU time would miss.
BENCHMARK(EnabledBfremote)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(EnabledSpdlog)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(FilteredBfremote)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* threads : {"1", "8"}) {
        // Must match the names the library builds from UseRealTime and Threads, such as
        // EnabledBfremote/real_time/threads:8, or printRatio finds no entry and prints nothing.
        const std::string suffix = std::string("/real_time/threads:") + threads;
        std::printf("-- %s thread(s)\n", threads);
        // With 1,200 ns against 1,000 ns the ratio is 1.2, which meets the goal of 1.3.
        reporter.printRatio("enabled bfremote_log_fmt / bare spdlog", "EnabledBfremote" + suffix,
                   "EnabledSpdlog" + suffix, 1.3);
        reporter.printRatio("filtered-out / enabled bfremote_log_fmt", "FilteredBfremote" + suffix,
                   "EnabledBfremote" + suffix, 0.1);
    }
    benchmark::Shutdown();
    return 0;
}
