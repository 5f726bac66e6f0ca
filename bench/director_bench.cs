// Cost of native code calling a host delegate through a director: a native loop
// calls a function object made from a host IntCallbackImpl (one director call per
// iteration), against a C# delegate calling a C# method in a C# loop. Prints the
// nanoseconds per call of each (best of several rounds) and their ratio.
//
// Run from the assemblies folder of a build, with the module's libraries on
// LD_LIBRARY_PATH: mono DirectorBench.exe [calls per round]
using System;
using System.Diagnostics;
using Brackenfold.Swig.common;
using Brackenfold.Swig.probe_signals;

namespace BindingBench {

class Counter : IntCallbackImpl {
  public long Sum;
  static Counter held;
  public override void pin() { held = this; }
  public override bool unpin() { held = null; return false; }
  public override void call(int value) { Sum += value; }
}

static class Program {
  static long sum;
  static void Add(int value) { sum += value; }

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

  static int Main(string[] args) {
    int calls = args.Length > 0 ? int.Parse(args[0]) : 2000000;
    const int rounds = 7;

    var counter = new Counter();
    using (var function = new IntCallback(counter)) {
      double director = BestNanosPerCall(n => SignalOwner.callRepeatedly(function, 1, n), calls, rounds);

      Action<int> target = Add;
      double managed = BestNanosPerCall(n => { for (int i = 0; i < n; ++i) target(1); }, calls, rounds);

      Console.WriteLine("native-to-C# director call  {0,8:F2} ns", director);
      Console.WriteLine("C# delegate to C# method    {0,8:F2} ns", managed);
      Console.WriteLine("director / C# delegate      {0,8:F2}", director / managed);
      GC.KeepAlive(counter);
      return counter.Sum > 0 && sum > 0 ? 0 : 1;
    }
  }
}

}
