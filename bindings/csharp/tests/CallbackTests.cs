// Host callback objects and the native function objects made from them: pin and
// unpin lifetime, the directors' messages and the conversion of every argument type.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using Brackenfold.Swig.common;

namespace BindingTests {

// A host object's pins, kept the way a host keeps them: one GCHandle per pin, and
// unpin answers true (native code deletes the object) when it releases the last.
public class Pins {
  readonly List<GCHandle> handles = new List<GCHandle>();
  public int Pinned, Unpinned;
  public bool HandOver = true;
  public int UnpinThread;
  public readonly List<string> Order = new List<string>();

  public void Pin(object self) {
    lock (this) { ++Pinned; Order.Add("pin"); handles.Add(GCHandle.Alloc(self)); }
  }
  public bool Unpin() {
    lock (this) {
      ++Unpinned;
      Order.Add("unpin");
      UnpinThread = Thread.CurrentThread.ManagedThreadId;
      handles[0].Free();
      handles.RemoveAt(0);
      return HandOver && handles.Count == 0;
    }
  }
}

public class HostBool : BoolCallbackImpl {
  public readonly Pins P = new Pins();
  public readonly List<bool> Calls = new List<bool>();
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(); }
  public override void call(bool value) { lock (Calls) Calls.Add(value); }
}

// Overrides unpin and call only: making a function object finds no pin.
public class HostWithoutPin : BoolCallbackImpl {
  public int Unpinned, Called;
  public override bool unpin() { ++Unpinned; return false; }
  public override void call(bool value) { ++Called; }
}

// Records each call as one line of text.
public class Log {
  public readonly List<string> Lines = new List<string>();
  public readonly List<IDisposable> Kept = new List<IDisposable>();
  public void Add(params object[] parts) { Lines.Add(string.Join("|", parts.Select(p => p == null ? "null" : p.ToString()))); }
  public string Last { get { return Lines.Last(); } }
}

public class HostStringWstring : StringWstringCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(string a, string b) { L.Add(a, b); }
}
public class HostIntIntString : IntIntStringImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(int a, int b, string c) { L.Add(a, b, c); }
}
public class HostTwoIntDoubleInt : TwoIntDoubleIntCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(int a, int b, double c, int d) { L.Add(a, b, c.ToString("R"), d); }
}
public class HostTwoUlong : TwoUlongCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(ulong a, ulong b) { L.Add(a, b); }
}
public class HostLong : LongCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(long a) { L.Add(a); }
}
public class HostStringTwoUintString : StringTwoUintStringErrorCodeCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(string a, uint b, uint c, string d, error_code e) { L.Add(a, b, c, d, e.value()); e.Dispose(); }
}
public class HostAddress : AddressCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(string address) { L.Add(address); }
}
public class HostDoubleAddressError : DoubleAddressErrorCodeCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(string a, string b, error_code e) { L.Add(a, b, e.value(), e.message()); e.Dispose(); }
}
public class HostErrorCode : ErrorCodeCallbackImpl {
  public readonly List<error_code> Received = new List<error_code>();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(error_code e) { Received.Add(e); }
}
public class HostErrorCodeRef : ErrorCodeConstRefCallbackImpl {
  public readonly List<error_code> Received = new List<error_code>();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(error_code e) { Received.Add(e); }
}
public class HostBytes : TwoByteArrayCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(ByteVector a, ByteVector b) {
    L.Add(string.Join(",", Enumerable.Range(0, a.Count).Select(i => a[i])), string.Join(",", Enumerable.Range(0, b.Count).Select(i => b[i])));
    L.Kept.Add(a);
    L.Kept.Add(b);
  }
}
public class HostStringMap : StringStringMapErrorCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(MapStringString m, error_code e) {
    L.Add(m.Count, m.Count > 0 ? m["a"] + "," + m["b"] : "", e.value());
    m.Dispose();
    e.Dispose();
  }
}
public class HostStringWstringMap : StringWstringMapCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(MapStringWString m) { L.Add(m.Count, m["k"]); m.Dispose(); }
}
public class HostUintWstringMap : UintWStringMapCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(MapUintWString m) { L.Add(m.Count, m[4000000000u], m[0]); m.Dispose(); }
}
public class HostWstringWstringMap : WStringWStringMapCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(MapWstringWstring m) { L.Add(m.Count, m["\u00e9\U0001F600"]); m.Dispose(); }
}
public class HostInt : IntCallbackImpl {
  public readonly Pins P = new Pins();
  public readonly Log L = new Log();
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(); }
  public override void call(int value) { L.Add(value); }
}
// Calls the function object it receives with its value plus one, and keeps it.
public class HostIntWithInt : IntWithIntCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(int value, IntCallback next) { next.call(value + 1); L.Kept.Add(next); }
}
public class HostStringWithErrorEvent : StringWithErrorCallbackEventImpl {
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(StringWithErrorCallback done) { done.call("done", new error_code(3, Common.GlobalCategory)); done.Dispose(); }
}
public class HostStringWithError : StringWithErrorCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(string text, error_code e) { L.Add(text, e.value(), e.message()); e.Dispose(); }
}
public class HostDoubleAddressCallback : DoubleAddressCallbackErrorCodeCallbackImpl {
  public readonly Log L = new Log();
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(string a, string b, ErrorCodeCallback done) { L.Add(a, b); done.call(null); done.Dispose(); }
}
public class HostRequest : BoolRequestCallbackImpl {
  public bool Answer;
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override bool call() { return Answer; }
}
public class HostTwoUIntOneInt : TwoUIntOneIntReturnBoolCallbackImpl {
  public readonly Pins P = new Pins();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override bool call(uint a, uint b, int c) { return a + b == (uint)c; }
}

