// The bluetooth module seen from the host: peers and their address views, the peer
// vector, the three Bluetooth callback kinds with their signals, the peer manager's
// frame (getters, null peers, raw booleans) and IBluetoothService, implemented by the
// host and called through its exports.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Brackenfold.Swig.bluetooth;
using Brackenfold.Swig.common;

namespace BindingTests {

public delegate void ServiceConnectDelegate(IntPtr peer, IntPtr callback);
public delegate void ServiceCallbackDelegate(IntPtr callback);

// The module's exports called by hand: raw booleans, null and empty handles.
static class BtNative {
  const string L = "Brackenfold";
  const string P = "CSharp_BrackenfoldfSwigfbluetooth_";

  [DllImport(L)] public static extern void SWIGRegisterExceptionCallbacks_Bluetooth(
      Thrower a, Thrower b, Thrower c, Thrower d, Thrower e, Thrower f, Thrower g, Thrower h, Thrower i, Thrower j, Thrower k);
  [DllImport(L)] public static extern void SWIGRegisterExceptionArgumentCallbacks_Bluetooth(
      ArgumentThrower argument, ArgumentThrower argumentNull, ArgumentThrower argumentOutOfRange);

  [DllImport(L, EntryPoint = P + "new_BluetoothPeer__SWIG_0___")] public static extern IntPtr NewPeer0(IntPtr address);
  [DllImport(L, EntryPoint = P + "new_BluetoothPeer__SWIG_2___")] public static extern IntPtr NewPeer2(
      IntPtr address, [MarshalAs(UnmanagedType.LPWStr)] string name, uint deviceClass, uint paired);
  [DllImport(L, EntryPoint = P + "PeerCallback_call___")] public static extern void PeerCallbackCall(IntPtr f, IntPtr peer);
  [DllImport(L, EntryPoint = P + "PeerCallbackError_call___")] public static extern void PeerCallbackErrorCall(IntPtr f, IntPtr peer, IntPtr code);
  [DllImport(L, EntryPoint = P + "PeerListUpdateCallback_call___")] public static extern void PeerListUpdateCallbackCall(IntPtr f, uint on, IntPtr peers);
  [DllImport(L, EntryPoint = P + "PeerCallbackImpl_call___")] public static extern void PeerCallbackImplCall(IntPtr impl, IntPtr peer);
  [DllImport(L, EntryPoint = P + "PeerCallbackErrorImpl_call___")] public static extern void PeerCallbackErrorImplCall(IntPtr impl, IntPtr peer, IntPtr code);
  [DllImport(L, EntryPoint = P + "PeerListUpdateCallbackImpl_call___")] public static extern void PeerListUpdateCallbackImplCall(IntPtr impl, uint on, IntPtr peers);
  [DllImport(L, EntryPoint = P + "BluetoothPeerManager_isBluetoothOn___")] public static extern uint IsBluetoothOn(IntPtr manager);
  [DllImport(L, EntryPoint = P + "BluetoothPeerManager_start___")] public static extern void Start(IntPtr manager, uint incomingPairing);
  [DllImport(L, EntryPoint = P + "BluetoothPeerManager_enablePeerScans___")] public static extern void EnablePeerScans(IntPtr manager, uint enable);
  [DllImport(L, EntryPoint = P + "BluetoothPeerManager_pairPeer___")] public static extern void PairPeer(IntPtr manager, IntPtr peer);
  [DllImport(L, EntryPoint = P + "BluetoothPeerManager_authPair___")] public static extern void AuthPair(IntPtr manager, IntPtr peer);
  [DllImport(L, EntryPoint = P + "BluetoothPeerManager_unpair___")] public static extern void Unpair(IntPtr manager, IntPtr peer);
  [DllImport(L, EntryPoint = P + "IBluetoothService_connect___")] public static extern void ServiceConnect(IntPtr service, IntPtr peer, IntPtr callback);
  [DllImport(L, EntryPoint = P + "IBluetoothService_disconnect___")] public static extern void ServiceDisconnect(IntPtr service, IntPtr callback);
  [DllImport(L, EntryPoint = P + "IBluetoothService_dispatchOnDisconnected___")] public static extern void Dispatch(IntPtr service, IntPtr code);
  [DllImport(L, EntryPoint = P + "IBluetoothService_dispatchOnDisconnectedSwigExplicitIBluetoothService___")] public static extern void DispatchExplicit(IntPtr service, IntPtr code);
  [DllImport(L, EntryPoint = P + "IBluetoothService_forceDisconnectSwigExplicitIBluetoothService___")] public static extern void ForceDisconnectExplicit(IntPtr service, IntPtr callback);
  [DllImport(L, EntryPoint = P + "IBluetoothService_director_connect___")] public static extern void ServiceDirectorConnect(
      IntPtr service, ServiceConnectDelegate connect, ServiceCallbackDelegate disconnect, ServiceCallbackDelegate forceDisconnect, ServiceCallbackDelegate dispatch);

