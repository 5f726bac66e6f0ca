// The input module's HID side seen from the host, over the simulated HID driver and
// phone: the HID input client (refused peers, completions on its own thread, the
// channels the phone sees), the HID links under both class names with their two
// disconnection signals, the report providers with a host link, the link and
// provider directors, the events packer with a host target, the upcasts, and the
// descriptors map.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using Brackenfold.Swig.avstack_base;
using Brackenfold.Swig.bluetooth;
using Brackenfold.Swig.common;
using Brackenfold.Swig.input;

namespace BindingTests {

// The simulated HID driver and phone (platform/hiddriver_control.h).
static class HidSim {
  const string L = "bfplatform";
  [DllImport(L)] public static extern void bfsim_reset_all();
  [DllImport(L)] static extern int bfsim_hiddriver_install_interface(string path, int present);
  [DllImport(L)] public static extern int bfsim_hiddriver_channel_connected(ushort psm);
  [DllImport(L)] public static extern int bfsim_hiddriver_open_handle_count();
  [DllImport(L)] public static extern void bfsim_hiddriver_drop_link(ushort psm);
  [DllImport(L)] static extern UIntPtr bfsim_hiddriver_call_count();
  [DllImport(L)] static extern int bfsim_hiddriver_read_call(UIntPtr index, out uint code, byte[] input, UIntPtr size, out UIntPtr length);
  [DllImport(L)] static extern UIntPtr bfsim_hiddriver_report_count(ushort psm);
  [DllImport(L)] static extern int bfsim_hiddriver_read_report(ushort psm, UIntPtr index, byte[] buffer, UIntPtr size, out UIntPtr length);

  public const string Driver = "\\\\?\\BTHENUM#{00001124-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002#7&1&0&000000000000_00000000" +
                               "#{4df52311-7aa8-4d3c-b58b-3749826e10a6}";
  public const string PhoneText = "12:34:56:78:9A:BC";
  public const ushort Control = 0x11, Interrupt = 0x13;
  const uint ConnectCode = 0x220000;

  // A fresh simulation with the driver installed, put back afterwards.
  public static void Run(Action test) {
    bfsim_reset_all();
    Check.Equal(1, bfsim_hiddriver_install_interface(Driver, 1), "driver installed");
    try {
      test();
    } finally {
      bfsim_reset_all();
    }
  }

  public static BluetoothPeer Phone() { return new BluetoothPeer(new CMacAddress(PhoneText), "Phone", 0x5A020C, true); }

  // The channels the phone was asked to open, in order: "<psm>@<address>".
  public static string[] OpenedChannels() {
    var opened = new List<string>();
    for (uint i = 0; i < bfsim_hiddriver_call_count().ToUInt32(); ++i) {
      uint code;
      UIntPtr length;
      byte[] input = new byte[16];
      bfsim_hiddriver_read_call((UIntPtr)i, out code, input, (UIntPtr)input.Length, out length);
      if (code != ConnectCode) continue;
      string address = string.Join(":", input.Take(6).Reverse().Select(b => b.ToString("X2")));
      opened.Add((input[6] | input[7] << 8) + "@" + address);
    }
    return opened.ToArray();
  }

  public static string[] Reports(ushort psm) {
    var reports = new List<string>();
    for (uint i = 0; i < bfsim_hiddriver_report_count(psm).ToUInt32(); ++i) {
      byte[] buffer = new byte[64];
      UIntPtr length;
      bfsim_hiddriver_read_report(psm, (UIntPtr)i, buffer, (UIntPtr)buffer.Length, out length);
      reports.Add(Hex(buffer, (int)length.ToUInt32()));
    }
    return reports.ToArray();
  }

  public static string Hex(byte[] bytes, int count) { return string.Join(" ", bytes.Take(count).Select(b => b.ToString("X2"))); }

  public static string Hex(IntPtr address, int count) {
    byte[] bytes = new byte[count];
    if (count > 0) Marshal.Copy(address, bytes, 0, count);
    return Hex(bytes, count);
  }

  // Waits for a state of the simulation that another thread brings about.
  public static void Until(Func<bool> done, string what) {
    DateTime end = DateTime.UtcNow.AddSeconds(10);
    while (!done()) {
      if (DateTime.UtcNow > end) throw new AssertionFailed("never happened: " + what);
      Thread.Sleep(1);
    }
  }
}

// Exports called with raw values, and the input module's reports recorded.
static class HidRaw {
  const string M = "Brackenfold";
  const string I = "CSharp_BrackenfoldfSwigfinput_";
  const string C = "CSharp_BrackenfoldfSwigfcommon_";

