// Signals of a native owner seen from the host: connecting host callbacks at the
// back and into groups, null and empty function objects, the kinds with a bool
// result, connection handles, how long a connected callback stays pinned, emission
// from a native thread, and the calls of the callback kinds' function objects.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Brackenfold.Swig.common;
using Brackenfold.Swig.probe_signals;

namespace BindingTests {

// Host callback objects stay reachable from here while native code holds them pinned.
public static class PinnedObjects {
  static readonly HashSet<object> held = new HashSet<object>();
  public static void Hold(object o) { lock (held) held.Add(o); }
  public static void Release(object o) { lock (held) held.Remove(o); }
}

// Function objects made from host callback objects during a test, disposed when it
// ends: one left to the finalizers at exit would unpin an object already finalized.
public static class Made {
  static readonly List<IDisposable> made = new List<IDisposable>();
  public static T F<T>(T function) where T : IDisposable { made.Add(function); return function; }
  public static void Run(Action test) {
    try {
      test();
    } finally {
      foreach (IDisposable f in made) f.Dispose();
      made.Clear();
    }
  }
}

// What a host callback object saw: its pins and unpins, and its calls in a log
// that several objects may share.
public class Tracker {
  public int Pins, Unpins;
  public readonly List<string> Log;
  public Tracker(List<string> log) { Log = log ?? new List<string>(); }
  public bool Pinned { get { return Pins > Unpins; } }
  public void Pin(object self) { ++Pins; PinnedObjects.Hold(self); }
  public bool Unpin(object self) { ++Unpins; PinnedObjects.Release(self); return false; }
  public void Record(string entry) { lock (Log) Log.Add(entry); }
}

public class IntSlot : IntCallbackImpl {
  public readonly Tracker T;
  readonly string name;
  public Action<int> OnCall;
  public IntSlot(string name, List<string> log = null) { this.name = name; T = new Tracker(log); }
  public override void pin() { T.Pin(this); }
  public override bool unpin() { return T.Unpin(this); }
  public override void call(int value) { T.Record(name + value); if (OnCall != null) OnCall(value); }
  public IntCallback Function() { return Made.F(new IntCallback(this)); }
}

// Pins like the others but leaves call to the native side, which raises.
public class IntSlotWithoutCall : IntCallbackImpl {
  public readonly Tracker T = new Tracker(null);
  public override void pin() { T.Pin(this); }
  public override bool unpin() { return T.Unpin(this); }
}

public class TwoUIntAnswer : TwoUIntReturnBoolCallbackImpl {
  public readonly Tracker T = new Tracker(null);
  readonly bool answer;
  public TwoUIntAnswer(bool answer) { this.answer = answer; }
  public override void pin() { T.Pin(this); }
  public override bool unpin() { return T.Unpin(this); }
  public override bool call(uint a, uint b) { T.Record(a + "," + b); return answer; }
}

public class CodeSlot : ErrorCodeConstRefCallbackImpl {
  public readonly Tracker T = new Tracker(null);
  public override void pin() { T.Pin(this); }
  public override bool unpin() { return T.Unpin(this); }
  public override void call(error_code code) { T.Record("code " + code.value()); }
}

public class AddressSlot : AddressCallbackImpl {
  public readonly Tracker T = new Tracker(null);
  public override void pin() { T.Pin(this); }
  public override bool unpin() { return T.Unpin(this); }
  public override void call(string address) { T.Record(address); }
}

// Calls the function object it receives, so a test sees that it can be called.
public class IntEventSlot : IntCallbackEventImpl {
  public readonly Tracker T = new Tracker(null);
  public override void pin() { T.Pin(this); }
  public override bool unpin() { return T.Unpin(this); }
  public override void call(IntCallback f) {
    T.Record(f == null ? "null" : "function");
    f.call(41);
    f.Dispose();
  }
}

public class IntWithIntSlot : IntWithIntCallbackImpl {
  public readonly Tracker T = new Tracker(null);
  public override void pin() { T.Pin(this); }
  public override bool unpin() { return T.Unpin(this); }
  public override void call(int value, IntCallback f) {
    T.Record("value " + value);
    f.call(value + 1);
    f.Dispose();
  }
}

// The module's exports called directly, for what the proxies cannot express: raw
// integers for bools, and the implementation exports of a host object.
public static class Exports {
  const string Module = "Brackenfold";
  const string P = "CSharp_BrackenfoldfSwigfcommon_";