static class Proxy {
  // The native address a proxy holds, and whether it owns the object.
  public static IntPtr Address(object proxy) {
    FieldInfo f = proxy.GetType().BaseType.GetField("swigCPtr", BindingFlags.NonPublic | BindingFlags.Instance)
                  ?? proxy.GetType().GetField("swigCPtr", BindingFlags.NonPublic | BindingFlags.Instance);
    return ((HandleRef)f.GetValue(proxy)).Handle;
  }
  public static bool Owns(object proxy) {
    Type t = proxy.GetType();
    while (t.GetField("swigCMemOwn", BindingFlags.NonPublic | BindingFlags.Instance | BindingFlags.DeclaredOnly) == null) t = t.BaseType;
    return (bool)t.GetField("swigCMemOwn", BindingFlags.NonPublic | BindingFlags.Instance | BindingFlags.DeclaredOnly).GetValue(proxy);
  }
}

public delegate void PinDelegate();
public delegate bool UnpinDelegate();
public delegate void BoolCallDelegate(bool value);

static class CommonNative {
  [DllImport("Brackenfold")] public static extern void CSharp_BrackenfoldfSwigfcommon_BoolCallbackImpl_director_connect___(
      IntPtr impl, PinDelegate pin, UnpinDelegate unpin, BoolCallDelegate call);
  [DllImport("Brackenfold")] public static extern void SWIGRegisterStringCallback_Common(Maker maker);
  [DllImport("Brackenfold")] public static extern void SWIGRegisterWStringCallback_Common(Maker maker);
}

public static class CallbackLifetimeTests {
  [Test]
  public static void FunctionObjectPinsOnceAndUnpinsOnce() {
    foreach (bool handOver in new[] { true, false }) {
      var host = new HostBool();
      host.P.HandOver = handOver;
      var fn = new BoolCallback(host);
      Check.Equal(1, host.P.Pinned, "pinned when made");
      Check.Equal(0, host.P.Unpinned, "not unpinned while it lives");
      fn.call(true);
      fn.call(false);
      Check.Equal("True,False", string.Join(",", host.Calls), "calls");
      fn.Dispose();
      Check.Equal("pin,unpin", string.Join(",", host.P.Order), "order");
      // Handed over: native code deleted it, so the proxy no longer owns it or hands it out.
      Check.Equal(!handOver, Proxy.Owns(host), "proxy owns the object");
      Check.Equal(handOver, Proxy.Address(host) == IntPtr.Zero, "proxy gave up the address");
      if (handOver) {
        var e = Check.Throws<ArgumentNullException>(() => new BoolCallback(host), "a deleted object is not used again");
        Check.Equal("BoolCallbackImpl * type is null", e.Message, "message");
      } else {
        Check.Equal(0, host.P.Pinned - host.P.Unpinned, "balanced");
        host.Dispose();  // the host still owns it and deletes it
      }
    }
  }

