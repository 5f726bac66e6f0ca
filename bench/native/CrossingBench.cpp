// The bare forms of the binding's crossings, for bench/crossing_bench.cs: plain C
// functions that a C# developer would import by hand with [DllImport], each doing
// the same native work as the wrapped export it is measured against, with nothing
// of the binding in between (no exception frame, no string maker, no director).
//
// Built as libBrackenfoldBench.so with the benchmarks only; the module itself does
// not export any of this.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bindings/csharp/SignalKinds.h"
#include "core/common/CMacAddress.h"
#include "core/common/KVStore.h"
#include "platform/text.h"

#define BF_BENCH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int64_t g_slotSum = 0;
void countingSlot(int value) { g_slotSum += value; }

}  // namespace

// KVStore::getIntAt(key), as the wrapped getter runs it.
BF_BENCH_EXPORT int32_t bfbench_kvstore_get_int(brackenfold::KVStore* store, const char* key)
{
    return store->getIntAt(key);
}

// The address's text as a malloc'd NUL-terminated UTF-16 string, which the host's
// marshaller copies into a string and frees (a string result of UnmanagedType.LPWStr).
BF_BENCH_EXPORT char16_t* bfbench_mac_text(const brackenfold::CMacAddress* address)
{
    const std::u16string units = bfp::wideToUtf16(address->getStdStringAddress());
    const size_t bytes = (units.size() + 1) * sizeof(char16_t);
    auto* text = static_cast<char16_t*>(std::malloc(bytes));
    if (text) std::memcpy(text, units.c_str(), bytes);
    return text;
}

// A signal of the int kind with one native slot that adds what it is given.
BF_BENCH_EXPORT SignalIntCallback* bfbench_signal_new()
{
    auto* signal = new (std::nothrow) SignalIntCallback();
    if (signal) signal->connect(boost::function<void(int)>(&countingSlot));
    return signal;
}

BF_BENCH_EXPORT void bfbench_signal_delete(SignalIntCallback* signal) { delete signal; }

BF_BENCH_EXPORT int64_t bfbench_slot_sum() { return g_slotSum; }

// The emission itself, as the wrapped call runs it.
BF_BENCH_EXPORT void bfbench_signal_call(SignalIntCallback* signal, int value) { (*signal)(value); }

// Native code calling a host function pointer (a delegate the host marshalled with
// Marshal.GetFunctionPointerForDelegate) `times` times with the value.
typedef void (*BfBenchIntCall)(int value);
BF_BENCH_EXPORT void bfbench_call_repeatedly(BfBenchIntCall function, int value, int times)
{
    for (int i = 0; i < times; ++i) function(value);
}