  [DllImport(Module, EntryPoint = P + "BoolCallback_call___")] public static extern void BoolCallbackCall(IntPtr f, uint value);
  [DllImport(Module, EntryPoint = P + "SignalBoolCallback_call___")] public static extern void SignalBoolCallbackCall(IntPtr s, uint value);
  [DllImport(Module, EntryPoint = P + "delete_SignalIntCallback___")] public static extern void DeleteSignalIntCallback(IntPtr s);
  [DllImport(Module, EntryPoint = P + "IntCallbackEventImpl_call___")] public static extern void IntCallbackEventImplCall(IntPtr impl, IntPtr f);
  [DllImport(Module, EntryPoint = P + "IntWithIntCallbackImpl_call___")] public static extern void IntWithIntCallbackImplCall(IntPtr impl, int value, IntPtr f);
  [DllImport(Module, EntryPoint = P + "AddressCallbackImpl_call___")] public static extern void AddressCallbackImplCall(IntPtr impl, string address);
  [DllImport(Module, EntryPoint = P + "ErrorCodeConstRefCallbackImpl_call___")] public static extern void ErrorCodeConstRefCallbackImplCall(IntPtr impl, IntPtr code);

  // The native address behind a proxy.
  public static IntPtr Ptr(object proxy) {
    if (proxy == null) return IntPtr.Zero;
    FieldInfo field = proxy.GetType().GetField("swigCPtr", BindingFlags.NonPublic | BindingFlags.Instance);
    for (Type t = proxy.GetType(); field == null && t != null; t = t.BaseType)
      field = t.GetField("swigCPtr", BindingFlags.NonPublic | BindingFlags.Instance);
    return ((HandleRef)field.GetValue(proxy)).Handle;
  }

  // Raises the host exception the last export left pending.
  public static void RaisePending() {
    Type pinvoke = typeof(Common).Assembly.GetType("Brackenfold.Swig.common.CommonPINVOKE");
    Type pending = pinvoke.GetNestedType("SWIGPendingException", BindingFlags.Public | BindingFlags.NonPublic);
    var e = (Exception)pending.GetMethod("Retrieve").Invoke(null, null);
    if (e != null) throw e;
  }
}

public static class SignalTests {
  [Test]
  public static void GroupsRunFirstInAscendingOrderThenTheSlotsAtTheBack() {
    Made.Run(() => {
      using (var owner = new SignalOwner()) {
        var log = new List<string>();
        var a = new IntSlot("A", log); var b = new IntSlot("B", log);
        var c = new IntSlot("C", log); var d = new IntSlot("D", log);
        SignalIntCallback signal = owner.onIntCallback();
        var handles = new List<connection> {
          signal.connect(5, a.Function()), signal.connect(b.Function()),
          signal.connect(-1, c.Function()), signal.connect(5, d.Function()),
        };
        signal.call(1);
        Check.Equal("C1,A1,D1,B1", string.Join(",", log), "emission order");

        // The same function object connected twice is two slots.
        log.Clear();
        IntCallback twice = b.Function();
        handles.Add(signal.connect(twice));
        signal.call(2);
        Check.Equal("C2,A2,D2,B2,B2", string.Join(",", log), "twice connected");
        Check.Equal(5u, signal.num_slots(), "slots");
      }
    });
  }