  public delegate IntPtr TextToCode(IntPtr text);
  public delegate void Action0();
  public delegate uint Answer();
  public delegate void Bytes(IntPtr report, uint length);
  public delegate IntPtr Code();

  [DllImport(M)] static extern void SWIGRegisterExceptionCallbacks_Input(
      Thrower a, Thrower b, Thrower c, Thrower d, Thrower e, Thrower f, Thrower g, Thrower h, Thrower i, Thrower j, Thrower k);
  [DllImport(M)] static extern void SWIGRegisterExceptionArgumentCallbacks_Input(
      ArgumentThrower argument, ArgumentThrower argumentNull, ArgumentThrower argumentOutOfRange);

  [DllImport(M, EntryPoint = I + "IHIDDeviceClient_director_connect___")]
  public static extern void ConnectLink(IntPtr link, TextToCode connect, Action0 disconnect, Answer isConnected, Bytes sendReport, Code unplug);
  [DllImport(M, EntryPoint = I + "IHIDDeviceClient_isConnected___")] public static extern uint IsConnected(IntPtr link);
  [DllImport(M, EntryPoint = I + "HIDDeviceClient_isConnected___")] public static extern uint ClientIsConnected(IntPtr link);
  [DllImport(M, EntryPoint = I + "IHIDDeviceClient_connect___")] public static extern IntPtr Connect(IntPtr link, string address);
  [DllImport(M, EntryPoint = I + "IHIDDeviceClient_virtualCableUnplug___")] public static extern IntPtr Unplug(IntPtr link);
  [DllImport(M, EntryPoint = C + "error_code_value___")] static extern int ErrorValue(IntPtr code);
  [DllImport(M, EntryPoint = C + "delete_error_code___")] static extern void DeleteErrorCode(IntPtr code);

  // The value of an error-code handle, which is freed.
  public static int Take(IntPtr code) {
    Check.True(code != IntPtr.Zero, "an error code");
    int value = ErrorValue(code);
    DeleteErrorCode(code);
    return value;
  }

  // Runs raw calls with throwers that record each report as "<kind>:<message>|<parameter>",
  // then gives the module back its own registration.
  public static List<string> Reports(Action calls) {
    var reports = new List<string>();
    ArgumentThrower argument = (m, p) => reports.Add("Argument:" + m + "|" + p);
    ArgumentThrower argumentNull = (m, p) => reports.Add("ArgumentNull:" + m + "|" + p);
    ArgumentThrower outOfRange = (m, p) => reports.Add("ArgumentOutOfRange:" + m + "|" + p);
    Thrower other = m => reports.Add("Other:" + m);
    SWIGRegisterExceptionCallbacks_Input(other, other, other, other, other, other, other, other, other, other, other);
    SWIGRegisterExceptionArgumentCallbacks_Input(argument, argumentNull, outOfRange);
    try {
      calls();
    } finally {
      Native.RestoreRegistration(typeof(InputFormat));
    }
    GC.KeepAlive(argument);
    GC.KeepAlive(argumentNull);
    GC.KeepAlive(outOfRange);
    GC.KeepAlive(other);
    return reports;
  }

  // The handle of the proxy's base class (the upcast the proxy holds).
  public static HandleRef Base<T>(object proxy) {
    var field = typeof(T).GetField("swigCPtr", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance);
    return (HandleRef)field.GetValue(proxy);
  }

  // How many shared pointers hold the object of a shared-pointer handle (Boost's
  // counter: after the control block's table pointer).
  public static int UseCount(IntPtr handle) {
    IntPtr counter = Marshal.ReadIntPtr(handle, IntPtr.Size);
    return counter == IntPtr.Zero ? 0 : Marshal.ReadInt32(counter, IntPtr.Size);
  }
}

// A completion that records each call as "<value>|<thread>".
public class HidCompletion : ErrorCodeCallbackImpl {
  public readonly Pins P = new Pins();
  public readonly SharedLog L = new SharedLog();
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(); }
  public override void call(error_code code) {
    L.Add(code.value(), BtNative.ThreadName());
    code.Dispose();
  }
}

public class HidVoidSlot : VoidCallbackImpl {
  public readonly Pins P = new Pins();
  public readonly SharedLog L = new SharedLog();
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(); }
  public override void call() { L.Add(BtNative.ThreadName()); }
}

// A link the host implements: records the reports it is handed.
public class HostLink : IHIDDeviceClient {
  public readonly List<string> Reports = new List<string>();
  public override void sendReport(IntPtr report, uint length) { Reports.Add(HidSim.Hex(report, (int)length)); }
}