  [DllImport(L, EntryPoint = P + "delete_BluetoothPeerManager___")] public static extern void DeleteManager(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_BluetoothPeer___")] public static extern void DeletePeer(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_BluetoothPeerVector___")] public static extern void DeleteVector(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_IBluetoothService___")] public static extern void DeleteService(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_PeerCallback___")] public static extern void DeletePeerCallback(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_PeerCallbackError___")] public static extern void DeletePeerCallbackError(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_PeerListUpdateCallback___")] public static extern void DeletePeerListUpdateCallback(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_PeerCallbackImpl___")] public static extern void DeletePeerCallbackImpl(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_PeerCallbackErrorImpl___")] public static extern void DeletePeerCallbackErrorImpl(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_PeerListUpdateCallbackImpl___")] public static extern void DeletePeerListUpdateCallbackImpl(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_SignalPeerCallback___")] public static extern void DeleteSignalPeerCallback(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_SignalPeerCallbackError___")] public static extern void DeleteSignalPeerCallbackError(IntPtr p);
  [DllImport(L, EntryPoint = P + "delete_SignalPeerListUpdateCallback___")] public static extern void DeleteSignalPeerListUpdateCallback(IntPtr p);

  [DllImport("bfplatform")] static extern UIntPtr bfsim_thread_name(uint threadId, byte[] buffer, UIntPtr size);

  // The calling thread's full name.
  public static string ThreadName() {
    byte[] buffer = new byte[256];
    int n = (int)bfsim_thread_name(0, buffer, (UIntPtr)buffer.Length).ToUInt32();
    return Encoding.UTF8.GetString(buffer, 0, Math.Min(n, buffer.Length - 1));
  }

  // Runs raw calls with throwers that record each report as "<kind>:<message>|<parameter>"
  // ("Application:<message>" for the other throwers), then gives the module back its
  // own registration.
  public static List<string> Reports(Action calls) {
    var reports = new List<string>();
    ArgumentThrower argument = (m, p) => reports.Add("Argument:" + m + "|" + p);
    ArgumentThrower argumentNull = (m, p) => reports.Add("ArgumentNull:" + m + "|" + p);
    ArgumentThrower outOfRange = (m, p) => reports.Add("ArgumentOutOfRange:" + m + "|" + p);
    Thrower application = m => reports.Add("Application:" + m);
    Thrower other = m => reports.Add("Other:" + m);
    SWIGRegisterExceptionCallbacks_Bluetooth(application, other, other, other, other, other, other, other, other, other, other);
    SWIGRegisterExceptionArgumentCallbacks_Bluetooth(argument, argumentNull, outOfRange);
    try {
      calls();
    } finally {
      Native.RestoreRegistration(typeof(BluetoothPeer));
    }
    GC.KeepAlive(argument);
    GC.KeepAlive(argumentNull);
    GC.KeepAlive(outOfRange);
    GC.KeepAlive(application);
    GC.KeepAlive(other);
    return reports;
  }

  // Whether a proxy owns its handle (plain proxies and those of shared pointers).
  public static bool Owns(object proxy) {
    for (Type t = proxy.GetType(); t != null; t = t.BaseType) {
      foreach (string name in new[] { "swigCMemOwn", "swigCMemOwnBase" }) {
        var f = t.GetField(name, System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance |
                                 System.Reflection.BindingFlags.DeclaredOnly);
        if (f != null) return (bool)f.GetValue(proxy);
      }
    }
    throw new InvalidOperationException("not a proxy: " + proxy.GetType());
  }

  // A block of zeros as large as any native handle or function object here: a shared
  // pointer that holds nothing, a function object without a target.
  public static IntPtr Zeroed() {
    IntPtr p = Marshal.AllocHGlobal(64);
    for (int i = 0; i < 64; ++i) Marshal.WriteByte(p, i, 0);
    return p;
  }
}

// Events that other threads record: every record is made under the gate and wakes
// the waiters, who wait for a condition on the records (never for a time).
public static class BtEvents {
  public static readonly object Gate = new object();
  const int RealWaitMillis = 10000;  // only so that a broken machine fails instead of hanging

  public static void Record(Action record) {
    lock (Gate) { record(); Monitor.PulseAll(Gate); }
  }

  public static void Until(Func<bool> condition, string what) {
    DateTime deadline = DateTime.UtcNow.AddMilliseconds(RealWaitMillis);
    lock (Gate) {
      while (!condition()) {
        int left = (int)(deadline - DateTime.UtcNow).TotalMilliseconds;
        if (left <= 0 || !Monitor.Wait(Gate, left) && !condition()) throw new AssertionFailed("never happened: " + what);
      }
    }
  }

  public static T Read<T>(Func<T> read) {
    lock (Gate) return read();
  }
}

// Host callback objects of the three kinds and of onStarted's; each keeps its pins as
// Pins does and records its calls with the calling thread's name.
public class HostPeer : PeerCallbackImpl {
  public readonly Pins P = new Pins();
  public readonly List<BluetoothPeer> Peers = new List<BluetoothPeer>();
  public readonly List<string> Threads = new List<string>();
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(); }
  public override void call(BluetoothPeer peer) {
    string thread = BtNative.ThreadName();
    BtEvents.Record(() => { Peers.Add(peer); Threads.Add(thread); });
  }
}

public class HostPeerError : PeerCallbackErrorImpl {
  public readonly Pins P = new Pins();
  public readonly List<Tuple<BluetoothPeer, error_code>> Calls = new List<Tuple<BluetoothPeer, error_code>>();
  public readonly List<string> Threads = new List<string>();
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(); }
  public override void call(BluetoothPeer peer, error_code code) {
    string thread = BtNative.ThreadName();
    BtEvents.Record(() => { Calls.Add(Tuple.Create(peer, code)); Threads.Add(thread); });
  }
}

public class HostPeerList : PeerListUpdateCallbackImpl {
  public readonly Pins P = new Pins();
  // What each call saw: the flag, the peers copied out of the borrowed vector, and
  // whether the proxy of the vector owned it.
  public readonly List<Tuple<bool, BluetoothPeer[], bool>> Calls = new List<Tuple<bool, BluetoothPeer[], bool>>();
  public readonly List<string> Threads = new List<string>();
  // Runs first in each call, on the calling thread (a host that calls back into native code).
  public Action<bool> Before;
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(); }
  public override void call(bool on, BluetoothPeerVector peers) {
    if (Before != null) Before(on);
    var copies = peers.ToArray();
    bool owned = BtNative.Owns(peers);
    string thread = BtNative.ThreadName();
    BtEvents.Record(() => { Calls.Add(Tuple.Create(on, copies, owned)); Threads.Add(thread); });
  }
}

public class HostStarted : ErrorCodeCallbackImpl {
  public readonly Pins P = new Pins();
  public readonly List<Tuple<int, string>> Calls = new List<Tuple<int, string>>();
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(); }
  public override void call(error_code code) {
    int value = code.value();
    code.Dispose();
    string thread = BtNative.ThreadName();
    BtEvents.Record(() => Calls.Add(Tuple.Create(value, thread)));
  }
}

// A service the host implements: connect and disconnect record and complete with
// the code they were given; forceDisconnect only records.
public class HostService : IBluetoothService {
  public readonly List<string> Log = new List<string>();
  public int CompleteWith;
  public override void connect(BluetoothPeer peer, ErrorCodeCallback callback) {
    Log.Add("connect " + peer.address().getStdStringAddress() + " " + peer.name());
    callback.call(new error_code(CompleteWith, Common.GlobalCategory));
    callback.Dispose();
  }
  public override void disconnect(ErrorCodeCallback callback) {
    Log.Add("disconnect");
    callback.call(new error_code(CompleteWith, Common.GlobalCategory));
    callback.Dispose();
  }
  public override void forceDisconnect(ErrorCodeCallback callback) {
    Log.Add("forceDisconnect");
    callback.Dispose();
  }
  public override void dispatchOnDisconnected(error_code ec) {
    Log.Add("dispatchOnDisconnected " + ec.value() + " owned=" + BtNative.Owns(ec));
  }
}