  [Test]
  public static void CopyKeepsTheObjectPinned() {
    var host = new HostBool();
    var fn = new BoolCallback(host);
    var copy = new BoolCallback(fn);
    fn.Dispose();
    Check.Equal(0, host.P.Unpinned, "the copy still holds it");
    copy.call(true);
    Check.Equal(1, host.Calls.Count, "the copy still calls it");
    copy.Dispose();
    Check.Equal(1, host.P.Pinned, "one pin for the function object and its copies");
    Check.Equal(1, host.P.Unpinned, "unpinned with the last copy");
  }

  [Test]
  public static void EachFunctionObjectHasItsOwnPin() {
    var host = new HostBool();
    var first = new BoolCallback(host);
    var second = new BoolCallback(host);
    Check.Equal(2, host.P.Pinned, "two pins");
    first.Dispose();
    Check.Equal(1, host.P.Unpinned, "one unpin");
    Check.True(Proxy.Owns(host), "not handed over while another function object holds it");
    second.call(false);
    second.Dispose();
    Check.Equal(2, host.P.Unpinned, "two unpins");
    Check.True(!Proxy.Owns(host), "handed over with the last pin");
  }

  [Test]
  public static void UnpinRunsOnTheThreadThatReleasesTheLastCopy() {
    var host = new HostBool();
    var fn = new BoolCallback(host);
    var copy = new BoolCallback(fn);
    fn.Dispose();
    int worker = 0;
    var t = new Thread(() => { worker = Thread.CurrentThread.ManagedThreadId; copy.call(true); copy.Dispose(); });
    t.Start();
    t.Join();
    Check.Equal(1, host.P.Unpinned, "unpinned");
    Check.Equal(worker, host.P.UnpinThread, "on the releasing thread");
    Check.True(worker != Thread.CurrentThread.ManagedThreadId, "a thread of its own");
  }

  [Test]
  public static void TwoThreadsReleasingAtOnceUnpinOnce() {
    for (int round = 0; round < 100; ++round) {
      var host = new HostBool();
      var fn = new BoolCallback(host);
      var copies = new[] { new BoolCallback(fn), new BoolCallback(fn) };
      fn.Dispose();
      var barrier = new Barrier(2);
      var threads = copies.Select(c => new Thread(() => { barrier.SignalAndWait(); c.Dispose(); })).ToList();
      threads.ForEach(t => t.Start());
      threads.ForEach(t => t.Join());
      Check.Equal(1, host.P.Unpinned, "round " + round);
    }
  }

  [Test]
  public static void MissingPinMakesNothing() {
    var host = new HostWithoutPin();
    var e = Check.Throws<ApplicationException>(() => new BoolCallback(host), "no pin");
    Check.Equal("Attempt to invoke pure virtual method BoolCallbackImpl::pin", e.Message, "message");
    Check.Equal(0, host.Unpinned, "nothing to unpin");
    Check.True(Proxy.Owns(host), "the host still owns it");
    host.Dispose();
  }

  [Test]
  public static void NullCallbackObjectIsRefused() {
    var e = Check.Throws<ArgumentNullException>(() => new BoolCallback((BoolCallbackImpl)null), "null object");
    Check.Equal("BoolCallbackImpl * type is null", e.Message, "message");
    Check.Equal(null, e.ParamName, "parameter name");
  }

  [Test]
  public static void DeletingADirectorCallsNoneOfItsOverrides() {
    var host = new HostBool();
    host.Dispose();
    Check.Equal(0, host.P.Pinned + host.P.Unpinned + host.Calls.Count, "overrides called");
  }