// A provider the host derives: records what it is asked to dispatch.
public class HostProvider : IHIDReportProvider {
  public readonly List<string> Dispatched = new List<string>();
  protected override void dispatchReport(IMediaBuffer frame) {
    Dispatched.Add(frame == null ? "null" : "type " + frame.getType());
    if (frame != null) frame.Dispose();
  }
}

// A target that reads each packed frame: the report's bytes and whether it is a
// mouse (0) or keyboard (1) report. The frame's payload starts with the report's
// shared pointer, a borrowed media-buffer handle.
public class ReportTarget : IInputTarget {
  public readonly List<string> Reports = new List<string>();
  public override void onFrame(IMediaBuffer frame) {
    IntPtr payload = frame.map();
    var report = new HandleRef(null, payload);
    int size = (int)RawExports.AVStackBase("IMediaBuffer_getSize", report);
    IntPtr bytes = (IntPtr)RawExports.AVStackBase("IMediaBuffer_map__SWIG_0", report);
    Reports.Add(Marshal.ReadInt32(payload, 2 * IntPtr.Size) + ":" + HidSim.Hex(bytes, size));
    frame.Dispose();
  }
}

// A packer the host derives: counts the frames, then packs them with the packer's own body.
public class CountingPacker : HIDEventsPacker {
  public int Frames;
  public CountingPacker(KVStore config, InputFormat format) : base(config, format) {}
  public override void onFrame(IMediaBuffer frame) {
    ++Frames;
    base.onFrame(frame);
  }
}

public static class HidTests {
  static HandleRef H(object proxy) { return RawExports.H(proxy); }
  static string Pure(string qualified) { return "Attempt to invoke pure virtual method " + qualified; }
  static IMediaBuffer Move(int x, int y) { return new IInputMediaBufferMouse((uint)x, (uint)y, 0, true); }

  [Test]
  public static void ClientConnectRefusesAMissingPeerBeforeItReadsTheCompletion() {
    HidSim.Run(() => {
      IntPtr empty = BtNative.Zeroed();
      // No function object lives here: a wrapper that read it would bring the host down.
      var notACompletion = new HandleRef(null, new IntPtr(8));
      try {
        using (var client = new HidInputClient(new KVStore())) {
          foreach (var peer in new[] { RawExports.Null, new HandleRef(null, empty) }) {
            var reports = HidRaw.Reports(() => RawExports.Input("HidInputClient_connect", H(client), peer, notACompletion));
            Check.Equal("ArgumentNull:brackenfold::BluetoothPeer const & reference is null|", string.Join(",", reports),
                        "one report, peer " + peer.Handle);
          }
          // A task on the client's thread runs after anything the refused calls could have queued.
          var done = new HidCompletion();
          using (var fn = new ErrorCodeCallback(done)) client.disconnect(fn);
          done.L.WaitFor(1);
          Check.Equal(0, HidSim.OpenedChannels().Length, "no channel was opened");
        }
      } finally {
        Marshal.FreeHGlobal(empty);
      }
    });
  }