public static class BluetoothPeerTests {
  [Test]
  public static void ConstructorsInTheirOrder() {
    var address = new CMacAddress("12:34:56:78:9A:BC");
    // A name outside the Basic Multilingual Plane crosses both ways as a surrogate pair.
    string wide = "Phone \U0001F4F1 \u00e9";
    var cases = new[] {
      Tuple.Create(new BluetoothPeer(address), "12:34:56:78:9A:BC", "", 0u, false),
      Tuple.Create(new BluetoothPeer("narrow"), "", "narrow", 0u, false),
      Tuple.Create(new BluetoothPeer((string)null), "", "", 0u, false),
      Tuple.Create(new BluetoothPeer(address, wide, 0x5A020Cu, true), "12:34:56:78:9A:BC", wide, 0x5A020Cu, true),
      Tuple.Create(new BluetoothPeer(address, null, 0u, false), "12:34:56:78:9A:BC", "", 0u, false),
    };
    foreach (var c in cases) {
      using (BluetoothPeer peer = c.Item1) {
        string what = "peer " + c.Item3;
        Check.Equal(c.Item2, peer.address().getStdStringAddress(), what + ": address");
        Check.Equal(c.Item3, peer.name(), what + ": name");
        Check.Equal(c.Item4, peer.deviceClass(), what + ": class");
        Check.Equal(c.Item5, peer.isPaired(), what + ": paired");
        Check.True(!peer.isStale(), what + ": seen when made");
      }
    }
  }

  [Test]
  public static void UpdateTouchAndStale() {
    using (var peer = new BluetoothPeer(new CMacAddress("00:00:00:00:00:01"), "old", 0x200, false)) {
      Check.Equal(3, peer.deviceType(), "phone (major class 2)");
      peer.update("new \U0001F600", 0x500, true);
      Check.Equal("new \U0001F600", peer.name(), "name");
      Check.Equal(0x500u, peer.deviceClass(), "class");
      Check.Equal(6, peer.deviceType(), "peripheral (major class 5)");
      Check.True(peer.isPaired(), "paired");
      peer.update(null, 0x1F00, false);
      Check.Equal("", peer.name(), "a null name is empty");
      Check.Equal(0, peer.deviceType(), "uncategorised is no type");
      peer.markStale();
      Check.True(peer.isStale(), "stale");
      peer.touch();
      Check.True(!peer.isStale(), "seen again");
    }
  }

  [Test]
  public static void NullAddressIsRefusedWhateverTheName() {
    const string refused = "ArgumentNull:brackenfold::CMacAddress const & type is null|";
    var e = Check.Throws<ArgumentNullException>(() => new BluetoothPeer((CMacAddress)null), "from an address");
    Check.Equal("brackenfold::CMacAddress const & type is null", e.Message, "message");
    Check.Throws<ArgumentNullException>(() => new BluetoothPeer((CMacAddress)null, "x", 0, false), "full");
    foreach (string name in new[] { null, "", "name" }) {
      IntPtr made = IntPtr.Zero;
      var reports = BtNative.Reports(() => made = BtNative.NewPeer2(IntPtr.Zero, name, 7, 1));
      Check.Equal(IntPtr.Zero, made, "null result, name " + (name ?? "null"));
      Check.Equal(refused, string.Join(",", reports), "one report, name " + (name ?? "null"));
    }
    IntPtr first = IntPtr.Zero;
    var r0 = BtNative.Reports(() => first = BtNative.NewPeer0(IntPtr.Zero));
    Check.Equal(IntPtr.Zero, first, "null result");
    Check.Equal(refused, string.Join(",", r0), "one report");
  }

  [Test]
  public static void AddressIsTheSameViewOnEveryCall() {
    using (var peer = new BluetoothPeer(new CMacAddress("AA:BB:CC:DD:EE:FF"))) {
      CMacAddress a = peer.address(), b = peer.address();
      Check.Equal(Proxy.Address(a), Proxy.Address(b), "one address");
      Check.True(!BtNative.Owns(a), "a view: the host does not own it");
      a.Dispose();  // frees nothing
      Check.Equal("AA:BB:CC:DD:EE:FF", b.getStdStringAddress(), "still the peer's");
    }
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static CMacAddress AddressOfUnreachablePeer(out WeakReference owner) {
    var peer = new BluetoothPeer(new CMacAddress("01:02:03:04:05:06"), "gone", 0, false);
    owner = new WeakReference(peer);
    return peer.address();
  }

  [Test]
  public static void AddressViewKeepsItsPeer() {
    WeakReference owner;
    CMacAddress address = AddressOfUnreachablePeer(out owner);
    for (int i = 0; i < 3; ++i) { GC.Collect(); GC.WaitForPendingFinalizers(); }
    Check.True(owner.IsAlive, "the peer's proxy lives while its address is used");
    Check.Equal("01:02:03:04:05:06", address.getStdStringAddress(), "the address reads the live peer");
    GC.KeepAlive(address);
  }
}

public static class BluetoothPeerVectorTests {
  [Test]
  public static void EmptyElementsAndBounds() {
    using (var v = new BluetoothPeerVector()) {
      var reports = BtNative.Reports(() => v.Add(null));
      Check.Equal(0, reports.Count, "a null handle is an empty peer, no report");
      Check.Equal(1, v.Count, "appended");
      Check.Equal(null, v.getitem(0), "an empty element reads back as null");
      Check.Equal(null, v.getitemcopy(0), "also as a copy");
      var e = Check.Throws<ArgumentOutOfRangeException>(() => v.getitem(1), "past the end");
      Check.Equal("index", e.ParamName, "index");
      Check.Throws<ArgumentOutOfRangeException>(() => v.getitem(-1), "negative");
      Check.Throws<ArgumentException>(() => v.GetRange(0, 2), "range past the end");
      using (BluetoothPeerVector none = BluetoothPeerVector.Repeat(null, 3)) Check.Equal(3, none.Count, "three empty peers");
    }
  }