  static void MakeAndRelease(List<WeakReference> released) {
    for (int i = 0; i < 50; ++i) {
      var host = new HostBool();
      new BoolCallback(host).Dispose();
      released.Add(new WeakReference(host));
    }
  }

  [Test]
  public static void HandedOverObjectIsNotDeletedAgainWhenCollected() {
    var released = new List<WeakReference>();
    MakeAndRelease(released);
    GC.Collect();
    GC.WaitForPendingFinalizers();
    GC.Collect();
    // A second delete would have freed the directors twice and ended the process.
    Check.Equal(0, released.Count(w => w.IsAlive), "collected");
  }
}

public static class DirectorTests {
  [Test]
  public static void UnsetOverridesRaiseThePureVirtualMessage() {
    var impl = new BoolCallbackImpl();
    var cases = new List<Tuple<Action, string>> {
      Tuple.Create((Action)(() => impl.pin()), "BoolCallbackImpl::pin"),
      Tuple.Create((Action)(() => impl.unpin()), "BoolCallbackImpl::unpin"),
      Tuple.Create((Action)(() => impl.call(true)), "BoolCallbackImpl::call"),
    };
    foreach (var c in cases) {
      var e = Check.Throws<ApplicationException>(c.Item1, c.Item2);
      Check.Equal("Attempt to invoke pure virtual method " + c.Item2, e.Message, "message");
    }
    impl.Dispose();
  }

  [Test]
  public static void DelegatesConnectOnlyToADirectorOfTheKind() {
    int pins = 0;
    PinDelegate pin = () => ++pins;
    var other = new HostInt();
    var fn = new IntCallback(other);  // pins the other kind's director once
    CommonNative.CSharp_BrackenfoldfSwigfcommon_BoolCallbackImpl_director_connect___(IntPtr.Zero, pin, null, null);
    CommonNative.CSharp_BrackenfoldfSwigfcommon_BoolCallbackImpl_director_connect___(Proxy.Address(other), pin, null, null);
    fn.call(1);
    fn.Dispose();
    Check.Equal(0, pins, "the delegate reached nothing");
    Check.Equal("1", other.L.Last, "the other kind's director kept its overrides");
    Check.Equal(1, other.P.Unpinned, "and its unpin");
    GC.KeepAlive(pin);
  }

  [Test]
  public static void MissingCallConvertsNoArgument() {
    int made = 0;
    Maker counting = text => { ++made; return IntPtr.Zero; };
    var impl = new StringWstringCallbackImpl();
    var fn = new StringWstringCallback(new HostStringWstring());
    try {
      CommonNative.SWIGRegisterStringCallback_Common(counting);
      CommonNative.SWIGRegisterWStringCallback_Common(counting);
      var e = Check.Throws<ApplicationException>(() => impl.call("text", "wide"), "no call");
      Check.True(e.Message.EndsWith("StringWstringCallbackImpl::call"), e.Message);
      Check.Equal(0, made, "texts made for the host");
      fn.call("a", "b");
      Check.Equal(2, made, "texts made when the call reaches the host");
    } finally {
      Native.RestoreRegistration(typeof(Common));
    }
    GC.KeepAlive(counting);
    impl.Dispose();
  }

  [Test]
  public static void NullSourceNamesTheKindsSignature() {
    Assembly binding = typeof(Common).Assembly;
    foreach (var kind in Kinds) {
      Type t = binding.GetType("Brackenfold.Swig.common." + kind.Key, true);
      Check.True(binding.GetType("Brackenfold.Swig.common." + kind.Key + "Impl") != null, kind.Key + "Impl exists");
      ConstructorInfo copy = t.GetConstructor(new[] { t });
      try {
        copy.Invoke(new object[] { null });
        throw new AssertionFailed(kind.Key + ": nothing raised");
      } catch (TargetInvocationException e) {
        var inner = e.InnerException as ArgumentNullException;
        Check.True(inner != null, kind.Key + ": " + e.InnerException);
        Check.Equal(kind.Value + " const & type is null", inner.Message, kind.Key);
        Check.Equal(null, inner.ParamName, kind.Key);
      }
    }
    // No other callback kind: every class with a host class of its own is in the table.
    var found = binding.GetTypes().Where(t => t.Namespace == "Brackenfold.Swig.common" &&
                                              binding.GetType(t.FullName + "Impl") != null).Select(t => t.Name);
    Check.Equal(string.Join(",", Kinds.Keys.OrderBy(k => k, StringComparer.Ordinal)),
                string.Join(",", found.OrderBy(k => k, StringComparer.Ordinal)), "kinds");
  }