  [Test]
  public static void ClientCompletesOnItsThreadAndThePhoneSeesControlThenInterrupt() {
    HidSim.Run(() => {
      var up = new HidVoidSlot();
      var connected = new HidCompletion();
      var stopped = new HidCompletion();
      var forced = new HidCompletion();
      var last = new HidCompletion();
      IntPtr empty = BtNative.Zeroed();
      try {
        using (var client = new HidInputClient(new KVStore()))
        using (var phone = HidSim.Phone()) {
          using (var fn = new VoidCallback(up)) client.onConnected.connect(fn).Dispose();
          using (var fn = new ErrorCodeCallback(connected)) client.connect(phone, fn);
          Check.Equal("0|HidInputClientIoThread", connected.L.WaitFor(1)[0], "success, on the client's thread");
          Check.Equal("HidInputClientIoThread", up.L.WaitFor(1)[0], "onConnected, on the client's thread");
          string p = "@" + HidSim.PhoneText;
          Check.Equal("17" + p + ",19" + p, string.Join(",", HidSim.OpenedChannels()), "control, then interrupt, to the phone");
          Check.Equal(1, HidSim.bfsim_hiddriver_channel_connected(HidSim.Interrupt), "the interrupt channel is up");

          using (var fn = new ErrorCodeCallback(stopped)) client.disconnect(fn);
          Check.Equal("0|HidInputClientIoThread", stopped.L.WaitFor(1)[0], "disconnected, on the client's thread");
          Check.Equal(0, HidSim.bfsim_hiddriver_open_handle_count(), "both channels closed");

          // Without a completion the link comes up all the same, and null and empty
          // completions of both disconnections are called without a failure.
          Common.set_log_level(4);
          Native.bfsim_debug_clear();
          try {
            RawExports.Input("HidInputClient_connect", H(client), H(phone), RawExports.Null);
            up.L.WaitFor(2);
            Check.Equal(1, HidSim.bfsim_hiddriver_channel_connected(HidSim.Interrupt), "up again without a completion");
            foreach (var none in new[] { RawExports.Null, new HandleRef(null, empty) }) {
              RawExports.Input("HidInputClient_forceDisconnect", H(client), none);
              RawExports.Input("HidInputClient_disconnect", H(client), none);
            }
            using (var fn = new ErrorCodeCallback(forced)) client.forceDisconnect(fn);
            Check.Equal("0", forced.L.WaitFor(1)[0].Split('|')[0], "the forced disconnection completes with success");
            using (var fn = new ErrorCodeCallback(last)) client.disconnect(fn);
            last.L.WaitFor(1);
          } finally {
            Common.set_log_level(6);
          }
          string errors = Native.DebugOutput();
          Check.True(!errors.Contains("empty boost::function") && !errors.Contains("safeIoServiceRunWithPtr"),
                     "no empty completion was called: " + errors);
          Check.Equal(0, HidSim.bfsim_hiddriver_open_handle_count(), "nothing left open");
        }
        // The client is gone, its thread joined: each completion ran once and was let go once.
        foreach (var c in new[] { connected, stopped, forced, last })
          Check.Equal("1 1", c.L.Lines.Length + " " + c.P.Unpinned, "called once, released once");
        Check.Equal(2, up.L.Lines.Length, "onConnected once per connection");
      } finally {
        Marshal.FreeHGlobal(empty);
      }
    });
  }

  [Test]
  public static void ClientTakesTheWholeIdleTimeAndPausesAndResumesOnItsThread() {
    HidSim.Run(() => {
      using (var client = new HidInputClient(new KVStore())) {
        var done = new HidCompletion();
        Common.set_log_level(1);
        Native.bfsim_debug_clear();
        try {
          client.setIdleTimeout(ulong.MaxValue);
          client.pauseConnection();
          client.resumeConnection();
          // The client's tasks run in order: this one comes last.
          using (var fn = new ErrorCodeCallback(done)) client.disconnect(fn);
          done.L.WaitFor(1);
        } finally {
          Common.set_log_level(6);
        }
        string log = Native.DebugOutput();
        Check.True(log.Contains("setIdleTimeout() ms=18446744073709551615"), "all 64 bits of the idle time: " + log);
        Check.True(log.IndexOf("pauseConnection()") < log.IndexOf("resumeConnection()") && log.Contains("pauseConnection()"),
                   "pause, then resume");
      }
    });
  }

  [Test]
  public static void KeyTypedIntoTheHostWindowReachesThePhoneAsAKeyboardReport() {
    HidSim.Run(() => {
      IntPtr window = Windows.Create();
      var up = new HidVoidSlot();
      var connected = new HidCompletion();
      try {
        using (var composite = new InputContextComposite())
        using (var windowContext = new WindowsHwndInputContext(false, window))
        using (var client = new HidInputClient(new KVStore()))
        using (var phone = HidSim.Phone()) {
          composite.setMainInputContext(windowContext);
          client.setInputContext(composite);
          using (var fn = new VoidCallback(up)) client.onConnected.connect(fn).Dispose();
          using (var fn = new ErrorCodeCallback(connected)) client.connect(phone, fn);
          Check.Equal("0", connected.L.WaitFor(1)[0].Split('|')[0], "connected");
          up.L.WaitFor(1);
          int before = HidSim.Reports(HidSim.Interrupt).Length;

          Windows.bfsim_window_key(window, 'A', 0x1E, 0, 1);
          Windows.bfsim_window_pump();
          HidSim.Until(() => HidSim.Reports(HidSim.Interrupt).Length > before, "a report after the key");
          Check.Equal("A1 02 00 00 04 00 00 00 00 00", HidSim.Reports(HidSim.Interrupt)[before], "key A down, as the phone read it");

          var stopped = new HidCompletion();
          using (var fn = new ErrorCodeCallback(stopped)) client.disconnect(fn);
          stopped.L.WaitFor(1);
        }
      } finally {
        Windows.bfsim_window_destroy(window);
      }
    });
  }