  [Test]
  public static void NullSourceVectorIsRefused() {
    const string text = "std::vector< boost::shared_ptr< brackenfold::BluetoothPeer > > const & type is null";
    using (var v = new BluetoothPeerVector()) {
      var cases = new Action[] { () => new BluetoothPeerVector((BluetoothPeerVector)null), () => v.AddRange(null),
                                 () => v.InsertRange(5, null), () => v.SetRange(0, null) };
      foreach (Action a in cases) {
        var e = Check.Throws<ArgumentNullException>(a, "null source");
        Check.Equal(text, e.Message, "message");
      }
      Check.Equal(0, v.Count, "unchanged");
    }
  }

  [Test]
  public static void ElementsShareTheirPeers() {
    var v = new BluetoothPeerVector();
    var peer = new BluetoothPeer(new CMacAddress("00:11:22:33:44:55"), "first", 0, false);
    v.Add(peer);
    v.Add(peer);
    BluetoothPeer element = v.getitem(1);
    Check.True(Proxy.Address(element) != Proxy.Address(peer), "a new handle");
    element.update("changed", 1, true);
    Check.Equal("changed", peer.name(), "the same peer");
    peer.Dispose();
    v.Dispose();
    Check.Equal("changed", element.name(), "a handle from the vector outlives the vector");
    Check.Equal("00:11:22:33:44:55", element.address().getStdStringAddress(), "and the other handles");
    element.Dispose();
  }
}

public static class BluetoothKindTests {
  static readonly string[] ImplTexts = {
    "boost::function< void (boost::shared_ptr< brackenfold::BluetoothPeer >) > const & type is null",
    "boost::function< void (boost::shared_ptr< brackenfold::BluetoothPeer >,boost::system::error_code) > const & type is null",
    "boost::function< void (bool,std::vector< boost::shared_ptr< brackenfold::BluetoothPeer > >) > const & type is null",
  };

  [Test]
  public static void CopyOfNullIsRefusedWithTheKindsSignature() {
    var copies = new Action[] { () => new PeerCallback((PeerCallback)null), () => new PeerCallbackError((PeerCallbackError)null),
                                () => new PeerListUpdateCallback((PeerListUpdateCallback)null) };
    for (int i = 0; i < copies.Length; ++i) {
      var e = Check.Throws<ArgumentNullException>(copies[i], "kind " + i);
      Check.Equal(ImplTexts[i], e.Message, "message of kind " + i);
    }
  }

  [Test]
  public static void PinOnceUnpinOnceAndUnpinFalseLeavesItCallable() {
    foreach (bool handOver in new[] { true, false }) {
      var a = new HostPeer();
      var b = new HostPeerError();
      var c = new HostPeerList();
      a.P.HandOver = b.P.HandOver = c.P.HandOver = handOver;
      var fns = new IDisposable[] { new PeerCallback(a), new PeerCallbackError(b), new PeerListUpdateCallback(c) };
      var pins = new[] { a.P, b.P, c.P };
      foreach (Pins p in pins) Check.Equal(1, p.Pinned, "pinned once when made");
      foreach (IDisposable f in fns) f.Dispose();
      foreach (Pins p in pins) Check.Equal("pin,unpin", string.Join(",", p.Order), "unpinned once with the last copy");
      Check.Equal(handOver, Proxy.Address(a) == IntPtr.Zero, "deleted exactly when unpin answered true");
      if (!handOver) {
        using (var peer = new BluetoothPeer("kept"))
        using (var code = new error_code(4, Common.GlobalCategory)) {
          BtNative.PeerCallbackImplCall(Proxy.Address(a), Proxy.Address(peer));
          BtNative.PeerCallbackErrorImplCall(Proxy.Address(b), Proxy.Address(peer), Proxy.Address(code));
          BtNative.PeerListUpdateCallbackImplCall(Proxy.Address(c), 3, IntPtr.Zero);
        }
        Check.Equal("kept", a.Peers.Single().name(), "still callable");
        Check.Equal(4, b.Calls.Single().Item2.value(), "still callable");
        Check.Equal(true, c.Calls.Single().Item1, "still callable");
        a.Dispose();
        b.Dispose();
        c.Dispose();
      }
    }
  }

  [Test]
  public static void CallsConvertRawArguments() {
    var list = new HostPeerList();
    var error = new HostPeerError();
    var single = new HostPeer();
    using (var listFn = new PeerListUpdateCallback(list))
    using (var errorFn = new PeerCallbackError(error))
    using (var singleFn = new PeerCallback(single)) {
      BtNative.PeerListUpdateCallbackCall(Proxy.Address(listFn), 2, IntPtr.Zero);
      BtNative.PeerListUpdateCallbackCall(Proxy.Address(listFn), 0, IntPtr.Zero);
      Check.Equal(true, list.Calls[0].Item1, "2 is true");
      Check.Equal(false, list.Calls[1].Item1, "0 is false");
      Check.Equal(0, list.Calls[0].Item2.Length, "a null vector is empty");
      Check.True(!list.Calls[0].Item3, "the override borrows the call's vector");

      BtNative.PeerCallbackErrorCall(Proxy.Address(errorFn), IntPtr.Zero, IntPtr.Zero);
      Check.Equal(null, error.Calls[0].Item1, "a null peer reaches the override as null");
      Check.Equal(0, error.Calls[0].Item2.value(), "a null code is success");
      Check.Equal(new error_code().message(), error.Calls[0].Item2.message(), "in the system category");
      Check.True(BtNative.Owns(error.Calls[0].Item2), "the override owns its code");

      using (var peer = new BluetoothPeer("twice")) {
        singleFn.call(peer);
        singleFn.call(peer);
      }
      Check.Equal(2, single.Peers.Count, "two events");
      Check.True(Proxy.Address(single.Peers[0]) != Proxy.Address(single.Peers[1]), "two handles");
      Check.True(single.Peers.All(p => BtNative.Owns(p) && p.name() == "twice"), "each the host's, each the peer");
      single.Peers.ForEach(p => p.Dispose());
    }
  }

  [Test]
  public static void EmptyFunctionObjectRaisesInTheHost() {
    IntPtr empty = BtNative.Zeroed();
    try {
      var calls = new Action[] { () => BtNative.PeerCallbackCall(empty, IntPtr.Zero),
                                 () => BtNative.PeerCallbackErrorCall(empty, IntPtr.Zero, IntPtr.Zero),
                                 () => BtNative.PeerListUpdateCallbackCall(empty, 1, IntPtr.Zero) };
      foreach (Action call in calls) {
        var reports = BtNative.Reports(call);
        Check.Equal("Application:call to empty boost::function", string.Join(",", reports), "raised in the host");
      }
    } finally {
      Marshal.FreeHGlobal(empty);
    }
  }

