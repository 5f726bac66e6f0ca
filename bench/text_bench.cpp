// Wide text to UTF-8 and back: every wide log line and every registry text pays for it.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/windows.h"

namespace {

const std::wstring kLine = L"BFREMOTE BluetoothWindows::onDeviceFound() name=Pixel caf\u00E9 \U0001F600 rssi=-52";

void WideToUtf8(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(bfp::wideToUtf8(kLine));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size() * sizeof(wchar_t)));
}
BENCHMARK(WideToUtf8);

void Utf8ToWide(benchmark::State& state)
{
    const std::string utf8 = bfp::wideToUtf8(kLine);
    for (auto _ : state) benchmark::DoNotOptimize(bfp::utf8ToWide(utf8));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(Utf8ToWide);

void WideToUtf16(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(bfp::wideToUtf16(kLine));
}
BENCHMARK(WideToUtf16);

}  // namespace