  [Test]
  public static void DeviceClientWorksUnderBothNamesAndReportsALinkLossOnBothSignals() {
    HidSim.Run(() => {
      using (var client = new HIDDeviceClient(new KVStore())) {
        HandleRef own = H(client), asInterface = HidRaw.Base<IHIDDeviceClient>(client);
        IntPtr report = Marshal.AllocHGlobal(3);
        Marshal.Copy(new byte[] { 0xA1, 0x01, 0x7F }, 0, report, 3);
        try {
          foreach (var name in new[] { Tuple.Create("HIDDeviceClient", own), Tuple.Create("IHIDDeviceClient", asInterface) }) {
            string c = name.Item1;
            HandleRef h = name.Item2;
            Check.Equal(0, HidRaw.Take((IntPtr)RawExports.Input(c + "_connect", h, HidSim.PhoneText)), c + ": connected");
            Check.Equal(true, (bool)RawExports.Input(c + "_isConnected", h), c + ": isConnected");
            RawExports.Input(c + "_sendReport", h, report, 3u);
            Check.Equal("A1 01 7F", HidSim.Reports(HidSim.Interrupt).Last(), c + ": the report reached the interrupt channel");
            RawExports.Input(c + "_disconnect", h);
            Check.Equal(false, (bool)RawExports.Input(c + "_isConnected", h), c + ": disconnected");
            Check.Equal(0, HidSim.bfsim_hiddriver_open_handle_count(), c + ": channels closed");
          }
          // A null address is the empty one.
          int empty = HidRaw.Take((IntPtr)RawExports.Input("HIDDeviceClient_connect", own, ""));
          client.disconnect();
          Check.Equal(empty, HidRaw.Take((IntPtr)RawExports.Input("HIDDeviceClient_connect", own, null)), "null is the empty address");
          client.disconnect();

          // Two signals: the class's own and the interface's.
          SignalErrorCodeCallback ownSignal = client.onDisconnected, interfaceSignal = ((IHIDDeviceClient)client).onDisconnected;
          Check.True(Exports.Ptr(ownSignal) != Exports.Ptr(interfaceSignal), "the getters give two signals");
          var onOwn = new HidCompletion();
          var onInterface = new HidCompletion();
          using (var fn = new ErrorCodeCallback(onOwn)) ownSignal.connect(fn).Dispose();
          using (var fn = new ErrorCodeCallback(onInterface)) interfaceSignal.connect(fn).Dispose();
          using (var ec = client.connect(HidSim.PhoneText)) Check.Equal(0, ec.value(), "connected again");
          HidSim.bfsim_hiddriver_drop_link(0);
          client.sendReport(report, 3);
          string lost = "1167|" + BtNative.ThreadName();
          Check.Equal(lost, string.Join(",", onOwn.L.Lines), "the class's signal: the failed write's error, on the caller's thread");
          Check.Equal(lost, string.Join(",", onInterface.L.Lines), "the interface's signal, the same");
          Check.Equal(false, client.isConnected(), "down");
        } finally {
          Marshal.FreeHGlobal(report);
        }
      }
    });
  }

  [Test]
  public static void ProviderSendsToAHostLinkUnderBothNamesAndDropsWithoutOne() {
    const string keyA = "A1 02 00 00 04 00 00 00 00 00";
    var link = new HostLink();
    using (var provider = new HIDReportProvider(new KVStore())) {
      HandleRef asInterface = HidRaw.Base<IHIDReportProvider>(provider);
      provider.setDevice(link);
      provider.sendKey(0x1E, true);
      RawExports.Input("IHIDReportProvider_sendKey", asInterface, 0x1Eu, false);
      RawExports.Input("IHIDReportProvider_sendMouseLeftClick", asInterface, true);
      Check.Equal(keyA + ",A1 02 00 00 00 00 00 00 00 00,A1 01 01 00 00 00 00 00 00", string.Join(",", link.Reports),
                  "key A down, up (through the interface), the left button");

      provider.setDevice(null);
      Common.set_log_level(1);
      Native.bfsim_debug_clear();
      try {
        provider.sendKey(0x1E, true);
      } finally {
        Common.set_log_level(6);
      }
      Check.True(Native.DebugOutput().Contains("No device defined!"), "without a device the report is dropped and logged");
      Check.Equal(3, link.Reports.Count, "the old link was let go");
    }
    GC.KeepAlive(link);
  }