  [Test]
  public static void MissingOrEmptyCallbackIsASlotThatDoesNothing() {
    Made.Run(() => {
      using (var owner = new SignalOwner()) {
        var cases = new List<Tuple<string, IntCallback>> {
          Tuple.Create("null", (IntCallback)null),
          Tuple.Create("empty", SignalOwner.emptyIntCallback()),
        };
        foreach (var c in cases) {
          SignalIntCallback signal = owner.onIntCallback();
          var log = new List<string>();
          var real = new IntSlot("real", log);
          Check.True(signal.empty(), c.Item1 + ": empty at first");
          connection atBack = signal.connect(c.Item2);
          connection inGroup = signal.connect(2, c.Item2);
          connection other = signal.connect(real.Function());
          Check.True(atBack.connected() && inGroup.connected(), c.Item1 + ": connected");
          Check.True(!atBack.blocked() && !inGroup.blocked(), c.Item1 + ": not blocked");
          Check.Equal(3u, signal.num_slots(), c.Item1 + ": counted");
          Check.True(!signal.empty(), c.Item1 + ": not empty");
          signal.call(4);
          Check.Equal("real4", string.Join(",", log), c.Item1 + ": the others still run");

          signal.disconnect_all_slots();
          Check.True(signal.empty(), c.Item1 + ": empty after disconnecting all");
          Check.Equal(0u, signal.num_slots(), c.Item1 + ": none counted");
          Check.True(!atBack.connected() && !other.connected(), c.Item1 + ": every connection cut");
        }

        // A kind without arguments, and one with a function-object argument.
        SignalVoidCallback voids = owner.onVoidCallback();
        voids.connect(null); voids.connect(SignalOwner.emptyVoidCallback());
        voids.call();
        Check.Equal(2u, voids.num_slots(), "void slots");
        SignalIntCallbackFunction withFunction = owner.onIntCallbackFunction();
        withFunction.connect(7, null);
        withFunction.call(3, null);
        Check.Equal(1u, withFunction.num_slots(), "slot of a kind with a function argument");
      }
    });
  }

  [Test]
  public static void BoolKindsAnswerTheLastSlotAndFailWithoutOne() {
    Made.Run(() => {
      const string noValue = "Attempted to access the value of an uninitialized optional object.";
      using (var owner = new SignalOwner()) {
        var withoutSlot = new List<Action> {
          () => owner.onBoolRequestCallback().call(),
          () => owner.onTwoUIntReturnBoolCallback().call(1, 2),
          () => owner.onTwoUIntOneIntReturnBoolCallback().call(1, 2, -3),
        };
        foreach (Action emit in withoutSlot)
          Check.Equal(noValue, Check.Throws<ApplicationException>(emit, "no slot").Message, "no slot");

        SignalTwoUIntReturnBoolCallback signal = owner.onTwoUIntReturnBoolCallback();
        var yes = new TwoUIntAnswer(true);
        var no = new TwoUIntAnswer(false);
        signal.connect(Made.F(new TwoUIntReturnBoolCallback(yes)));
        connection last = signal.connect(Made.F(new TwoUIntReturnBoolCallback(no)));
        Check.Equal(false, signal.call(7, 8), "the last slot answers");
        Check.Equal("7,8", string.Join(",", yes.T.Log.Concat(no.T.Log).Distinct()), "both ran with the arguments");
        last.disconnect();
        Check.Equal(true, signal.call(7, 8), "the remaining slot answers");

        // A missing function object of a bool kind is connected as it is: an empty slot.
        last = signal.connect(null);
        Check.Equal(2u, signal.num_slots(), "the empty slot counts");
        var e = Check.Throws<ApplicationException>(() => signal.call(1, 1), "empty slot");
        Check.Equal("call to empty boost::function", e.Message, "empty slot");
        last.disconnect();
        signal.connect(-1, SignalOwner.emptyTwoUIntReturnBoolCallback());
        Check.Throws<ApplicationException>(() => signal.call(1, 1), "empty function object");
      }
    });
  }

  [Test]
  public static void ASlotThatRaisesEndsThatEmission() {
    Made.Run(() => {
      using (var owner = new SignalOwner()) {
        var log = new List<string>();
        var first = new IntSlot("first", log);
        var raising = new IntSlotWithoutCall();
        var after = new IntSlot("after", log);
        SignalIntCallback signal = owner.onIntCallback();
        signal.connect(first.Function());
        connection bad = signal.connect(Made.F(new IntCallback(raising)));
        signal.connect(after.Function());

        var e = Check.Throws<ApplicationException>(() => signal.call(5), "raising slot");
        Check.Equal("Attempt to invoke pure virtual method IntCallbackImpl::call", e.Message, "director's exception");
        Check.Equal("first5", string.Join(",", log), "the later slot did not run");

        bad.disconnect();
        signal.call(6);
        Check.Equal("first5,first6,after6", string.Join(",", log), "the next emission without it");
      }
    });
  }

