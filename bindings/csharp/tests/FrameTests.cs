// The binding frame seen from the host: texts, objects, native exceptions, the
// registration of each module and host overrides called from native code.
using System;
using System.Collections.Generic;
using System.Linq;
using Brackenfold.Swig.common;
using Brackenfold.Swig.probe_a;
using Brackenfold.Swig.probe_b;

namespace BindingTests {

public static class TextTests {
  [Test]
  public static void NullTextIsTheEmptyString() {
    Check.Equal("", Probe.echo(null), "echo");
    Check.Equal("", Probe.echoCopy(null), "echoCopy");
    Check.Equal("", Probe.echoWide(null), "echoWide");
    Check.Equal("", Probe.echoWideCopy(null), "echoWideCopy");
    Check.Equal("literal", Probe.literal(false), "C text result");
    Check.Equal(null, Probe.literal(true), "null C text result");
  }

  [Test]
  public static void TextRoundTrips() {
    string[] texts = { "", "plain", "caf\u00e9 \u2615", "a\U0001F600b\U0001D11E", "\U0010FFFF" };
    foreach (string text in texts) {
      Check.Equal(text, Probe.echo(text), "narrow");
      Check.Equal(text, Probe.echoCopy(text), "narrow copy");
      Check.Equal(text, Probe.echoWide(text), "wide");
      Check.Equal(text, Probe.echoWideCopy(text), "wide copy");
    }
  }

  [Test]
  public static void SurrogatePairIsOneNativeCharacter() {
    Check.Equal(2, Probe.characters("a\U0001F600"), "characters");
    Check.Equal(0x1F600u, Probe.codePointAt("\U0001F600x", 0), "code point in");
    Check.Equal((uint)'x', Probe.codePointAt("\U0001F600x", 1), "next character");
    Check.Equal("\U0001F600", Probe.fromCodePoint(0x1F600), "code point out");
    Check.Equal("\uFFFDx", Probe.echoWide("\uD83Dx"), "lone surrogate");
  }

  [Test]
  public static void NativeBytesThatAreNotUtf8ReachTheHostReplaced() {
    Check.Equal("caf\uFFFD", Probe.notUtf8(), "text result");
    var e = Check.Throws<ApplicationException>(() => Probe.fail(Failure.NotUtf8), "exception text");
    Check.Equal("caf\uFFFD", e.Message, "exception text");
  }
}

public static class ObjectTests {
  [Test]
  public static void NullByValueIsTheDefaultValue() {
    Check.Equal(7, Probe.number(null), "null value");
    Check.Equal(3, Probe.number(Probe.make(3, "x")), "a value");
    Check.Equal(0, Probe.errorValue(null), "null error code");
    Check.True(Probe.errorIsSystem(null), "a null error code is success in the system category");
    Check.Equal(5, Probe.errorValue(Probe.genericError(5)), "an error code");
    Check.True(!Probe.errorIsSystem(Probe.genericError(5)), "an error code keeps its category");
  }

