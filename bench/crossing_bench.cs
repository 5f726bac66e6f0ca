// The binding's two crossings, each against the bare form a C# developer would
// write by hand (bench/native/CrossingBench.cpp holds the bare native functions):
// - host to native: a wrapped export called through its generated proxy (a KVStore
//   getter, a CMacAddress conversion to text, a signal's call with one argument)
//   against a bare [DllImport] of a native function with the same arguments, result
//   and native work;
// - native to host: native code calling a host override through a director (a
//   function object made from an IntCallbackImpl) against native code calling a
//   managed delegate through the pointer Marshal.GetFunctionPointerForDelegate gives,
//   with the same argument; and, as before, against a C# delegate calling a C# method.
// Prints the nanoseconds per call of each (best of several rounds) and the ratios.
//
// Run from the assemblies folder of a build, with the module's, the probe's and the
// bench library's folders on LD_LIBRARY_PATH: mono crossing_bench.exe [calls per round]
using System;
using System.Diagnostics;
using System.Reflection;
using System.Runtime.InteropServices;
using Brackenfold.Swig.common;
using Brackenfold.Swig.probe_signals;

namespace BindingBench {

static class Bare {
  const string Library = "BrackenfoldBench";

  [DllImport(Library)]
  public static extern int bfbench_kvstore_get_int(IntPtr store, string key);

  [DllImport(Library)]
  [return: MarshalAs(UnmanagedType.LPWStr)]
  public static extern string bfbench_mac_text(IntPtr address);

  [DllImport(Library)]
  public static extern IntPtr bfbench_signal_new();

  [DllImport(Library)]
  public static extern void bfbench_signal_delete(IntPtr signal);

  [DllImport(Library)]
  public static extern long bfbench_slot_sum();

  [DllImport(Library)]
  public static extern void bfbench_signal_call(IntPtr signal, int value);

  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate void IntCall(int value);

  [DllImport(Library)]
  public static extern void bfbench_call_repeatedly(IntPtr function, int value, int times);
}

class Counter : IntCallbackImpl {
  public long Sum;
  static Counter held;
  public override void pin() { held = this; }
  public override bool unpin() { held = null; return false; }
  public override void call(int value) { Sum += value; }
}

class BareCounter {
  public long Sum;
  public void Call(int value) { Sum += value; }
}

static class Program {
  static long sum;
  static void Add(int value) { sum += value; }
  static long sink;

  static double BestNanosPerCall(Action<int> round, int calls, int rounds) {
    round(calls / 10);  // warm up
    double best = double.MaxValue;
    for (int r = 0; r < rounds; ++r) {
      var watch = Stopwatch.StartNew();
      round(calls);
      watch.Stop();
      best = Math.Min(best, watch.Elapsed.TotalMilliseconds * 1e6 / calls);
    }
    return best;
  }

  // The native address behind a proxy, and a proxy of a native object the host does
  // not own (the proxies' own members for both are internal to the module's assembly).
  static IntPtr AddressOf(object proxy) {
    MethodInfo getCPtr = proxy.GetType().GetMethod("getCPtr", BindingFlags.NonPublic | BindingFlags.Static);
    return ((HandleRef)getCPtr.Invoke(null, new object[] { proxy })).Handle;
  }

  static T ProxyOf<T>(IntPtr address) {
    return (T)Activator.CreateInstance(typeof(T), BindingFlags.NonPublic | BindingFlags.Instance, null,
                                       new object[] { address, false }, null);
  }

  static void PrintNanos(string what, double nanos) {
    Console.WriteLine("{0,-44} {1,8:F2} ns", what, nanos);
  }

  // As bench/RatioReporter.h prints its ratios.
  static void PrintRatio(string what, double a, double b, double goal) {
    double ratio = a / b;
    Console.WriteLine("{0,-44} {1,6:F3} (goal <= {2:F2}) {3}", what, ratio, goal, ratio <= goal ? "met" : "NOT MET");
  }