  [Test]
  public static void ConnectedCallbackStaysPinnedUntilItsSlotGoes() {
    Made.Run(() => {
      string[] endings = { "disconnect", "disconnect all", "signal destroyed" };
      foreach (string ending in endings) {
        var owner = new SignalOwner();
        var slot = new IntSlot("x");
        SignalIntCallback signal = owner.onIntCallback();
        IntCallback function = slot.Function();
        connection kept = signal.connect(function);
        signal.connect(3, function).Dispose();  // deleting a handle does not disconnect
        function.Dispose();                     // nor does deleting the host's function object
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Check.True(slot.T.Pinned, ending + ": pinned after the host let go");
        signal.call(1);
        Check.Equal("x1,x1", string.Join(",", slot.T.Log), ending + ": both slots still run");

        if (ending == "disconnect") {
          kept.disconnect();
          Check.True(slot.T.Pinned, ending + ": the other slot still holds it");
          signal.disconnect_all_slots();
        } else if (ending == "disconnect all") {
          signal.disconnect_all_slots();
        } else {
          owner.Dispose();
        }
        Check.Equal(1, slot.T.Pins, ending + ": pinned once");
        Check.Equal(1, slot.T.Unpins, ending + ": unpinned once the last slot went");
        if (ending != "signal destroyed") {
          signal.call(2);
          Check.Equal(2, slot.T.Log.Count, ending + ": not called any more");
        }
        Check.True(!kept.connected(), ending + ": handle");
        if (ending == "signal destroyed") Check.True(kept.blocked(), ending + ": the handle refers to nothing");
        kept.Dispose();
        owner.Dispose();
      }
    });
  }

  [Test]
  public static void ConnectionHandles() {
    Made.Run(() => {
      var empty = new connection();
      Check.True(!empty.connected() && empty.blocked(), "an empty handle refers to nothing");
      empty.disconnect();
      empty.Dispose();

      var owner = new SignalOwner();
      var slot = new IntSlot("s");
      SignalIntCallback signal = owner.onIntCallback();
      IntCallback function = slot.Function();
      connection handle = signal.connect(function);
      connection survivor = signal.connect(function);
      function.Dispose();
      Check.True(handle.connected() && !handle.blocked(), "from a connect");
      handle.disconnect();
      handle.disconnect();
      Check.True(!handle.connected(), "disconnected, twice harmlessly");
      signal.call(1);
      Check.Equal("s1", string.Join(",", slot.T.Log), "a disconnected slot does not run");

      owner.Dispose();
      Check.True(!survivor.connected() && survivor.blocked(), "its signal is gone");
      survivor.disconnect();
      Check.Equal(1, slot.T.Unpins, "released with the signal");
      survivor.Dispose();
      handle.Dispose();
    });
  }

  [Test]
  public static void DeletingASignalFreesNothing() {
    Made.Run(() => {
      using (var owner = new SignalOwner()) {
        var slot = new IntSlot("s");
        owner.onIntCallback().connect(slot.Function());
        owner.onIntCallback().Dispose();  // the getter's proxy does not own the signal
        Common.set_log_level(3);
        Native.bfsim_debug_clear();
        try {
          Exports.DeleteSignalIntCallback(Exports.Ptr(owner.onIntCallback()));
          Exports.DeleteSignalIntCallback(IntPtr.Zero);
        } finally {
          Common.set_log_level(6);
        }
        owner.onIntCallback().call(3);
        Check.Equal("s3", string.Join(",", slot.T.Log), "the signal lives on");
        string log = Native.DebugOutput();
        string needle = "SignalIntCallback::~SignalIntCallback(): the signal belongs to its native owner and is not freed";
        Check.True(log.Contains(needle), "logged: " + log);
        Check.Equal(log.IndexOf(needle), log.LastIndexOf(needle), "once: nothing for a null handle");
      }
    });
  }