  [Test]
  public static void NullReferenceIsRefusedWithItsTypeName() {
    var cases = new List<Tuple<Action, string>> {
      Tuple.Create((Action)(() => Probe.text(null)), "bfprobe::Value const & type is null"),
      Tuple.Create((Action)(() => Probe.bump(null)), "bfprobe::Value & type is null"),
      Tuple.Create((Action)(() => Speaker.say(null, "x")), "bfprobe::Listener & type is null"),
    };
    foreach (var c in cases) {
      var e = Check.Throws<ArgumentNullException>(c.Item1, c.Item2);
      Check.Equal(c.Item2, e.Message, "message");
      Check.Equal(null, e.ParamName, "parameter name");
    }
    Check.Equal("default", Probe.text(new Value()), "a live reference still works");
  }
}

public static class ExceptionTests {
  [Test]
  public static void NativeExceptionsReachTheHostByKind() {
    var e1 = Check.Throws<ApplicationException>(() => Probe.fail(Failure.Runtime), "runtime_error");
    Check.Equal("probe failure", e1.Message, "runtime_error text");
    Check.Throws<OutOfMemoryException>(() => Probe.fail(Failure.BadAlloc), "bad_alloc");
    var e3 = Check.Throws<ApplicationException>(() => Probe.fail(Failure.NotStd), "not a std::exception");
    Check.Equal("unknown native exception", e3.Message, "fixed text");
    var e4 = Check.Throws<ArgumentOutOfRangeException>(() => Probe.fail(Failure.OutOfRange), "out_of_range");
    Check.Equal("index", e4.ParamName, "out_of_range text as parameter name");
    var e5 = Check.Throws<ArgumentException>(() => Probe.fail(Failure.InvalidArgument), "invalid_argument");
    Check.True(e5.Message.StartsWith("invalid range"), "invalid_argument text as message: " + e5.Message);
    var e6 = Check.Throws<ApplicationException>(() => Probe.failText(), "text result");
    Check.Equal("no text", e6.Message, "text result");
    // The process lives on, and nothing stays pending.
    Check.Equal("alive", Probe.echo("alive"), "after the exceptions");
  }

  [Test]
  public static void FailedExportReturnsItsZeroResult() {
    Exception recorded = null;
    Native.SWIGRegisterExceptionCallbacks_ProbeA(m => recorded = new ApplicationException(m),
        null, null, null, null, null, null, null, null, null, null);
    try {
      Check.Equal(0, Native.CSharp_BrackenfoldfSwigfprobe_a_Probe_fail___((int)Failure.Runtime), "zero result");
      Check.Equal("probe failure", recorded != null ? recorded.Message : null, "raised through the thrower");
    } finally {
      Native.RestoreRegistration(typeof(Probe));
    }
  }
}

public static class RegistrationTests {
  [Test]
  public static void EveryModuleOfTheLibraryHasItsRegistration() {
    // Registering resolves the four exports of each module; a missing one raises.
    string[] namespaces = { "common", "commonosal", "avstack_base", "audio", "bluetooth", "input" };
    foreach (string ns in namespaces) {
      Type anyClass = typeof(Common).Assembly.GetTypes().First(t => t.Namespace == "Brackenfold.Swig." + ns);
      Native.RestoreRegistration(anyClass);
    }
    Common.bfremote_log(2, null, null);
  }

  [Test]
  public static void EachModuleReadsOnlyItsOwnRegistration() {
    var calls = new List<string>();
    ArgumentThrower recordA = (m, p) => calls.Add("A:" + m);
    ArgumentThrower recordB = (m, p) => calls.Add("B:" + m);
    try {
      Native.SWIGRegisterExceptionArgumentCallbacks_ProbeA(recordA, recordA, recordA);
      Native.UnregisterProbeB();
      Check.Equal(0, Native.CSharp_BrackenfoldfSwigfprobe_b_Other_take___(IntPtr.Zero), "refused");
      Check.Equal(IntPtr.Zero, Native.CSharp_BrackenfoldfSwigfprobe_b_Other_greet___(), "no maker of its own");
      Check.Equal("hello", Native.TakeString(Native.CSharp_BrackenfoldfSwigfprobe_a_Probe_echo___("hello")),
                  "the other module's maker still serves it");
      Check.Equal(0, calls.Count, "the other module's throwers were used");

      Native.SWIGRegisterExceptionArgumentCallbacks_ProbeB(recordB, recordB, recordB);
      Native.CSharp_BrackenfoldfSwigfprobe_b_Other_take___(IntPtr.Zero);
      Check.Equal("B:bfprobe::Value const & type is null", string.Join(",", calls), "own thrower");
    } finally {
      Native.RestoreRegistration(typeof(Probe));
      Native.RestoreRegistration(typeof(Other));
    }
    Check.Equal("hello", Other.greet(), "registered again");
    GC.KeepAlive(recordA);
    GC.KeepAlive(recordB);
  }