  static int Main(string[] args) {
    int calls = args.Length > 0 ? int.Parse(args[0]) : 2000000;
    const int rounds = 7;
    const double goal = 1.5;

    // Host to native.
    var store = new KVStore();
    const string key = "volume";
    store.setIntAt(key, 3);
    IntPtr storeAddress = AddressOf(store);
    double getterWrapped = BestNanosPerCall(n => { for (int i = 0; i < n; ++i) sink += store.getIntAt(key); }, calls, rounds);
    double getterBare = BestNanosPerCall(
        n => { for (int i = 0; i < n; ++i) sink += Bare.bfbench_kvstore_get_int(storeAddress, key); }, calls, rounds);

    var address = new CMacAddress("00:1A:7D:DA:71:13");
    IntPtr macAddress = AddressOf(address);
    double textWrapped = BestNanosPerCall(n => { for (int i = 0; i < n; ++i) sink += address.getStdStringAddress().Length; }, calls, rounds);
    double textBare = BestNanosPerCall(n => { for (int i = 0; i < n; ++i) sink += Bare.bfbench_mac_text(macAddress).Length; }, calls, rounds);
    if (address.getStdStringAddress() != Bare.bfbench_mac_text(macAddress)) {
      Console.Error.WriteLine("the two text forms differ");
      return 1;
    }

    IntPtr nativeSignal = Bare.bfbench_signal_new();
    SignalIntCallback signal = ProxyOf<SignalIntCallback>(nativeSignal);
    double callWrapped = BestNanosPerCall(n => { for (int i = 0; i < n; ++i) signal.call(1); }, calls, rounds);
    double callBare = BestNanosPerCall(n => { for (int i = 0; i < n; ++i) Bare.bfbench_signal_call(nativeSignal, 1); }, calls, rounds);

    // Native to host.
    var counter = new Counter();
    var bareCounter = new BareCounter();
    Bare.IntCall bareCall = bareCounter.Call;
    IntPtr bareFunction = Marshal.GetFunctionPointerForDelegate(bareCall);
    double director, reverse, managed;
    using (var function = new IntCallback(counter)) {
      director = BestNanosPerCall(n => SignalOwner.callRepeatedly(function, 1, n), calls, rounds);
      reverse = BestNanosPerCall(n => Bare.bfbench_call_repeatedly(bareFunction, 1, n), calls, rounds);
      Action<int> target = Add;
      managed = BestNanosPerCall(n => { for (int i = 0; i < n; ++i) target(1); }, calls, rounds);
    }

    PrintNanos("KVStore getter through its proxy", getterWrapped);
    PrintNanos("KVStore getter, bare DllImport", getterBare);
    PrintNanos("CMacAddress text through its proxy", textWrapped);
    PrintNanos("CMacAddress text, bare DllImport", textBare);
    PrintNanos("signal call through its proxy", callWrapped);
    PrintNanos("signal call, bare DllImport", callBare);
    PrintNanos("native-to-C# director call", director);
    PrintNanos("native-to-C# bare reverse call", reverse);
    PrintNanos("C# delegate to C# method", managed);
    PrintRatio("KVStore getter / bare DllImport", getterWrapped, getterBare, goal);
    PrintRatio("CMacAddress text / bare DllImport", textWrapped, textBare, goal);
    PrintRatio("signal call / bare DllImport", callWrapped, callBare, goal);
    PrintRatio("director call / bare reverse call", director, reverse, goal);
    Console.WriteLine("{0,-44} {1,6:F3}", "director call / C# delegate", director / managed);

    GC.KeepAlive(bareCall);
    signal.Dispose();
    Bare.bfbench_signal_delete(nativeSignal);
    bool ran = counter.Sum > 0 && bareCounter.Sum > 0 && sum > 0 && sink > 0 && Bare.bfbench_slot_sum() > 0;
    return ran ? 0 : 1;
  }
}

}