  [Test]
  public static void NullCodeForAConstReferenceIsRefused() {
    Made.Run(() => {
      using (var owner = new SignalOwner()) {
        var slot = new CodeSlot();
        SignalErrorCodeConstRefCallback signal = owner.onErrorCodeConstRefCallback();
        signal.connect(Made.F(new ErrorCodeConstRefCallback(slot)));
        var e = Check.Throws<ArgumentNullException>(() => signal.call(null), "signal call");
        Check.Equal("boost::system::error_code const & type is null", e.Message, "message");
        Check.Equal(0, slot.T.Log.Count, "no slot ran");
        signal.call(new error_code(5, Common.GlobalCategory));
        Check.Equal("code 5", string.Join(",", slot.T.Log), "a code reaches the slot");

        // The same for the kind's own calls, before anything else is looked at.
        using (var emptyFunction = SignalOwner.emptyErrorCodeConstRefCallback()) {
          e = Check.Throws<ArgumentNullException>(() => emptyFunction.call(null), "function object call");
          Check.Equal("boost::system::error_code const & type is null", e.Message, "message");
        }
        Exports.ErrorCodeConstRefCallbackImplCall(Exports.Ptr(slot), IntPtr.Zero);
        Check.Throws<ArgumentNullException>(Exports.RaisePending, "implementation call");
        Check.Equal(1, slot.T.Log.Count, "call did not run");
      }
    });
  }

  [Test]
  public static void EmissionFromANativeThreadCallsTheDelegateThere() {
    Made.Run(() => {
      using (var owner = new SignalOwner()) {
        var slot = new IntSlot("w");
        uint seenOn = 0;
        int managedThread = 0;
        slot.OnCall = v => { seenOn = SignalOwner.currentThreadId(); managedThread = Environment.CurrentManagedThreadId; };
        owner.onIntCallback().connect(slot.Function());
        uint worker = owner.emitIntOnWorker(9);
        Check.Equal("w9", string.Join(",", slot.T.Log), "delivered");
        Check.Equal(worker, seenOn, "the delegate ran on the emitting thread");
        Check.True(worker != SignalOwner.currentThreadId(), "not the host's thread");
        Check.True(managedThread != Environment.CurrentManagedThreadId, "a thread of its own for the host too");
      }
    });
  }

  [Test]
  public static void BadAddressTextFailsAsAsioInvalidArgumentBeforeAnythingRuns() {
    Made.Run(() => {
      string invalid = SignalOwner.asioInvalidArgument().message();
      using (var owner = new SignalOwner()) {
        var slot = new AddressSlot();
        SignalAddressCallback signal = owner.onAddressCallback();
        signal.connect(Made.F(new AddressCallback(slot)));
        signal.call("::1");
        signal.call("192.168.1.1");
        signal.call("fe80::1%1");
        Check.Equal("::1,192.168.1.1", string.Join(",", slot.T.Log.Take(2)), "IPv6 and IPv4 texts");
        Check.True(slot.T.Log[2].StartsWith("fe80::1%"), "IPv6 with a scope: " + slot.T.Log[2]);

        using (var emptyFunction = SignalOwner.emptyAddressCallback()) {
          string[] bad = { "localhost", "", null, "1.2.3", "192.168.1.256", "::1::2" };
          foreach (string text in bad) {
            string what = "'" + (text ?? "null") + "'";
            var calls = new List<Tuple<string, Action>> {
              Tuple.Create("signal", (Action)(() => signal.call(text))),
              Tuple.Create("empty function object", (Action)(() => emptyFunction.call(text))),
              Tuple.Create("implementation", (Action)(() => {
                Exports.AddressCallbackImplCall(Exports.Ptr(slot), text);
                Exports.RaisePending();
              })),
            };
            foreach (var call in calls) {
              var e = Check.Throws<ApplicationException>(call.Item2, what + " " + call.Item1);
              Check.True(e.Message.Contains(invalid), what + " " + call.Item1 + ": " + e.Message + " is not " + invalid);
            }
          }
          Check.Equal(3, slot.T.Log.Count, "no bad text reached a slot");

          // Two addresses: the first is read first.
          var e2 = Check.Throws<ApplicationException>(
              () => owner.onDoubleAddressErrorCodeCallback().call("nope", "::1", null), "first of two");
          Check.True(e2.Message.Contains(invalid), "first of two: " + e2.Message);
        }
      }
    });
  }

