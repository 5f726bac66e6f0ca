// A host that ends with function objects it never disposed: at shut-down the
// runtime finalizes every object in any order, so a function object's finalizer
// may run after the director it would unpin was finalized.
using System;
using System.Diagnostics;
using System.Reflection;
using Brackenfold.Swig.common;

namespace BindingTests {

public static class ShutdownTests {
  public const string ChildSwitch = "--leave-callbacks-at-exit";

  // The child's part: pinned host objects and function objects made from them,
  // all left to the runtime when the process ends.
  public static int LeaveFunctionObjectsAtExit() {
    var kept = new System.Collections.Generic.List<object>();
    for (int i = 0; i < 200; ++i) {
      var host = new HostBool();
      var fn = new BoolCallback(host);
      var copy = new BoolCallback(fn);
      copy.call(true);
      if (i % 2 == 0) kept.Add(fn);
    }
    GC.KeepAlive(kept);
    return 0;
  }

  [Test]
  public static void UndisposedFunctionObjectsLetTheHostExitCleanly() {
    string mono = Process.GetCurrentProcess().MainModule.FileName;
    string exe = Assembly.GetExecutingAssembly().Location;
    for (int round = 0; round < 3; ++round) {
      var start = new ProcessStartInfo(mono, "\"" + exe + "\" " + ChildSwitch) {
        UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true
      };
      using (Process p = Process.Start(start)) {
        string output = p.StandardOutput.ReadToEnd() + p.StandardError.ReadToEnd();
        p.WaitForExit();
        Check.Equal(0, p.ExitCode, "child exit code (" + output.Trim() + ")");
      }
    }
  }
}

}