  static readonly Dictionary<string, string> Kinds = new Dictionary<string, string> {
    { "AddressCallback", "boost::function< void (boost::asio::ip::address) >" },
    { "AddressErrorCodeCallback", "boost::function< void (boost::asio::ip::address,boost::system::error_code) >" },
    { "BoolCallback", "boost::function< void (bool) >" },
    { "BoolRequestCallback", "boost::function< bool () >" },
    { "BoolStringCallback", "boost::function< void (bool,std::string) >" },
    { "BoolStringErrorCodeCallback", "boost::function< void (bool,std::string,boost::system::error_code) >" },
    { "BoolStringStringCallback", "boost::function< void (bool,std::string,std::string) >" },
    { "BoolWithErrorCallback", "boost::function< void (bool,boost::system::error_code) >" },
    { "ByteArrayCallback", "boost::function< void (std::vector< uint8_t >) >" },
    { "ByteArrayErrorCodeCallback", "boost::function< void (std::vector< uint8_t >,boost::system::error_code) >" },
    { "DoubleAddressCallbackErrorCodeCallback", "boost::function< void (boost::asio::ip::address,boost::asio::ip::address,boost::function< void (boost::system::error_code) >) >" },
    { "DoubleAddressErrorCodeCallback", "boost::function< void (boost::asio::ip::address,boost::asio::ip::address,boost::system::error_code) >" },
    { "ErrorCodeCallback", "boost::function< void (boost::system::error_code) >" },
    { "ErrorCodeConstRefCallback", "boost::function< void (boost::system::error_code const &) >" },
    { "FourStringCallback", "boost::function< void (std::string,std::string,std::string,std::string) >" },
    { "IntBoolCallback", "boost::function< void (int,bool) >" },
    { "IntCallback", "boost::function< void (int) >" },
    { "IntCallbackEvent", "boost::function< void (boost::function< void (int) >) >" },
    { "IntCallbackFunction", "boost::function< void (int32_t,boost::function< void (boost::system::error_code) >) >" },
    { "IntErrorCodeCallback", "boost::function< void (int,boost::system::error_code) >" },
    { "IntIntString", "boost::function< void (int32_t,int32_t,std::string) >" },
    { "IntWithIntCallback", "boost::function< void (int,boost::function< void (int) >) >" },
    { "LongCallback", "boost::function< void (int64_t) >" },
    { "StringBoolCallback", "boost::function< void (std::string,bool) >" },
    { "StringCallback", "boost::function< void (std::string) >" },
    { "StringCallbackEvent", "boost::function< void (boost::function< void (std::string) >) >" },
    { "StringIntCallback", "boost::function< void (std::string,int) >" },
    { "StringIntStringWithErrorCallback", "boost::function< void (std::string,int,std::string,boost::system::error_code) >" },
    { "StringIntWithErrorCallback", "boost::function< void (std::string,int,boost::system::error_code) >" },
    { "StringStringMapCallback", "boost::function< void (stdMapStringString) >" },
    { "StringStringMapErrorCallback", "boost::function< void (stdMapStringString,boost::system::error_code) >" },
    { "StringTwoIntCallback", "boost::function< void (std::string,int,int) >" },
    { "StringTwoIntErrorCodeCallback", "boost::function< void (std::string,int,int,boost::system::error_code) >" },
    { "StringTwoUintErrorCodeCallback", "boost::function< void (std::string,uint32_t,uint32_t,boost::system::error_code) >" },
    { "StringTwoUintStringErrorCodeCallback", "boost::function< void (std::string,uint32_t,uint32_t,std::string,boost::system::error_code) >" },
    { "StringWStringMapErrorCallback", "boost::function< void (stdMapStringWstring,boost::system::error_code) >" },
    { "StringWithErrorCallback", "boost::function< void (std::string,boost::system::error_code) >" },
    { "StringWithErrorCallbackEvent", "boost::function< void (boost::function< void (std::string,boost::system::error_code) >) >" },
    { "StringWstringCallback", "boost::function< void (std::string,wstring_director) >" },
    { "StringWstringMapCallback", "boost::function< void (stdMapStringWstring) >" },
    { "ThreeIntCallback", "boost::function< void (int32_t,int32_t,int32_t) >" },
    { "ThreeIntErrorCodeCallback", "boost::function< void (int,int,int,boost::system::error_code) >" },
    { "ThreeStringCallback", "boost::function< void (std::string,std::string,std::string) >" },
    { "TwoBoolCallback", "boost::function< void (bool,bool) >" },
    { "TwoByteArrayCallback", "boost::function< void (std::vector< uint8_t >,std::vector< uint8_t >) >" },
    { "TwoIntCallback", "boost::function< void (int,int) >" },
    { "TwoIntDoubleIntCallback", "boost::function< void (int,int,double,int) >" },
    { "TwoIntErrorCodeCallback", "boost::function< void (int,int,boost::system::error_code) >" },
    { "TwoStringCallback", "boost::function< void (std::string,std::string) >" },
    { "TwoStringErrorCodeCallback", "boost::function< void (std::string,std::string,boost::system::error_code) >" },
    { "TwoStringIntErrorCodeCallback", "boost::function< void (std::string,std::string,int,boost::system::error_code) >" },
    { "TwoUIntOneIntReturnBoolCallback", "boost::function< bool (uint32_t,uint32_t,int32_t) >" },
    { "TwoUIntReturnBoolCallback", "boost::function< bool (uint32_t,uint32_t) >" },
    { "TwoUintCallback", "boost::function< void (uint32_t,uint32_t) >" },
    { "TwoUintsIntCallback", "boost::function< void (uint32_t,uint32_t,int32_t) >" },
    { "TwoUlongCallback", "boost::function< void (uint64_t,uint64_t) >" },
    { "TwoWstringCallback", "boost::function< void (wstring_director,wstring_director) >" },
    { "UintCallback", "boost::function< void (uint32_t) >" },
    { "UintErrorCodeCallback", "boost::function< void (uint32_t,boost::system::error_code) >" },
    { "UintWStringMapCallback", "boost::function< void (stdMapUintWstring) >" },
    { "UlongCallback", "boost::function< void (uint64_t) >" },
    { "VoidCallback", "boost::function< void () >" },
    { "WStringCallback", "boost::function< void (wstring_director) >" },
    { "WStringIntWithErrorCallback", "boost::function< void (wstring_director,int,boost::system::error_code) >" },
    { "WStringWStringMapCallback", "boost::function< void (stdMapWstringWstring) >" },
    { "WStringWStringMapErrorCallback", "boost::function< void (stdMapWstringWstring,boost::system::error_code) >" },
    { "WstringWithErrorCallback", "boost::function< void (wstring_director,boost::system::error_code) >" }
  };
}