  [Test]
  public static void LinkDirectorAnswersThroughItsDelegatesAndIsPureWithout() {
    IntPtr link = (IntPtr)RawExports.Input("new_IHIDDeviceClient");
    var h = new HandleRef(null, link);
    try {
      var pure = new Dictionary<string, Action> {
        { "connect", () => RawExports.Input("IHIDDeviceClient_connect", h, "x") },
        { "disconnect", () => RawExports.Input("IHIDDeviceClient_disconnect", h) },
        { "isConnected", () => RawExports.Input("IHIDDeviceClient_isConnected", h) },
        { "sendReport", () => RawExports.Input("IHIDDeviceClient_sendReport", h, IntPtr.Zero, 0u) },
        { "virtualCableUnplug", () => RawExports.Input("IHIDDeviceClient_virtualCableUnplug", h) },
      };
      foreach (var op in pure) {
        var e = Check.Throws<ApplicationException>(op.Value, op.Key);
        Check.Equal(Pure("brackenfold::IHIDDeviceClient::" + op.Key), e.Message, op.Key + " without a delegate");
      }

      string asked = null;
      HidRaw.TextToCode connect = text => { asked = Native.TakeString(text); return IntPtr.Zero; };
      HidRaw.Answer two = () => 2;
      HidRaw.Code none = () => IntPtr.Zero;
      HidRaw.ConnectLink(link, connect, null, two, null, none);
      Check.Equal(0, HidRaw.Take(HidRaw.Connect(link, HidSim.PhoneText)), "a null error code is success");
      Check.Equal(HidSim.PhoneText, asked, "the delegate got the address");
      Check.Equal(1u, HidRaw.IsConnected(link), "2 is true, handed back as 1");
      Check.Equal(0, HidRaw.Take(HidRaw.Unplug(link)), "unplug: success for null");
      Check.Throws<ApplicationException>(pure["disconnect"], "a delegate left null stays pure");

      // A link native code made is no director: connecting delegates changes nothing.
      using (var native = new HIDDeviceClient(new KVStore())) {
        IntPtr handle = HidRaw.Base<IHIDDeviceClient>(native).Handle;
        HidRaw.ConnectLink(handle, connect, null, two, null, none);
        Check.Equal(0u, HidRaw.IsConnected(handle), "its own answer");
      }
      GC.KeepAlive(connect);
      GC.KeepAlive(two);
      GC.KeepAlive(none);
    } finally {
      RawExports.Input("delete_IHIDDeviceClient", h);
    }
  }

  [Test]
  public static void ProviderDirectorIsPureWithoutDelegatesAndDispatchIsOnlyForHostProviders() {
    using (var provider = new IHIDReportProvider()) {
      var pure = new Dictionary<string, Action> {
        { "setDevice", () => provider.setDevice(null) },
        { "sendMouseMove", () => provider.sendMouseMove(1, 2) },
        { "sendMouseScroll", () => provider.sendMouseScroll(1) },
        { "sendMouseLeftClick", () => provider.sendMouseLeftClick(true) },
        { "sendMouseRightClick", () => provider.sendMouseRightClick(true) },
        { "sendKey", () => provider.sendKey(0x1E, true) },
        { "resetState", () => provider.resetState() },
        { "dispatchReport", () => RawExports.Input("IHIDReportProvider_dispatchReport", H(provider), RawExports.Null) },
      };
      foreach (var op in pure) {
        var e = Check.Throws<ApplicationException>(op.Value, op.Key);
        Check.Equal(Pure("brackenfold::IHIDReportProvider::" + op.Key), e.Message, op.Key + " without a delegate");
      }
    }

    using (var host = new HostProvider())
    using (var frame = new IInputMediaBufferKeyboard(0x1E, 0, 0, false)) {
      RawExports.Input("IHIDReportProvider_dispatchReport", H(host), RawExports.Buffer(frame));
      RawExports.Input("IHIDReportProvider_dispatchReport", H(host), RawExports.Null);
      Check.Equal("type " + frame.getType() + ",null", string.Join(",", host.Dispatched), "the host's override got the frame, then null");
    }

    using (var native = new HIDReportProvider(new KVStore())) {
      var link = new HostLink();
      native.setDevice(link);
      using (var frame = new IInputMediaBufferKeyboard(0x1E, 0, 0, false)) {
        var e = Check.Throws<InvalidOperationException>(
            () => RawExports.Input("IHIDReportProvider_dispatchReport", HidRaw.Base<IHIDReportProvider>(native), RawExports.Buffer(frame)),
            "a provider native code made");
        Check.Equal("dispatchReport is only for a provider the host derived itself", e.Message, "the refusal");
      }
      Check.Equal(0, link.Reports.Count, "nothing was dispatched");
      GC.KeepAlive(link);
    }
  }