  [Test]
  public static void EmptyFunctionArgumentsArriveAsFunctionsThatDoNothing() {
    Made.Run(() => {
      using (var owner = new SignalOwner()) {
        var eventSlot = new IntEventSlot();
        SignalIntCallbackEvent signal = owner.onIntCallbackEvent();
        signal.connect(Made.F(new IntCallbackEvent(eventSlot)));
        using (IntCallback emptyArgument = SignalOwner.emptyIntCallback())
        using (var function = Made.F(new IntCallbackEvent(eventSlot))) {
          signal.call(null);
          signal.call(emptyArgument);
          function.call(null);
          function.call(emptyArgument);
          Exports.IntCallbackEventImplCall(Exports.Ptr(eventSlot), IntPtr.Zero);
          Exports.RaisePending();
          Exports.IntCallbackEventImplCall(Exports.Ptr(eventSlot), Exports.Ptr(emptyArgument));
          Exports.RaisePending();
        }
        Check.Equal(6, eventSlot.T.Log.Count, "every call ran");
        Check.True(eventSlot.T.Log.All(x => x == "function"), "always a function: " + string.Join(",", eventSlot.T.Log));

        // A real function object is passed on, not replaced.
        var inner = new IntSlot("inner");
        var withInt = new IntWithIntSlot();
        owner.onIntWithIntCallback().connect(Made.F(new IntWithIntCallback(withInt)));
        using (IntCallback innerFunction = inner.Function()) {
          owner.onIntWithIntCallback().call(10, innerFunction);
          Exports.IntWithIntCallbackImplCall(Exports.Ptr(withInt), 20, Exports.Ptr(innerFunction));
          Exports.RaisePending();
          Exports.IntWithIntCallbackImplCall(Exports.Ptr(withInt), 30, IntPtr.Zero);
          Exports.RaisePending();
        }
        Check.Equal("inner11,inner21", string.Join(",", inner.T.Log), "the host's function was called");
        Check.Equal("value 10,value 20,value 30", string.Join(",", withInt.T.Log), "the slot ran");
      }
    });
  }

  [Test]
  public static void CallsOfFunctionObjects() {
    Made.Run(() => {
      var flags = new List<uint>();
      foreach (uint raw in new uint[] { 0, 1, 2, 0xFFFFFFFF }) {
        var slot = new BoolSlot();
        using (var function = Made.F(new BoolCallback(slot)))
        using (var owner = new SignalOwner()) {
          Exports.BoolCallbackCall(Exports.Ptr(function), raw);
          owner.onBoolCallback().connect(function);
          Exports.SignalBoolCallbackCall(Exports.Ptr(owner.onBoolCallback()), raw);
        }
        Check.Equal((raw != 0 ? "True,True" : "False,False"), string.Join(",", slot.T.Log), "bool from " + raw);
      }

      using (var empty = SignalOwner.emptyVoidCallback()) {
        var e = Check.Throws<ApplicationException>(() => empty.call(), "empty function object");
        Check.Equal("call to empty boost::function", e.Message, "message");
      }
      var answer = new TwoUIntAnswer(true);
      using (var f = Made.F(new TwoUIntReturnBoolCallback(answer))) Check.Equal(true, f.call(3, 4), "result");
    });
  }
}

public class BoolSlot : BoolCallbackImpl {
  public readonly Tracker T = new Tracker(null);
  public override void pin() { T.Pin(this); }
  public override bool unpin() { return T.Unpin(this); }
  public override void call(bool value) { T.Record(value.ToString()); }
}

}