public static class ConversionTests {
  [Test]
  public static void NumbersAndTextsReachTheOverride() {
    var texts = new HostStringWstring();
    var fn1 = new StringWstringCallback(texts);
    fn1.call("h\u00e9llo %s", "w\U0001F600");
    fn1.call("", null);
    Check.Equal("h\u00e9llo %s|w\U0001F600", texts.L.Lines[0], "text and wide text");
    Check.Equal("|", texts.L.Lines[1], "empty and null texts arrive empty");

    var iis = new HostIntIntString();
    new IntIntString(iis).call(-1, int.MaxValue, null);
    Check.Equal("-1|2147483647|", iis.L.Last, "IntIntString");

    var tidi = new HostTwoIntDoubleInt();
    new TwoIntDoubleIntCallback(tidi).call(1, 2, 0.1, 4);
    Check.Equal("1|2|0.1|4", tidi.L.Last, "the double in third place");

    var ul = new HostTwoUlong();
    new TwoUlongCallback(ul).call(ulong.MaxValue, 1);
    Check.Equal(ulong.MaxValue + "|1", ul.L.Last, "64-bit unsigned");
    var l = new HostLong();
    new LongCallback(l).call(long.MinValue);
    Check.Equal(long.MinValue.ToString(), l.L.Last, "64-bit signed");

    var mixed = new HostStringTwoUintString();
    new StringTwoUintStringErrorCodeCallback(mixed).call("a", uint.MaxValue, 0, "d", new error_code(9, Common.GlobalCategory));
    Check.Equal("a|" + uint.MaxValue + "|0|d|9", mixed.L.Last, "five arguments in order");

    var b = new HostBool();
    var fb = new BoolCallback(b);
    fb.call(true);
    fb.call(false);
    Check.Equal("True,False", string.Join(",", b.Calls), "bool");
    fb.Dispose();
  }

