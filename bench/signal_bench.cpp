// Cost of the host emitting a signal through the binding, against a bare
// boost::signals2 emission, each to one native slot:
// - BareEmission: signal(value) in native code;
// - WrapperEmission: what the signal wrapper's call export runs (the binding's emit);
// - ExportEmission: the module's exported call itself (SignalIntCallback_call, with
//   its exception frame), reached through dlopen of libBrackenfold.so (found beside
//   this program's build folder, or named by BF_MODULE_LIBRARY).
// Prints the ratios to the bare emission at the end (goal: at most 1.1).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bindings/csharp/SignalWrapper.h"

#include "bench/RatioReporter.h"

namespace {

typedef boost::signals2::signal<void(int)> IntSignal;

int64_t g_sum = 0;
void countingSlot(int value) { g_sum += value; }

void BareEmission(benchmark::State& state)
{
    IntSignal signal;
    signal.connect(boost::function<void(int)>(&countingSlot));
    int value = 1;
    for (auto _ : state) {
        signal(value);
        benchmark::DoNotOptimize(g_sum);
    }
    state.SetItemsProcessed(state.iterations());
}

void WrapperEmission(benchmark::State& state)
{
    IntSignal signal;
    const boost::function<void(int)> slot(&countingSlot);
    delete brackenfold::binding::connectAtBack(signal, &slot);
    for (auto _ : state) {
        int value = 1;
        brackenfold::binding::emit(signal, value);
        benchmark::DoNotOptimize(g_sum);
    }
    state.SetItemsProcessed(state.iterations());
}

// The module's exports, as the host calls them.
struct ModuleExports {
    typedef void (*Call)(void* signal, int value);
    typedef void* (*Connect)(void* signal, void* function);
    typedef void (*DeleteConnection)(void* connection);
    Call call = nullptr;
    Connect connect = nullptr;
    DeleteConnection deleteConnection = nullptr;
    std::string problem;
};

std::string moduleLibrary()
{
    if (const char* named = std::getenv("BF_MODULE_LIBRARY")) return named;
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string folder = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    folder = folder.substr(0, folder.rfind('/') + 1);
    return folder + "bindings/csharp/libBrackenfold.so";
}

const ModuleExports& moduleExports()
{
    static ModuleExports* exports = [] {
        auto* e = new ModuleExports;
        const std::string path = moduleLibrary();
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            e->problem = "cannot load " + path;
            return e;
        }
        e->call = reinterpret_cast<ModuleExports::Call>(dlsym(module, "CSharp_BrackenfoldfSwigfcommon_SignalIntCallback_call___"));
        e->connect = reinterpret_cast<ModuleExports::Connect>(
            dlsym(module, "CSharp_BrackenfoldfSwigfcommon_SignalIntCallback_connect__SWIG_0___"));
        e->deleteConnection = reinterpret_cast<ModuleExports::DeleteConnection>(
            dlsym(module, "CSharp_BrackenfoldfSwigfcommon_delete_connection___"));
        if (!e->call || !e->connect || !e->deleteConnection) e->problem = path + " lacks the signal exports";
        return e;
    }();
    return *exports;
}

void ExportEmission(benchmark::State& state)
{
    const ModuleExports& exports = moduleExports();
    if (!exports.problem.empty()) {
        state.SkipWithError(exports.problem.c_str());
        return;
    }
    IntSignal signal;
    boost::function<void(int)> slot(&countingSlot);
    exports.deleteConnection(exports.connect(&signal, &slot));
    for (auto _ : state) {
        exports.call(&signal, 1);
        benchmark::DoNotOptimize(g_sum);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BareEmission);
BENCHMARK(WrapperEmission);
BENCHMARK(ExportEmission);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("wrapper emission / bare emission", "WrapperEmission", "BareEmission", 1.1);
    reporter.printRatio("exported call / bare emission", "ExportEmission", "BareEmission", 1.1);
    benchmark::Shutdown();
    return 0;
}