  [Test]
  public static void SignalKeepsTheImplPinnedUntilItsSlotGoes() {
    using (var manager = new BluetoothPeerManager()) {
      var host = new HostPeer();
      var fn = new PeerCallback(host);
      SignalPeerCallback signal = manager.onPairRequest;
      connection c = signal.connect(fn);
      fn.Dispose();
      Check.Equal(0, host.P.Unpinned, "the slot holds a copy");
      using (var peer = new BluetoothPeer("asks")) signal.call(peer);
      Check.Equal("asks", host.Peers.Single().name(), "emitted to the host");
      signal.disconnect_all_slots();
      Check.Equal(1, host.P.Unpinned, "unpinned when the slot went");
      Check.True(!c.connected(), "the connection reports it");
      c.Dispose();
      host.Peers.ForEach(p => p.Dispose());
    }
  }

  [Test]
  public static void NullFunctionObjectConnectsASlotThatDoesNothing() {
    using (var manager = new BluetoothPeerManager()) {
      manager.onPeersUpdated.connect(null).Dispose();
      manager.onPairFinished.connect(7, null).Dispose();
      Check.Equal(1u, manager.onPeersUpdated.num_slots(), "connected");
      manager.onPeersUpdated.call(true, null);
      manager.onPairFinished.call(null, null);
    }
  }
}

public static class BluetoothPeerManagerFrameTests {
  [Test]
  public static void SignalGettersReturnTheMembers() {
    using (var manager = new BluetoothPeerManager()) {
      var first = new object[] { manager.onStarted, manager.onPeersUpdated, manager.onPairRequest, manager.onPairedByUser,
                                 manager.onPairFinished, manager.onUnpairFinished };
      var second = new object[] { manager.onStarted, manager.onPeersUpdated, manager.onPairRequest, manager.onPairedByUser,
                                  manager.onPairFinished, manager.onUnpairFinished };
      for (int i = 0; i < first.Length; ++i) Check.Equal(Proxy.Address(first[i]), Proxy.Address(second[i]), "getter " + i);
      Check.Equal(6, first.Select(Proxy.Address).Distinct().Count(), "six signals");
      Check.True(first.All(s => !BtNative.Owns(s)), "the host owns none");
    }
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static SignalPeerCallbackError SignalOfUnreachableManager(out WeakReference owner) {
    var manager = new BluetoothPeerManager();
    owner = new WeakReference(manager);
    return manager.onPairFinished;
  }

  [Test]
  public static void SignalViewKeepsItsManager() {
    WeakReference owner;
    SignalPeerCallbackError signal = SignalOfUnreachableManager(out owner);
    for (int i = 0; i < 3; ++i) { GC.Collect(); GC.WaitForPendingFinalizers(); }
    Check.True(owner.IsAlive, "the manager's proxy lives while its signal is used");
    var host = new HostPeerError();
    using (var fn = new PeerCallbackError(host)) signal.connect(fn).Dispose();
    signal.call(null, new error_code(2, Common.GlobalCategory));
    Check.Equal(2, host.Calls.Single().Item2.value(), "the signal works");
    signal.disconnect_all_slots();
    GC.KeepAlive(signal);
  }

  [Test]
  public static void NullPeersPassWithoutReport() {
    using (var manager = new BluetoothPeerManager()) {
      IntPtr m = Proxy.Address(manager);
      var reports = BtNative.Reports(() => {
        BtNative.PairPeer(m, IntPtr.Zero);
        BtNative.AuthPair(m, IntPtr.Zero);
        BtNative.Unpair(m, IntPtr.Zero);
      });
      Check.Equal(0, reports.Count, "no report");
    }
  }

  [Test]
  public static void ResultsBeforeStart() {
    using (var manager = new BluetoothPeerManager()) {
      Check.Equal(0u, BtNative.IsBluetoothOn(Proxy.Address(manager)), "exactly 0");
      CMacAddress local = manager.getLocalAddress();
      Check.True(local != null && local.isEmpty(), "an empty address, never null");
      Check.True(BtNative.Owns(local), "the host's own copy");
      BluetoothPeerVector a = manager.getPeers(), b = manager.getPeers();
      Check.True(a != null && a.Count == 0, "an empty vector, never null");
      Check.True(Proxy.Address(a) != Proxy.Address(b), "a new vector each call");
      Check.Equal("", manager.getLocalName(), "no name");
      a.Dispose();
      b.Dispose();
      local.Dispose();
    }
  }

  [Test]
  public static void DeletesIgnoreNull() {
    var deletes = new Action<IntPtr>[] {
      BtNative.DeleteManager, BtNative.DeletePeer, BtNative.DeleteVector, BtNative.DeleteService,
      BtNative.DeletePeerCallback, BtNative.DeletePeerCallbackError, BtNative.DeletePeerListUpdateCallback,
      BtNative.DeletePeerCallbackImpl, BtNative.DeletePeerCallbackErrorImpl, BtNative.DeletePeerListUpdateCallbackImpl,
      BtNative.DeleteSignalPeerCallback, BtNative.DeleteSignalPeerCallbackError, BtNative.DeleteSignalPeerListUpdateCallback };
    var reports = BtNative.Reports(() => { foreach (var d in deletes) d(IntPtr.Zero); });
    Check.Equal(0, reports.Count, "nothing reported");
  }
}

public static class BluetoothServiceTests {
  [Test]
  public static void WithoutDelegatesConnectAndDisconnectArePure() {
    using (var service = new IBluetoothService())
    using (var peer = new BluetoothPeer("p")) {
      var e = Check.Throws<ApplicationException>(() => service.connect(peer, null), "connect");
      Check.Equal("Attempt to invoke pure virtual method brackenfold::IBluetoothService::connect", e.Message, "message");
      e = Check.Throws<ApplicationException>(() => service.disconnect(null), "disconnect");
      Check.Equal("Attempt to invoke pure virtual method brackenfold::IBluetoothService::disconnect", e.Message, "message");
      // The default bodies stand in for the other two.
      var done = new HostErrorCode();
      using (var fn = new ErrorCodeCallback(done)) service.forceDisconnect(fn);
      Check.Equal("0", string.Join(",", done.Received.Select(c => c.value())), "completed once with success");
      var seen = new HostErrorCode();
      using (var fn = new ErrorCodeCallback(seen)) service.onDisconnected.connect(fn).Dispose();
      service.dispatchOnDisconnected(new error_code(3, Common.GlobalCategory));
      Check.Equal("3", string.Join(",", seen.Received.Select(c => c.value())), "emitted");
    }
  }