  [Test]
  public static void UnregisteredCallbacksAreSkippedAndLogged() {
    var listener = new RecordingListener();
    ProbeA.probe_set_log_level(4);
    Native.bfsim_debug_clear();
    Native.UnregisterProbeA();
    try {
      Check.Equal(0, Probe.fail(Failure.Runtime), "no thrower: zero result, nothing raised");
      Check.Equal(null, Probe.echo("x"), "no narrow maker: null text");
      Check.Equal(null, Probe.echoWide("x"), "no wide maker: null text");
      Check.Equal(0, Probe.number(Probe.make(4, "y")) - 4, "calls without texts still work");
      Check.Equal(null, Probe.text(null), "no argument-null thrower: null result");
      Speaker.say(listener, "lost");
      Check.Equal("null", listener.Log.Single(), "an override receives null for a text");
    } finally {
      Native.RestoreRegistration(typeof(Probe));
      ProbeA.probe_set_log_level(6);
    }
    string log = Native.DebugOutput();
    foreach (string needle in new[] { "module ProbeA has no application thrower registered, dropped: probe failure",
                                      "module ProbeA has no string maker registered",
                                      "module ProbeA has no wide string maker registered",
                                      "module ProbeA has no argumentNull thrower registered" }) {
      Check.True(log.Contains(needle), "logged: " + needle + " in " + log);
    }
    Check.Equal("x", Probe.echo("x"), "registered again");
  }
}

public class RecordingListener : Listener {
  public readonly List<string> Log = new List<string>();
  public Exception ToRaise;
  public string Name = "host";

  void Record(string what) {
    Log.Add(what);
    if (ToRaise != null) throw ToRaise;
  }
  public override void onText(string text) { Record(text ?? "null"); }
  public override void onWide(string text) { Record(text ?? "null"); }
  public override uint onCount(int n) { Record("count " + n); return (uint)n * 2; }
  public override string name() { Record("name"); return Name; }
}

public static class OverrideTests {
  [Test]
  public static void OverridesGetTheirArgumentsAndReturnResults() {
    var listener = new RecordingListener();
    Speaker.say(listener, "h\u00e9llo");
    Speaker.say(listener, "");
    Speaker.sayWide(listener, "a\U0001F600");
    Check.Equal(42u, Speaker.count(listener, 21), "number result");
    Check.Equal("h\u00e9llo||a\U0001F600|count 21", string.Join("|", listener.Log), "arguments");

    foreach (string name in new[] { "host \U0001F600", "", null }) {
      listener.Name = name;
      Check.Equal(name ?? "", Speaker.askName(listener), "text result");
    }
    Check.Equal("native", Speaker.askName(new Listener()), "not overridden");
  }

  [Test]
  public static void HostExceptionInAnOverrideStaysInTheHost() {
    var listener = new RecordingListener { ToRaise = new InvalidOperationException("boom") };
    Common.set_log_level(4);
    Native.bfsim_debug_clear();
    try {
      Speaker.say(listener, "x");
      Speaker.sayWide(listener, "y");
      Check.Equal(0u, Speaker.count(listener, 3), "zero result");
      Check.Equal("", Speaker.askName(listener), "empty text result");
    } finally {
      Common.set_log_level(6);
    }
    Check.Equal(4, listener.Log.Count, "every override ran");
    string log = Native.DebugOutput();
    foreach (string method in new[] { "onText", "onWide", "onCount", "name" }) {
      string needle = "Brackenfold.Swig.probe_a.Listener::" + method +
                      "(): the host override raised System.InvalidOperationException: boom";
      Check.True(log.Contains(needle), "logged: " + needle + " in " + log);
    }
    listener.ToRaise = null;
    Check.Equal(10u, Speaker.count(listener, 5), "the next call works");
  }
}

}
