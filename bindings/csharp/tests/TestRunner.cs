// A small test runner: every method marked [Test] runs once, in a fixed order;
// the last line is "N passed, N failed" and the exit code is non-zero on failure.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;

namespace BindingTests {

[AttributeUsage(AttributeTargets.Method)]
public sealed class TestAttribute : Attribute {}

public class AssertionFailed : Exception {
  public AssertionFailed(string message) : base(message) {}
}

public static class Check {
  public static void Equal<T>(T expected, T actual, string what = "") {
    if (!EqualityComparer<T>.Default.Equals(expected, actual))
      throw new AssertionFailed(what + " expected <" + Show(expected) + "> but was <" + Show(actual) + ">");
  }

  public static void True(bool condition, string what) {
    if (!condition) throw new AssertionFailed(what);
  }

  // Runs the action and returns the exception of exactly type T that it raised.
  public static T Throws<T>(Action action, string what = "") where T : Exception {
    try {
      action();
    } catch (Exception e) {
      if (e.GetType() == typeof(T)) return (T)e;
      throw new AssertionFailed(what + " expected " + typeof(T).Name + " but got " + e.GetType().Name + ": " + e.Message);
    }
    throw new AssertionFailed(what + " expected " + typeof(T).Name + " but nothing was raised");
  }

  static string Show<T>(T value) {
    if (value == null) return "null";
    string s = value as string;
    if (s == null) return value.ToString();
    return string.Concat(s.Select(c => c < 0x20 || c > 0x7e ? string.Format("\\u{0:x4}", (int)c) : c.ToString()));
  }
}

public static class Runner {
  public static int Main(string[] args) {
    if (args.Length == 1 && args[0] == ShutdownTests.ChildSwitch) return ShutdownTests.LeaveFunctionObjectsAtExit();
    var tests = Assembly.GetExecutingAssembly().GetTypes()
        .OrderBy(t => t.FullName)
        .SelectMany(t => t.GetMethods(BindingFlags.Public | BindingFlags.Static)
                          .Where(m => m.GetCustomAttributes(typeof(TestAttribute), false).Length > 0)
                          .OrderBy(m => m.MetadataToken))
        .Where(m => args.Length == 0 || args.Any(a => (m.DeclaringType.Name + "." + m.Name).Contains(a)))
        .ToList();
    int passed = 0, failed = 0;
    foreach (MethodInfo test in tests) {
      string name = test.DeclaringType.Name + "." + test.Name;
      try {
        test.Invoke(null, null);
        Console.WriteLine("PASS " + name);
        ++passed;
      } catch (TargetInvocationException e) {
        Console.WriteLine("FAIL " + name + ": " + e.InnerException);
        ++failed;
      }
    }
    Console.WriteLine(passed + " passed, " + failed + " failed");
    return failed == 0 && passed > 0 ? 0 : 1;
  }
}

}