  [Test]
  public static void AddressesCrossAsText() {
    var host = new HostAddress();
    var fn = new AddressCallback(host);
    foreach (string text in new[] { "192.168.1.1", "::1", "2001:db8::8a2e:370:7334", "::ffff:10.0.0.1" }) {
      fn.call(text);
      Check.Equal(text, host.L.Last, text);
    }
    foreach (string bad in new[] { "localhost", "256.1.1.1", "", null }) {
      Check.Throws<ApplicationException>(() => fn.call(bad), "bad address " + bad);
    }
    Check.Equal(4, host.L.Lines.Count, "a bad address reaches nothing");

    var two = new HostDoubleAddressError();
    new DoubleAddressErrorCodeCallback(two).call("10.0.0.1", "fe80::1", new error_code(7, Common.GlobalCategory));
    Check.Equal("10.0.0.1|fe80::1|7|Swig Error: 7", two.L.Last, "two addresses and a code");
  }

  [Test]
  public static void ErrorCodesAreCopiesExceptTheBorrowedReference() {
    var host = new HostErrorCode();
    var fn = new ErrorCodeCallback(host);
    var code = new error_code(5, Common.GlobalCategory);
    fn.call(code);
    fn.call(code);
    fn.call(null);
    Check.Equal(5, host.Received[0].value(), "value");
    Check.Equal("Swig Error: 5", host.Received[0].message(), "category");
    Check.True(Proxy.Address(host.Received[0]) != Proxy.Address(code), "a copy");
    Check.True(Proxy.Address(host.Received[0]) != Proxy.Address(host.Received[1]), "a new copy each call");
    Check.True(Proxy.Owns(host.Received[0]), "owned by the host");
    Check.Equal(0, host.Received[2].value(), "a null code is success");
    Check.Equal(new error_code().message(), host.Received[2].message(), "in the system category");
    host.Received.ForEach(e => e.Dispose());

    var byRef = new HostErrorCodeRef();
    new ErrorCodeConstRefCallback(byRef).call(code);
    Check.Equal(Proxy.Address(code), Proxy.Address(byRef.Received[0]), "the host's own code");
    Check.True(!Proxy.Owns(byRef.Received[0]), "borrowed, not owned");
    var e2 = Check.Throws<ArgumentNullException>(() => new ErrorCodeConstRefCallback(byRef).call(null), "null reference");
    Check.Equal("boost::system::error_code const & type is null", e2.Message, "message");
    Check.Equal(1, byRef.Received.Count, "a null reference reaches nothing");
  }