  [Test]
  public static void PackerChecksTheRecordThenTheFormatAndPacksForAHostTarget() {
    using (var config = new KVStore())
    using (var format = new InputFormat()) {
      var cases = new[] {
        Tuple.Create(RawExports.Null, RawExports.Null, "brackenfold::KVStore const & type is null"),
        Tuple.Create(H(config), RawExports.Null, "brackenfold::InputFormat const & type is null"),
      };
      foreach (var c in cases) {
        foreach (var ctor in new[] { "new_HIDEventsPacker__SWIG_0", "new_HIDEventsPacker__SWIG_1" }) {
          object made = null;
          var reports = HidRaw.Reports(() => made = ctor.EndsWith("0") ? RawExports.Input(ctor, c.Item1, c.Item2, true)
                                                                         : RawExports.Input(ctor, c.Item1, c.Item2));
          Check.Equal(IntPtr.Zero, (IntPtr)made, ctor + ": no packer");
          Check.Equal("ArgumentNull:" + c.Item3 + "|", string.Join(",", reports), ctor + ": one report");
        }
      }

      // Without the transaction byte (the default and flag 0) and with it (flag 1).
      var packers = new[] {
        Tuple.Create(new HIDEventsPacker(config, format), "0:01 00 05 FD 00"),
        Tuple.Create(new HIDEventsPacker(config, format, false), "0:01 00 05 FD 00"),
        Tuple.Create(new HIDEventsPacker(config, format, true), "0:A1 01 00 05 FD 00"),
      };
      foreach (var p in packers) {
        using (HIDEventsPacker packer = p.Item1) {
          var target = new ReportTarget();
          packer.registerTarget(target);
          using (var frame = Move(5, -3)) packer.onFrame(frame);
          Check.Equal(p.Item2, string.Join(",", target.Reports), "a mouse move packed");

          // Its own start and stop: stop forgets the target, and neither logs.
          Common.set_log_level(1);
          Native.bfsim_debug_clear();
          try {
            packer.start();
            RawExports.Input("HIDEventsPacker_stopSwigExplicitHIDEventsPacker", H(packer));
          } finally {
            Common.set_log_level(6);
          }
          Check.True(!Native.DebugOutput().Contains("HIDEventsPacker"), "start and stop log nothing");
          using (var frame = Move(1, 1)) packer.onFrame(frame);
          Check.Equal(1, target.Reports.Count, "after stop the old target gets nothing");
          GC.KeepAlive(target);
        }
      }

      // A packer the host derives: the override runs, and its base call packs.
      var target2 = new ReportTarget();
      using (var counting = new CountingPacker(config, format)) {
        RawExports.Input("HIDEventsPacker_registerTargetSwigExplicitHIDEventsPacker", H(counting), HidRaw.Base<IMediaElement>(target2));
        using (var frame = Move(2, 2)) RawExports.Input("HIDEventsPacker_onFrame", H(counting), RawExports.Buffer(frame));
        RawExports.Input("HIDEventsPacker_onFrame", H(counting), RawExports.Null);
        Check.Equal(2, counting.Frames, "the override got both frames, the empty one too");
        Check.Equal("0:01 00 02 02 00", string.Join(",", target2.Reports), "the packer's own body packed the real one");
      }
      GC.KeepAlive(target2);
    }
  }