  [Test]
  public static void HostServiceReceivesThePeerAndACompletion() {
    using (var service = new HostService { CompleteWith = 5 })
    using (var peer = new BluetoothPeer(new CMacAddress("0A:0B:0C:0D:0E:0F"), "svc \U0001F3A7", 0, true)) {
      var done = new HostErrorCode();
      IntPtr s = Proxy.Address(service);
      using (var fn = new ErrorCodeCallback(done)) {
        BtNative.ServiceConnect(s, Proxy.Address(peer), Proxy.Address(fn));
        BtNative.ServiceDisconnect(s, Proxy.Address(fn));
      }
      Check.Equal("connect 0A:0B:0C:0D:0E:0F svc \U0001F3A7,disconnect", string.Join(",", service.Log), "overrides ran");
      Check.Equal("5,5", string.Join(",", done.Received.Select(c => c.value())), "the completions reached the host");
      // A null completion arrives as one that does nothing.
      var reports = BtNative.Reports(() => {
        BtNative.ServiceConnect(s, Proxy.Address(peer), IntPtr.Zero);
        BtNative.ServiceDisconnect(s, IntPtr.Zero);
      });
      Check.Equal(4, service.Log.Count, "called with a completion");
      Check.Equal(0, reports.Count, "that does nothing");
    }
  }

  [Test]
  public static void RefusedPeerCallsNothing() {
    using (var service = new HostService()) {
      var done = new HostErrorCode();
      using (var fn = new ErrorCodeCallback(done)) {
        IntPtr empty = BtNative.Zeroed();
        try {
          foreach (IntPtr peer in new[] { IntPtr.Zero, empty }) {
            var reports = BtNative.Reports(() => BtNative.ServiceConnect(Proxy.Address(service), peer, Proxy.Address(fn)));
            Check.Equal("ArgumentNull:brackenfold::BluetoothPeer const & reference is null|", string.Join(",", reports),
                        peer == IntPtr.Zero ? "a null handle" : "a handle holding no peer");
          }
        } finally {
          Marshal.FreeHGlobal(empty);
        }
      }
      Check.Equal(0, service.Log.Count, "the override was not called");
      Check.Equal(0, done.Received.Count, "nor the completion");
    }
  }

  [Test]
  public static void ExplicitForceDisconnectRunsTheDefaultBody() {
    using (var service = new HostService()) {
      var done = new HostErrorCode();
      using (var fn = new ErrorCodeCallback(done)) {
        BtNative.ForceDisconnectExplicit(Proxy.Address(service), Proxy.Address(fn));
        Check.Equal("0", string.Join(",", done.Received.Select(c => c.value())), "once, with success, before it returned");
        var reports = BtNative.Reports(() => BtNative.ForceDisconnectExplicit(Proxy.Address(service), IntPtr.Zero));
        Check.Equal(1, done.Received.Count, "null: nothing");
        Check.Equal(0, reports.Count, "and no report");
        service.forceDisconnect(fn);
      }
      Check.Equal("forceDisconnect", string.Join(",", service.Log), "the plain export reaches the override, the explicit one never");
      Check.Equal(1, done.Received.Count, "the override completes nothing");
    }
  }

  [Test]
  public static void DispatchOnDisconnected() {
    using (var service = new HostService()) {
      var seen = new HostErrorCode();
      using (var fn = new ErrorCodeCallback(seen)) service.onDisconnected.connect(fn).Dispose();
      using (var code = new error_code(11, Common.GlobalCategory)) {
        BtNative.DispatchExplicit(Proxy.Address(service), Proxy.Address(code));
        Check.Equal(1, seen.Received.Count, "emitted once");
        Check.Equal(11, seen.Received[0].value(), "an equal code");
        Check.Equal(code.message(), seen.Received[0].message(), "of the same category");
        BtNative.Dispatch(Proxy.Address(service), Proxy.Address(code));
      }
      Check.Equal("dispatchOnDisconnected 11 owned=False", string.Join(",", service.Log), "the override borrows the caller's code");
      Check.Equal(1, seen.Received.Count, "the override emitted nothing");
      var reports = BtNative.Reports(() => {
        BtNative.Dispatch(Proxy.Address(service), IntPtr.Zero);
        BtNative.DispatchExplicit(Proxy.Address(service), IntPtr.Zero);
      });
      Check.Equal("ArgumentNull:error_code const & type is null|,ArgumentNull:error_code const & type is null|",
                  string.Join(",", reports), "both refuse a null code");
    }
  }

  [Test]
  public static void DirectorConnectLeavesOtherObjectsAlone() {
    int called = 0;
    ServiceConnectDelegate connect = (p, c) => ++called;
    ServiceCallbackDelegate other = c => ++called;
    // A handle that holds no service is not a director: nothing is stored, nothing runs.
    IntPtr empty = BtNative.Zeroed();
    try {
      BtNative.ServiceDirectorConnect(empty, connect, other, other, other);
    } finally {
      Marshal.FreeHGlobal(empty);
    }
    using (var service = new IBluetoothService()) {
      BtNative.ServiceDirectorConnect(Proxy.Address(service), null, null, null, null);
      var e = Check.Throws<ApplicationException>(() => service.connect(new BluetoothPeer("x"), null), "still pure");
      Check.True(e.Message.EndsWith("IBluetoothService::connect"), "message");
    }
    Check.Equal(0, called, "no delegate ran");
    GC.KeepAlive(connect);
    GC.KeepAlive(other);
  }