  [Test]
  public static void ByteVectorsAndMapsArriveAsCopies() {
    var bytes = new HostBytes();
    var a = new ByteVector();
    foreach (byte x in new byte[] { 0, 7, 255 }) a.Add(x);
    var fn = new TwoByteArrayCallback(bytes);
    fn.call(a, null);
    Check.Equal("0,7,255|", bytes.L.Last, "bytes in order, null is empty");
    Check.True(Proxy.Address(bytes.L.Kept[0]) != Proxy.Address(a), "a copy");
    Check.True(Proxy.Owns(bytes.L.Kept[0]), "owned by the host");
    bytes.L.Kept.ForEach(k => k.Dispose());

    var ss = new MapStringString();
    ss.Add("a", "1");
    ss.Add("b", "");
    var smap = new HostStringMap();
    var fss = new StringStringMapErrorCallback(smap);
    fss.call(ss, new error_code(2, Common.GlobalCategory));
    fss.call(null, null);
    Check.Equal("2|1,|2", smap.L.Lines[0], "string map");
    Check.Equal("0||0", smap.L.Lines[1], "null map is empty");

    var sw = new MapStringWString();
    sw.Add("k", "\U0001F600");
    var swHost = new HostStringWstringMap();
    new StringWstringMapCallback(swHost).call(sw);
    Check.Equal("1|\U0001F600", swHost.L.Last, "string to wide string");

    var uw = new MapUintWString();
    uw.Add(4000000000u, "big");
    uw.Add(0, "zero");
    var uwHost = new HostUintWstringMap();
    new UintWStringMapCallback(uwHost).call(uw);
    Check.Equal("2|big|zero", uwHost.L.Last, "unsigned to wide string");

    var ww = new MapWstringWstring();
    ww.Add("\u00e9\U0001F600", "v\U0001D11E");
    var wwHost = new HostWstringWstringMap();
    new WStringWStringMapCallback(wwHost).call(ww);
    Check.Equal("1|v\U0001D11E", wwHost.L.Last, "wide to wide string");
  }

  [Test]
  public static void NestedFunctionObjectsAreOneMoreHolder() {
    var inner = new HostInt();
    var innerFn = new IntCallback(inner);
    var outer = new HostIntWithInt();
    new IntWithIntCallback(outer).call(41, innerFn);
    Check.Equal("42", inner.L.Last, "the override called what it received");
    innerFn.Dispose();
    Check.Equal(0, inner.P.Unpinned, "the override's copy still holds it");
    outer.L.Kept.ForEach(k => k.Dispose());
    Check.Equal(1, inner.P.Unpinned, "released with the override's copy");

    var done = new HostStringWithError();
    var doneFn = new StringWithErrorCallback(done);
    new StringWithErrorCallbackEvent(new HostStringWithErrorEvent()).call(doneFn);
    Check.Equal("done|3|Swig Error: 3", done.L.Last, "a completion callback as the argument");

    var codes = new HostErrorCode();
    var addr = new HostDoubleAddressCallback();
    new DoubleAddressCallbackErrorCodeCallback(addr).call("1.2.3.4", "::2", new ErrorCodeCallback(codes));
    Check.Equal("1.2.3.4|::2", addr.L.Last, "addresses");
    Check.Equal(0, codes.Received.Single().value(), "the nested callback called with success");
  }

  [Test]
  public static void BoolResultsComeBackUnchanged() {
    var request = new HostRequest();
    var fn = new BoolRequestCallback(request);
    request.Answer = true;
    Check.Equal(true, fn.call(), "true");
    request.Answer = false;
    Check.Equal(false, fn.call(), "false");
    var sum = new TwoUIntOneIntReturnBoolCallback(new HostTwoUIntOneInt());
    Check.Equal(true, sum.call(2, 3, 5), "true");
    Check.Equal(false, sum.call(2, 3, 6), "false");
  }
}

public static class ErrorAreaObjectTests {
  [Test]
  public static void EveryAreaObjectIsMadeAndFreed() {
    var areas = typeof(Common).Assembly.GetTypes()
        .Where(t => t.Namespace == "Brackenfold.Swig.common" && (t.Name.EndsWith("Errors") || t.Name.StartsWith("BrackenfoldErrors")))
        .ToList();
    Check.Equal(57, areas.Count, "areas");
    Check.True(areas.Any(t => t.Name == "BrackenfoldErrorsStart") && areas.Any(t => t.Name == "BrackenfoldErrorsEnd"), "range markers");
    foreach (Type area in areas) {
      var made = (IDisposable)Activator.CreateInstance(area);
      Check.True(Proxy.Address(made) != IntPtr.Zero && Proxy.Owns(made), area.Name);
      made.Dispose();
    }
  }
}

}
