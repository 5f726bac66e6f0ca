// The module's clock is read for every input event and media buffer.
#include <benchmark/benchmark.h>

#include "core/common/ThreadUtils.h"

static void ElapsedMicrosSinceStart(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(brackenfold::elapsedMicrosSinceStart());
}
BENCHMARK(ElapsedMicrosSinceStart)->ThreadRange(1, 4);