  [Test]
  public static void SignalsAreMembers() {
    using (var service = new IBluetoothService()) {
      Check.Equal(Proxy.Address(service.onDisconnected), Proxy.Address(service.onDisconnected), "one signal");
      Check.True(Proxy.Address(service.onDisconnected) != Proxy.Address(service.onEventError), "two signals");
    }
  }
}


// The simulated radio, phones and HID driver, and the manual clock.
static class BtSim {
  const string L = "bfplatform";
  [DllImport(L)] public static extern void bfsim_reset_all();
  [DllImport(L)] public static extern void bfsim_clock_set_manual(int manual);
  [DllImport(L)] public static extern void bfsim_clock_advance_millis(long millis);
  [DllImport(L)] public static extern int bfsim_clock_wait_for_pending(int count, int timeoutMillis);
  [DllImport(L)] static extern int bfsim_bt_radio_add(ulong address, byte[] name, uint classOfDevice);
  [DllImport(L)] static extern int bfsim_bt_phone_add(ulong address, byte[] name, uint classOfDevice, int flags);
  [DllImport(L)] public static extern int bfsim_bt_phone_flags(ulong address);
  [DllImport(L)] public static extern int bfsim_bt_registration_count();
  [DllImport(L)] public static extern int bfsim_hiddriver_install_interface(string path, int present);
  [DllImport(L)] public static extern void bfsim_hiddriver_set_version(ushort version);

  public const int InRange = 0x8, Authenticated = 0x2;
  public const int InquiryMillis = 3 * 1280;  // the machine's inquiries last three units

  static byte[] Utf8(string text) { return Encoding.UTF8.GetBytes(text + "\0"); }
  public static void AddRadio(ulong address, string name) { Check.Equal(1, bfsim_bt_radio_add(address, Utf8(name), 0x1C010C), "radio"); }
  public static void AddPhone(ulong address, string name, int flags) {
    Check.Equal(1, bfsim_bt_phone_add(address, Utf8(name), 0x5A020C, flags), "phone");
  }

  // A fresh simulation on the manual clock for the test, put back afterwards.
  public static void Run(Action test) {
    bfsim_reset_all();
    bfsim_clock_set_manual(1);
    try {
      test();
    } finally {
      bfsim_clock_set_manual(0);
      bfsim_reset_all();
    }
  }
}

// A started manager with the host's callback objects on five of its signals, over a
// radio and one phone that only an inquiry finds.
class StartedManager : IDisposable {
  public const ulong Radio = 0x001A7DDA7113, Phone = 0x123456789ABC;
  public const string PhoneName = "Phone \U0001F4F1";
  public readonly BluetoothPeerManager Manager = new BluetoothPeerManager();
  public readonly HostStarted Started = new HostStarted();
  public readonly HostPeerList Lists = new HostPeerList();
  public readonly HostPeer Requests = new HostPeer();
  public readonly HostPeerError Paired = new HostPeerError();
  public readonly HostPeerError Unpaired = new HostPeerError();
  public readonly List<connection> Connections = new List<connection>();

  public StartedManager(bool incomingPairing = true, Action<StartedManager> beforeStart = null) {
    BtSim.AddRadio(Radio, "Desk PC");
    BtSim.AddPhone(Phone, PhoneName, BtSim.InRange);
    ConnectAll();
    if (beforeStart != null) beforeStart(this);
    Manager.start(incomingPairing);
  }

  public void ConnectAll() {
    using (var f = new ErrorCodeCallback(Started)) Connections.Add(Manager.onStarted.connect(f));
    using (var f = new PeerListUpdateCallback(Lists)) Connections.Add(Manager.onPeersUpdated.connect(f));
    using (var f = new PeerCallback(Requests)) Connections.Add(Manager.onPairRequest.connect(f));
    using (var f = new PeerCallbackError(Paired)) Connections.Add(Manager.onPairFinished.connect(f));
    using (var f = new PeerCallbackError(Unpaired)) Connections.Add(Manager.onUnpairFinished.connect(f));
  }

  public Pins[] AllPins { get { return new[] { Started.P, Lists.P, Requests.P, Paired.P, Unpaired.P }; } }

  // One discovery pass on the manual clock: the inquiry is under way, then its time passes.
  public void DiscoverOnce() {
    int lists = BtEvents.Read(() => Lists.Calls.Count);
    Manager.startDiscovery();
    Check.Equal(1, BtSim.bfsim_clock_wait_for_pending(1, 10000), "the inquiry waits");
    Manager.stopDiscovery();
    Manager.getPeers();
    BtSim.bfsim_clock_advance_millis(BtSim.InquiryMillis);
    BtEvents.Until(() => Lists.Calls.Count > lists && Lists.Calls.Last().Item2.Length == 1, "the phone's list");
  }

  public void Dispose() {
    Manager.Dispose();
    Connections.ForEach(c => c.Dispose());
  }
}

public static class BluetoothRoundTripTests {
  const string MachineThread = "BluetoothStateMachineThread";

  [Test]
  public static void DiscoverPairAndUnpairAPhone() {
    BtSim.Run(() => {
      using (var m = new StartedManager()) {
        var started = BtEvents.Read(() => m.Started.Calls.ToList());
        Check.Equal(1, started.Count, "onStarted once, before start returned");
        Check.Equal(0, started[0].Item1, "success");
        Check.Equal(MachineThread, started[0].Item2, "on the machine's thread, by its full name");
        Check.Equal(1u, BtNative.IsBluetoothOn(Proxy.Address(m.Manager)), "exactly 1");
        Check.Equal("Desk PC", m.Manager.getLocalName(), "local name");
        using (CMacAddress local = m.Manager.getLocalAddress()) Check.Equal("00:1A:7D:DA:71:13", local.getStdStringAddress(), "local address");

        m.DiscoverOnce();
        var update = BtEvents.Read(() => m.Lists.Calls.Last());
        Check.True(update.Item1, "Bluetooth is on");
        Check.True(!update.Item3, "the vector was borrowed");
        Check.Equal(MachineThread, BtEvents.Read(() => m.Lists.Threads.Last()), "on the machine's thread");
        BluetoothPeer seen = update.Item2[0];
        Check.Equal("12:34:56:78:9A:BC", seen.address().getStdStringAddress(), "address text");
        Check.Equal(StartedManager.PhoneName, seen.name(), "a name outside the Basic Multilingual Plane");

        using (BluetoothPeerVector peers = m.Manager.getPeers()) {
          Check.Equal(1, peers.Count, "getPeers");
          using (BluetoothPeer listed = peers.getitem(0)) {
            listed.update("Renamed \U0001F3A7", 0x5A020C, false);
            Check.Equal("Renamed \U0001F3A7", seen.name(), "the very peer: an update through one handle seen through the other");
          }
        }

        int lists = BtEvents.Read(() => m.Lists.Calls.Count);
        m.Manager.pairPeer(seen);
        BtEvents.Until(() => m.Paired.Calls.Count == 1, "onPairFinished");
        var paired = BtEvents.Read(() => m.Paired.Calls[0]);
        Check.Equal(0, paired.Item2.value(), "paired");
        Check.Equal("12:34:56:78:9A:BC", paired.Item1.address().getStdStringAddress(), "the peer");
        Check.Equal(MachineThread, BtEvents.Read(() => m.Paired.Threads[0]), "on the machine's thread");
        Check.Equal(BtSim.Authenticated, BtSim.bfsim_bt_phone_flags(StartedManager.Phone) & BtSim.Authenticated, "the phone is paired");

        // The list that follows reports the peer paired; only then does the manager unpair it.
        BtEvents.Until(() => m.Lists.Calls.Skip(lists).Any(c => c.Item2.Length == 1 && c.Item2[0].isPaired()), "listed as paired");
        Check.True(seen.isPaired(), "the host's peer is the listed one");
        m.Manager.unpair(seen);
        BtEvents.Until(() => m.Unpaired.Calls.Count == 1, "onUnpairFinished");
        var unpaired = BtEvents.Read(() => m.Unpaired.Calls[0]);
        Check.Equal(0, unpaired.Item2.value(), "unpaired");
        Check.Equal("12:34:56:78:9A:BC", unpaired.Item1.address().getStdStringAddress(), "the peer");
        Check.Equal(0, BtSim.bfsim_bt_phone_flags(StartedManager.Phone) & BtSim.Authenticated, "the phone is not paired any more");
        Check.Equal(0, BtEvents.Read(() => m.Requests.Peers.Count), "the host's own pairing asked the host nothing");
      }
    });
  }