  [Test]
  public static void UpcastsShareTheObjectAndKeepEmptyHandlesEmpty() {
    IntPtr empty = BtNative.Zeroed();
    try {
      var upcasts = new[] {
        Tuple.Create("HidInputClient", (Action<IntPtr>)(p => BtNative.DeleteService(p))),
        Tuple.Create("HIDDeviceClient", (Action<IntPtr>)(p => RawExports.Input("delete_IHIDDeviceClient", new HandleRef(null, p)))),
        Tuple.Create("HIDReportProvider", (Action<IntPtr>)(p => RawExports.Input("delete_IHIDReportProvider", new HandleRef(null, p)))),
        Tuple.Create("HIDEventsPacker", (Action<IntPtr>)(p => RawExports.AVStackBase("delete_IMediaElement", new HandleRef(null, p)))),
      };
      foreach (var u in upcasts) {
        string name = u.Item1 + "_SWIGSmartPtrUpcast";
        Check.Equal(IntPtr.Zero, (IntPtr)RawExports.Input(name, IntPtr.Zero), u.Item1 + ": null gives null");
        IntPtr made = (IntPtr)RawExports.Input(name, empty);
        Check.True(made != IntPtr.Zero && made != empty, u.Item1 + ": a new handle");
        Check.Equal(IntPtr.Zero, Marshal.ReadIntPtr(made), u.Item1 + ": holding nothing");
        u.Item2(made);
      }
    } finally {
      Marshal.FreeHGlobal(empty);
    }

    // A connected link holds two channels until its last handle goes, whichever that is.
    HidSim.Run(() => {
      foreach (bool upcastFirst in new[] { false, true }) {
        using (var config = new KVStore()) {
          IntPtr client = (IntPtr)RawExports.Input("new_HIDDeviceClient", H(config));
          Check.Equal(0, HidRaw.Take((IntPtr)RawExports.Input("HIDDeviceClient_connect", new HandleRef(null, client), HidSim.PhoneText)), "connected");
          IntPtr upcast = (IntPtr)RawExports.Input("HIDDeviceClient_SWIGSmartPtrUpcast", client);
          Check.Equal(2, HidRaw.UseCount(client), "both handles hold it");
          if (upcastFirst) {
            RawExports.Input("delete_IHIDDeviceClient", new HandleRef(null, upcast));
            Check.Equal(1u, HidRaw.ClientIsConnected(client), "alive through the class's handle");
            RawExports.Input("delete_HIDDeviceClient", new HandleRef(null, client));
          } else {
            RawExports.Input("delete_HIDDeviceClient", new HandleRef(null, client));
            Check.Equal(1u, HidRaw.IsConnected(upcast), "alive through the upcast");
            Check.Equal(2, HidSim.bfsim_hiddriver_open_handle_count(), "its channels still open");
            RawExports.Input("delete_IHIDDeviceClient", new HandleRef(null, upcast));
          }
          Check.Equal(0, HidSim.bfsim_hiddriver_open_handle_count(), "the last handle closed both channels");
        }
      }
      foreach (var name in new[] { "HidInputClient", "HIDDeviceClient", "IHIDDeviceClient", "HIDReportProvider",
                                   "IHIDReportProvider", "HIDEventsPacker", "HIDDescriptorsMap" })
        RawExports.Input("delete_" + name, RawExports.Null);  // a null handle is ignored
    });
  }

  [Test]
  public static void DescriptorsMapOrdersSignedKeysAndSharesItsBuffers() {
    var mouse = InputFormat.DeviceType.DEVICE_TYPE_MOUSE;
    var minusOne = (InputFormat.DeviceType)(-1);
    using (var map = new HIDDescriptorsMap())
    using (IMediaBuffer buffer = Move(1, 2)) {
      IntPtr handle = Exports.Ptr(buffer);
      int before = HidRaw.UseCount(handle);
      map.Add(InputFormat.DeviceType.DEVICE_TYPE_TOUCH, null);
      map.Add(mouse, buffer);
      map.Add(minusOne, null);
      Check.Equal(before + 1, HidRaw.UseCount(handle), "the entry shares the buffer");
      using (IntVector keys = map.getKeys())
        Check.Equal("-1,0,2", string.Join(",", keys), "keys as signed integers, -1 first");

      var reports = HidRaw.Reports(() => {
        Check.Equal(IntPtr.Zero, (IntPtr)RawExports.Input("HIDDescriptorsMap_getitem", H(map), 2), "an empty entry is null");
        Check.Equal(IntPtr.Zero, (IntPtr)RawExports.Input("HIDDescriptorsMap_getitem", H(map), 7), "an absent key is null");
        Check.Equal(IntPtr.Zero, (IntPtr)RawExports.Input("new_HIDDescriptorsMap__SWIG_1", RawExports.Null), "no copy of null");
      });
      Check.Equal("ArgumentOutOfRange:|key not found,ArgumentNull:std::map< brackenfold::InputFormat::DeviceType," +
                  "boost::shared_ptr< brackenfold::IMediaBuffer >,std::less< brackenfold::InputFormat::DeviceType > > const & type is null|",
                  string.Join(",", reports), "only the absent key and the null source are reported");

      using (IMediaBuffer got = map.getitem(mouse)) {
        Check.Equal(Marshal.ReadIntPtr(handle), Marshal.ReadIntPtr(Exports.Ptr(got)), "the stored buffer itself");
        Check.Equal(before + 2, HidRaw.UseCount(handle), "the result shares it too");
      }
      using (var copy = new HIDDescriptorsMap(map)) {
        Check.Equal(before + 2, HidRaw.UseCount(handle), "and so does the copy's entry");
        Check.Equal(3u, copy.size(), "a copy of every entry");
      }
      Check.True(map.Remove(mouse), "removed");
      Check.Equal(before, HidRaw.UseCount(handle), "the entry's share is gone");
    }
  }
}

}