  [Test]
  public static void StopDisconnectsAndUnpinsEachOnceAndKeepsTheSignals() {
    BtSim.Run(() => {
      using (var m = new StartedManager()) {
        var before = new object[] { m.Manager.onStarted, m.Manager.onPeersUpdated, m.Manager.onPairRequest,
                                    m.Manager.onPairedByUser, m.Manager.onPairFinished, m.Manager.onUnpairFinished };
        foreach (Pins p in m.AllPins) Check.Equal(0, p.Unpinned, "the slots keep the callback objects pinned");
        m.Manager.stop();
        Check.True(m.Connections.All(c => !c.connected()), "earlier connections report disconnected");
        foreach (Pins p in m.AllPins) Check.Equal("pin,unpin", string.Join(",", p.Order), "unpinned once by stop");
        Check.Equal(0u, BtNative.IsBluetoothOn(Proxy.Address(m.Manager)), "no machine");

        m.Manager.start(false);
        var after = new object[] { m.Manager.onStarted, m.Manager.onPeersUpdated, m.Manager.onPairRequest,
                                   m.Manager.onPairedByUser, m.Manager.onPairFinished, m.Manager.onUnpairFinished };
        for (int i = 0; i < before.Length; ++i) Check.Equal(Proxy.Address(before[i]), Proxy.Address(after[i]), "signal " + i);
        Check.Equal(1, BtEvents.Read(() => m.Started.Calls.Count), "the new start reached no earlier connection");
      }
    });
  }

  [Test]
  public static void RawBooleansActAsTrue() {
    BtSim.Run(() => {
      using (var m = new StartedManager()) {
        IntPtr handle = Proxy.Address(m.Manager);
        foreach (var row in new[] { Tuple.Create(2u, 1), Tuple.Create(0u, 0), Tuple.Create(1u, 1) }) {
          BtNative.Start(handle, row.Item1);
          Check.Equal(row.Item2, BtSim.bfsim_bt_registration_count(), "start(" + row.Item1 + "): incoming pairing registered");
        }
        Common.set_log_level(1);
        Native.bfsim_debug_clear();
        try {
          BtNative.EnablePeerScans(handle, 2);
          BtNative.EnablePeerScans(handle, 0);
          m.Manager.getPeers();  // both have reached the machine
        } finally {
          Common.set_log_level(6);
        }
        string log = Native.DebugOutput();
        Check.True(log.Contains("BluetoothStateIdle::enablePeerScans() enable=1"), "2 is true: " + log);
        Check.True(log.Contains("BluetoothStateIdle::enablePeerScans() enable=0"), "0 is false");
      }
    });
  }

  [Test]
  public static void DriverVersionReachesTheHostAsACode() {
    BtSim.Run(() => {
      using (var m = new StartedManager()) {
        using (error_code missing = m.Manager.verifyHidDriverVersion()) Check.True(missing.value() != 0, "no driver");
        Check.Equal(1, BtSim.bfsim_hiddriver_install_interface(null, 1), "driver");
        foreach (var row in new[] { Tuple.Create((ushort)4, true), Tuple.Create((ushort)3, false) }) {
          BtSim.bfsim_hiddriver_set_version(row.Item1);
          using (error_code code = m.Manager.verifyHidDriverVersion())
            Check.Equal(row.Item2, code.value() == 0, "version " + row.Item1);
        }
      }
    });
  }

  [Test]
  public static void WaitingCallsFromTheMachinesThreadFailClearly() {
    BtSim.Run(() => {
      var refused = new List<string>();
      bool once = false;
      StartedManager m = null;
      using (m = new StartedManager(false, self => self.Lists.Before = on => {
        if (once) return;
        once = true;
        var calls = new[] { Tuple.Create("getPeers", (Action)(() => self.Manager.getPeers())),
                            Tuple.Create("isBluetoothOn", (Action)(() => self.Manager.isBluetoothOn())),
                            Tuple.Create("stop", (Action)(() => self.Manager.stop())) };
        foreach (var call in calls) {
          try {
            call.Item2();
          } catch (ApplicationException e) {
            BtEvents.Record(() => refused.Add(call.Item1 + ":" + (e.Message.Length > 0)));
          }
        }
      })) {
        BtEvents.Until(() => refused.Count == 3, "three refusals");
        Check.Equal("getPeers:True,isBluetoothOn:True,stop:True", BtEvents.Read(() => string.Join(",", refused)),
                    "each refused with a message");
        using (error_code code = m.Manager.enableDiscoverable()) Check.Equal(0, code.value(), "still the same machine");
        Check.Equal(1, BtEvents.Read(() => m.Started.Calls.Count), "started once");
      }
    });
  }
}

}
