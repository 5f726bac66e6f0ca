// The demo host: a C# program that plays the module's whole road as a host does,
// through the binding's generated classes alone, against the simulated platform,
// whose other side (radio, phone, HID driver, audio endpoints, window and user) it
// plays through the platform's control API. Each step prints one line with the
// elapsed time and its result in words; every wait is bounded, and a step that
// fails prints what it expected and what came, and the program exits with 1.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Threading;
using Brackenfold.Swig.audio;
using Brackenfold.Swig.bluetooth;
using Brackenfold.Swig.common;
using Brackenfold.Swig.input;

namespace BrackenfoldDemo {

sealed class Demo {
  // The simulated devices.
  const ulong RadioAddress = 0x001A7DDA7113;
  const string RadioName = "Demo PC";
  const uint RadioClass = 0x1C010C;  // computer, desktop
  const ulong PhoneAddress = 0x001122334455;
  const string PhoneName = "Demo Phone";
  const uint PhoneClass = 0x5A020C;  // phone, smartphone
  const uint PairingNumber = 123456;
  const int PhoneWidth = 1080, PhoneHeight = 2400;
  const string Speakers = "{0.0.0.00000000}.{demo-speakers}";
  const string Microphone = "{0.0.1.00000000}.{demo-microphone}";
  const string Headset = "{0.0.0.00000000}.{demo-bt-headset}";
  const string HeadsetMicrophone = "{0.0.1.00000000}.{demo-bt-headset-hf}";
  const int WindowX = 200, WindowY = 100, WindowWidth = 800, WindowHeight = 600;

  // Time limits of the steps.
  const int StepMillis = 5000;        // a call answered on another thread, a report on its way
  const int DiscoveryMillis = 15000;  // an inquiry of the simulated radio lasts about 4 s
  const int PairingMillis = 15000;    // the pairing waits for the inquiry under way to end

  readonly Stopwatch clock = Stopwatch.StartNew();
  readonly PhoneChannels phone = new PhoneChannels();
  // Native objects, released in the reverse order of their making.
  readonly List<IDisposable> owners = new List<IDisposable>();
  // Callback objects, disposed once every native owner is gone.
  readonly List<IDisposable> callbacks = new List<IDisposable>();
  int functionObjects;

  uint uiThread;
  IntPtr window;
  BluetoothPeerManager manager;
  BluetoothPeer pairedPhone;
  WindowsHwndInputContext windowContext;
  InputContextComposite composite;
  PhoneScreenContext phoneScreen;
  HidInputClient hid;
  AudioDevicesState audio;

  public static int Main() {
    // The lines read the same in every locale ("0.42 s").
    Thread.CurrentThread.CurrentCulture = CultureInfo.InvariantCulture;
    return new Demo().Run();
  }

  int Run() {
    Console.WriteLine("Brackenfold demo host: a C# host driving the module against the simulated platform");
    string step = "set-up";
    try {
      foreach (var s in Scenario()) {
        step = s.Item1;
        Line(step, s.Item2());
      }
      step = "done";
      Line(step, "exit code 0");
      return 0;
    } catch (StepFailed f) {
      Line(step, "FAILED - " + f.Message);
    } catch (Exception e) {
      Line(step, "FAILED - expected no exception, came " + e.GetType().Name + ": " + e.Message);
    }
    try {
      ReleaseEverything();
    } catch (Exception e) {
      Console.WriteLine("  cleaning up failed too: " + e.GetType().Name + ": " + e.Message);
    }
    Line("done", "exit code 1");
    return 1;
  }

  void Line(string step, string result) {
    Console.WriteLine(string.Format("[{0:0.00} s] {1}: {2}", clock.Elapsed.TotalSeconds, step, result));
  }

  static void Detail(string text) { Console.WriteLine("         " + text); }

  T Own<T>(T native) where T : IDisposable {
    owners.Add(native);
    return native;
  }

  T Keep<T>(T callbackObject) where T : IDisposable {
    callbacks.Add(callbackObject);
    return callbackObject;
  }

  // The steps in order: name and action, which returns the result in words.
  IEnumerable<Tuple<string, Func<string>>> Scenario() {
    var steps = new List<Tuple<string, Func<string>>>();
    Action<string, Func<string>> add = (name, action) => steps.Add(Tuple.Create(name, action));
    // Set-up.
    add("logging", Logging);
    add("radio", Radio);
    add("HID driver", Driver);
    add("phone", Phone);
    add("audio endpoints", AudioEndpoints);
    add("window", Window);
    // Bluetooth.
    add("peer manager", PeerManager);
    add("start", Start);
    add("local radio", LocalRadio);
    add("driver check", DriverCheck);
    add("discovery", Discovery);
    add("pairing", Pairing);
    // HID.
    add("input contexts", InputContexts);
    add("HID client", HidClient);
    add("HID connect", HidConnect);
    add("phone size", PhoneSize);
    add("keys", Keys);
    add("mouse moves", MouseMoves);
    add("click", Click);
    // Audio.
    add("audio start", AudioStart);
    add("recording removed", RecordingRemoved);
    add("headset plugged in", HeadsetPluggedIn);
    add("playback muted", PlaybackMuted);
    // Shut-down.
    add("HID disconnect", HidDisconnect);
    add("unpair", Unpair);
    add("audio stop", AudioStop);
    add("manager stop", ManagerStop);
    add("dispose", DisposeAll);
    return steps;
  }

  static void Require(bool condition, string expected, string came) {
    if (!condition) throw new StepFailed(expected, came);
  }

  // --- Set-up -----------------------------------------------------------------------------

  string Logging() {
    // The module keeps no copy of what it sends to the (simulated) debugger.
    Platform.bfsim_debug_set_capture(0);
    string folder = Path.Combine(Path.GetTempPath(), "bfdemo");
    Common.set_log_folder(folder);
    Common.set_log_level(1);
    // The first line creates the log file.
    Common.bfremote_log(2, "BFREMOTE", "demo host: started");
    string path = Common.get_log_directory() + Common.get_log_name();
    Require(Common.get_log_level() == 1, "level 1", "level " + Common.get_log_level());
    Require(File.Exists(path), "the log file " + path, "no such file");
    return "level 1 (debug), file " + path;
  }

  string Radio() {
    Require(Platform.bfsim_bt_radio_add(RadioAddress, Platform.Utf8(RadioName), RadioClass) == 1, "a radio", "refused");
    return "\"" + RadioName + "\" " + Platform.Address(RadioAddress) + " added";
  }

  string Driver() {
    Require(Platform.bfsim_hiddriver_install_interface(null, 1) == 1, "the driver's interface installed", "refused");
    return "virtual HID driver installed and present";
  }

  string Phone() {
    Require(Platform.bfsim_bt_phone_add(PhoneAddress, Platform.Utf8(PhoneName), PhoneClass, Platform.BT_IN_RANGE) == 1,
            "a phone", "refused");
    Require(Platform.bfsim_bt_phone_set_pairing(PhoneAddress, Platform.BT_PAIRING_COMPLETE, 0, Platform.BT_NUMERIC_COMPARISON,
                                                PairingNumber) == 1, "the phone's pairing", "refused");
    return "\"" + PhoneName + "\" " + Platform.Address(PhoneAddress) + " nearby and discoverable, accepts pairing by numeric comparison";
  }

  string AudioEndpoints() {
    var endpoints = new[] {
      Tuple.Create(Speakers, Platform.FLOW_PLAYBACK, "Speakers"),
      Tuple.Create(Microphone, Platform.FLOW_RECORDING, "Microphone"),
    };
    foreach (var e in endpoints)
      Require(Platform.bfsim_coreaudio_add_endpoint(Platform.Utf8(e.Item1), e.Item2, Platform.DEVICE_STATE_ACTIVE, Platform.Utf8(e.Item3),
                                                    Platform.Utf8("USB Audio Device"), Platform.Utf8("USB")) == 1,
              "the endpoint " + e.Item3, "refused");
    return "playback \"Speakers\" and recording \"Microphone\" (USB), active";
  }

  string Window() {
    uiThread = Platform.bfsim_window_thread_start();
    Platform.OnUiThread(uiThread, () => {
      window = Platform.bfsim_window_create(Platform.Utf8("BrackenfoldDemoHost"), Platform.Utf8("Demo host"), WindowX, WindowY,
                                            WindowWidth, WindowHeight);
    });
    Require(window != IntPtr.Zero, "a window", "none");
    return string.Format("host window 0x{0:X} of {1}x{2} on UI thread {3}", window.ToInt64(), WindowWidth, WindowHeight, uiThread);
  }

  // --- Bluetooth --------------------------------------------------------------------------

  string PeerManager() {
    manager = Own(new BluetoothPeerManager());
    Connect(manager.onStarted, new OnErrorCode("onStarted"));
    Connect(manager.onPeersUpdated, new OnPeerList("onPeersUpdated"));
    Connect(manager.onPairRequest, new OnPeer("onPairRequest"));
    Connect(manager.onPairedByUser, new OnPeer("onPairedByUser"));
    Connect(manager.onPairFinished, new OnPeerError("onPairFinished"));
    Connect(manager.onUnpairFinished, new OnPeerError("onUnpairFinished"));
    return "BluetoothPeerManager with callback objects on its six signals";
  }

  // Connects a callback object to a signal through a function object, which goes as
  // soon as the slot holds its copy; the connection handle goes too (the slot stays).
  void Connect(SignalErrorCodeCallback signal, OnErrorCode impl) {
    using (var f = new ErrorCodeCallback(Keep(impl))) signal.connect(f).Dispose();
    ++functionObjects;
  }
  void Connect(SignalPeerListUpdateCallback signal, OnPeerList impl) {
    using (var f = new PeerListUpdateCallback(Keep(impl))) signal.connect(f).Dispose();
    ++functionObjects;
  }
  void Connect(SignalPeerCallback signal, OnPeer impl) {
    using (var f = new PeerCallback(Keep(impl))) signal.connect(f).Dispose();
    ++functionObjects;
  }
  void Connect(SignalPeerCallbackError signal, OnPeerError impl) {
    using (var f = new PeerCallbackError(Keep(impl))) signal.connect(f).Dispose();
    ++functionObjects;
  }
  void Connect(SignalVoidCallback signal, OnVoid impl) {
    using (var f = new VoidCallback(Keep(impl))) signal.connect(f).Dispose();
    ++functionObjects;
  }
  void Connect(SignalBoolCallback signal, OnBool impl) {
    using (var f = new BoolCallback(Keep(impl))) signal.connect(f).Dispose();
    ++functionObjects;
  }
  void Connect(SignalTwoBoolCallback signal, OnMute impl) {
    using (var f = new TwoBoolCallback(Keep(impl))) signal.connect(f).Dispose();
    ++functionObjects;
  }
  void Connect(SignalAudioStateCallback signal, OnAudioState impl) {
    using (var f = new AudioStateCallback(Keep(impl))) signal.connect(f).Dispose();
    ++functionObjects;
  }

  // Runs a call that completes through an ErrorCodeCallback.
  void WithCompletion(string name, Action<ErrorCodeCallback> call) {
    using (var f = new ErrorCodeCallback(Keep(new OnErrorCode(name)))) call(f);
    ++functionObjects;
  }

  string Start() {
    int from = Events.Count;
    manager.start(true);
    string started = Events.WaitFor(from, "onStarted", StepMillis, "onStarted");
    Require(started == "onStarted Success", "onStarted Success", started);
    int registrations = Platform.bfsim_bt_registration_count();
    Require(registrations == 1, "pairing requests taken (1 registration)", registrations + " registrations");
    return "start(true): onStarted - Success, pairing requests taken";
  }

  string LocalRadio() {
    string name = manager.getLocalName();
    string address;
    using (CMacAddress local = manager.getLocalAddress()) address = local.getStdStringAddress();
    bool on = manager.isBluetoothOn();
    Require(name == RadioName && address == Platform.Address(RadioAddress) && on,
            "\"" + RadioName + "\" " + Platform.Address(RadioAddress) + " on", "\"" + name + "\" " + address + (on ? " on" : " off"));
    return "\"" + name + "\" " + address + ", Bluetooth on";
  }

  string DriverCheck() {
    using (error_code code = manager.verifyHidDriverVersion()) {
      Require(code.value() == 0, "Success", Words.Of(code));
      return "verifyHidDriverVersion - " + Words.Of(code);
    }
  }

  string Discovery() {
    int from = Events.Count;
    string phoneText = Platform.Address(PhoneAddress);
    manager.startDiscovery();
    string found = null;
    Events.Until(() => (found = Events.Since(from).FirstOrDefault(r => r.StartsWith("onPeersUpdated") && r.Contains(phoneText))) != null,
                 DiscoveryMillis, "onPeersUpdated listing " + phoneText, () => Events.Describe(Events.Since(from)));
    manager.stopDiscovery();
    return found;
  }

  // The manager's own peer of the phone (shared with the manager, not a copy).
  BluetoothPeer FindPhone() {
    string phoneText = Platform.Address(PhoneAddress);
    using (BluetoothPeerVector peers = manager.getPeers()) {
      BluetoothPeer found = null;
      foreach (BluetoothPeer peer in peers.ToArray()) {
        if (found == null && peer.address().getStdStringAddress() == phoneText)
          found = peer;
        else
          peer.Dispose();
      }
      return found;
    }
  }

  string Pairing() {
    string phoneText = Platform.Address(PhoneAddress);
    BluetoothPeer peer = FindPhone();
    Require(peer != null, "the phone among the peers", "no such peer");
    int from = Events.Count;
    int responses = Platform.bfsim_bt_response_count();
    try {
      manager.pairPeer(peer);
    } finally {
      peer.Dispose();
    }
    string finished = Events.WaitFor(from, "onPairFinished", PairingMillis, "onPairFinished");
    Require(finished.EndsWith(" - Success"), "onPairFinished with " + phoneText + " - Success", finished);
    Require((Platform.bfsim_bt_phone_flags(PhoneAddress) & Platform.BT_AUTHENTICATED) != 0, "the phone paired", "not paired");
    // The manager unpairs only a peer that its list shows paired: ask for that list.
    manager.refreshPeers();
    Events.Until(() => Events.Since(from).Any(r => r.StartsWith("onPeersUpdated") && r.Contains(phoneText + " \"" + PhoneName + "\" paired")),
                 StepMillis, "onPeersUpdated listing the phone paired", () => Events.Describe(Events.Since(from)));
    pairedPhone = FindPhone();
    Require(pairedPhone != null, "the paired phone among the peers", "no such peer");
    Own(pairedPhone);
    string answer = "";
    if (Platform.bfsim_bt_response_count() > responses) {
      ulong address;
      int method, negative;
      uint value, result;
      Platform.bfsim_bt_response(responses, out address, out method, out value, out negative, out result);
      answer = negative == 0 ? string.Format(" (the PC confirmed the number {0})", value) : " (the PC refused)";
    }
    return "finished with " + phoneText + " - Success" + answer;
  }

  // --- HID --------------------------------------------------------------------------------

  string InputContexts() {
    // The window context subclasses the window: made on the window's own thread, as
    // the host's UI code makes it; raw mouse input gives the relative mouse its motion.
    Platform.OnUiThread(uiThread, () => windowContext = new WindowsHwndInputContext(true, window));
    Own(windowContext);
    Require(Platform.bfsim_window_raw_registered() == 1, "raw mouse input registered", "not registered");
    // Made before the composite that holds them, so released after it.
    phoneScreen = Own(new PhoneScreenContext());
    composite = Own(new InputContextComposite());
    composite.setMainInputContext(windowContext);
    composite.addSecondaryContext("phone screen", phoneScreen);
    return "WindowsHwndInputContext on the window (raw input) as the main context, the demo's own context as a secondary one, in an InputContextComposite";
  }

  string HidClient() {
    using (var config = new KVStore()) hid = Own(new HidInputClient(config));
    Connect(hid.onConnected, new OnVoid("onConnected"));
    hid.setInputContext(composite);
    return "HidInputClient given the composite";
  }

  string HidConnect() {
    int from = Events.Count;
    WithCompletion("connect completed", f => hid.connect(pairedPhone, f));
    string completed = Events.WaitFor(from, "connect completed", StepMillis, "the connect's completion");
    Require(completed == "connect completed Success", "connect completed Success", completed);
    Events.WaitFor(from, "onConnected", StepMillis, "onConnected");
    bool control = Platform.bfsim_hiddriver_channel_connected(Platform.PSM_CONTROL) == 1;
    bool interrupt = Platform.bfsim_hiddriver_channel_connected(Platform.PSM_INTERRUPT) == 1;
    Require(control && interrupt, "the control and interrupt channels open", (control ? "control" : "no control") + ", " +
            (interrupt ? "interrupt" : "no interrupt"));
    WaitForReports(0, rs => rs.Count(r => r.IsGreeting) >= 2, "the link's greeting, twice");
    return "completion - Success, onConnected; the phone's control (0x11) and interrupt (0x13) channels open";
  }

  // The reports the phone received since the last look, each printed.
  List<PhoneReport> received = new List<PhoneReport>();

  List<PhoneReport> Received() {
    foreach (PhoneReport r in phone.Next()) {
      Detail("phone received on " + r);
      received.Add(r);
    }
    return received;
  }

  // Waits for reports until the condition holds on those that came since `from`.
  List<PhoneReport> WaitForReports(int from, Func<List<PhoneReport>, bool> done, string expected) {
    List<PhoneReport> since = null;
    Events.Poll(() => done(since = Received().Skip(from).ToList()), StepMillis, expected,
                () => since.Count == 0 ? "no report" : string.Join("; ", since.Select(r => r.Meaning)));
    return since;
  }

  string PhoneSize() {
    int from = Received().Count;
    phoneScreen.PhoneSizeIs(PhoneWidth, PhoneHeight, 1.0, 0);
    // The mouse source answers with its first report: the phone's pointer parked.
    var reports = WaitForReports(from, rs => rs.Any(r => r.IsMouse), "a mouse report (the pointer parked)");
    return string.Format("onLogicalDimensionsChanged {0}x{1} emitted on the demo's context; mouse source ready ({2} report{3})",
                         PhoneWidth, PhoneHeight, reports.Count, reports.Count == 1 ? "" : "s");
  }

  string Keys() {
    // "Hi" and Enter: virtual key, scan code, and up or down.
    var keys = new[] {
      Tuple.Create(0x10u, 0x2Au, false), Tuple.Create(0x48u, 0x23u, false), Tuple.Create(0x48u, 0x23u, true),
      Tuple.Create(0x10u, 0x2Au, true), Tuple.Create(0x49u, 0x17u, false), Tuple.Create(0x49u, 0x17u, true),
      Tuple.Create(0x0Du, 0x1Cu, false), Tuple.Create(0x0Du, 0x1Cu, true),
    };
    string[] expected = { "LeftShift", "LeftShift+h", "LeftShift", "nothing held", "i", "nothing held", "Enter", "nothing held" };
    int from = Received().Count;
    foreach (var k in keys)
      Require(Platform.bfsim_window_key(window, k.Item1, k.Item2, k.Item3 ? Platform.KEY_UP : 0, 1) == 1, "a key typed", "refused");
    var reports = WaitForReports(from, rs => rs.Count(r => r.IsKeyboard) >= expected.Length, expected.Length + " keyboard reports");
    string[] came = reports.Where(r => r.IsKeyboard).Select(r => r.Keys).ToArray();
    Require(came.SequenceEqual(expected), string.Join(", ", expected), string.Join(", ", came));
    return "typed \"Hi\" and Enter: " + came.Length + " keyboard reports, the keys and modifiers as typed";
  }

  string MouseMoves() {
    // A drag: the relative mouse moves the phone's pointer while the left button is held.
    int from = Received().Count;
    int x = 300, y = 250;
    Require(Platform.bfsim_window_mouse_button(window, 0, 1, x, y) == 1, "a press", "refused");
    for (int i = 0; i < 3; ++i) {
      x += 20;
      y += 10;
      // A real mouse moves the cursor and reports its motion raw.
      Require(Platform.bfsim_window_mouse_move(window, x, y) == 1, "a move", "refused");
      Require(Platform.bfsim_window_raw_input(Platform.RIM_TYPEMOUSE, 0, 20, 10) == 1, "a raw move", "refused");
    }
    Require(Platform.bfsim_window_mouse_button(window, 0, 0, x, y) == 1, "a release", "refused");
    var reports = WaitForReports(from, rs => {
      int moved = rs.FindIndex(r => r.IsMouse && (r.Buttons & 1) != 0 && (r.Dx > 0 || r.Dy > 0));
      return moved >= 0 && rs.Skip(moved).Any(r => r.IsMouse && r.Buttons == 0);
    }, "a move right and down with the left button held, then the button released");
    int held = reports.Count(r => r.IsMouse && (r.Buttons & 1) != 0);
    return string.Format("dragged 60 right and 30 down in the window: {0} mouse reports, {1} with the left button held, then released",
                         reports.Count(r => r.IsMouse), held);
  }

  string Click() {
    int from = Received().Count;
    int x = WindowWidth / 2, y = WindowHeight / 2;
    Require(Platform.bfsim_window_mouse_button(window, 0, 1, x, y) == 1, "a press", "refused");
    Require(Platform.bfsim_window_mouse_button(window, 0, 0, x, y) == 1, "a release", "refused");
    var reports = WaitForReports(from, rs => {
      int down = rs.FindIndex(r => r.IsMouse && (r.Buttons & 1) != 0);
      return down >= 0 && rs.Skip(down).Any(r => r.IsMouse && r.Buttons == 0);
    }, "the left button pressed, then released");
    return string.Format("left click at ({0}, {1}) in the window: {2} mouse reports, the button down then up", x, y,
                         reports.Count(r => r.IsMouse));
  }

  // --- Audio ------------------------------------------------------------------------------

  string AudioInWords() { return audio.getAudioState() + (audio.isBtHeadsetPluggedIn() ? ", headset plugged in" : ", no headset"); }

  string AudioStart() {
    audio = Own(new AudioDevicesState());
    Connect(audio.onMute, new OnMute("onMute"));
    Connect(audio.onBtHeadsetPluggedIn, new OnBool("onBtHeadsetPluggedIn"));
    Connect(audio.onStateChanged, new OnAudioState("onStateChanged"));
    int from = Events.Count;
    using (var f = new ErrorCodeConstRefCallback(Keep(new OnErrorCodeConstRef("audio started")))) audio.start(f);
    ++functionObjects;
    // A start reports the state once per direction, then once more at its end.
    Events.Until(() => Events.Since(from).Count(r => r.StartsWith("onStateChanged")) >= 3, StepMillis, "three onStateChanged",
                 () => Events.Describe(Events.Since(from)));
    var last = Events.Since(from).Last(r => r.StartsWith("onStateChanged"));
    Require(last == "onStateChanged AudioDevicesPresent", "onStateChanged AudioDevicesPresent", last);
    return "AudioDevicesState started with callback objects on its three signals: " + AudioInWords();
  }

  string RecordingRemoved() {
    int from = Events.Count;
    Require(Platform.bfsim_coreaudio_remove_endpoint(Platform.Utf8(Microphone)) == 1, "the microphone removed", "refused");
    string state = Events.WaitFor(from, "onStateChanged NoInDevice", StepMillis, "onStateChanged NoInDevice");
    return state + ": " + AudioInWords();
  }

  string HeadsetPluggedIn() {
    int from = Events.Count;
    Require(Platform.bfsim_coreaudio_add_endpoint(Platform.Utf8(Headset), Platform.FLOW_PLAYBACK, Platform.DEVICE_STATE_ACTIVE,
                                                  Platform.Utf8("Headphones"), Platform.Utf8("Demo Headset"), Platform.Utf8("BTHENUM")) == 1,
            "the headset's playback endpoint", "refused");
    Require(Platform.bfsim_coreaudio_add_endpoint(Platform.Utf8(HeadsetMicrophone), Platform.FLOW_RECORDING, Platform.DEVICE_STATE_ACTIVE,
                                                  Platform.Utf8("Headset Microphone"), Platform.Utf8("Demo Headset Hands-Free"),
                                                  Platform.Utf8("BTHHFENUM")) == 1,
            "the headset's recording endpoint", "refused");
    string plugged = Events.WaitFor(from, "onBtHeadsetPluggedIn true", StepMillis, "onBtHeadsetPluggedIn true");
    Events.WaitFor(from, "onStateChanged AudioDevicesPresent", StepMillis, "onStateChanged AudioDevicesPresent");
    return plugged + ", onStateChanged AudioDevicesPresent: " + AudioInWords();
  }

  string PlaybackMuted() {
    int from = Events.Count;
    Require(Platform.bfsim_coreaudio_set_mute(Platform.Utf8(Headset), 1) == 1, "the headset muted", "refused");
    string muted = Events.WaitFor(from, "onMute playback muted", StepMillis, "onMute playback muted");
    return muted + " (the headset, now the playback device): " + AudioInWords();
  }

  // --- Shut-down --------------------------------------------------------------------------

  string HidDisconnect() {
    int from = Events.Count;
    WithCompletion("disconnect completed", f => hid.disconnect(f));
    string completed = Events.WaitFor(from, "disconnect completed", StepMillis, "the disconnect's completion");
    Require(completed == "disconnect completed Success", "disconnect completed Success", completed);
    int open = Platform.bfsim_hiddriver_open_handle_count();
    Require(open == 0, "the phone's channels closed", open + " handles open");
    return "completion - Success; the phone's channels closed";
  }

  string Unpair() {
    int from = Events.Count;
    manager.unpair(pairedPhone);
    string finished = Events.WaitFor(from, "onUnpairFinished", StepMillis, "onUnpairFinished");
    Require(finished.EndsWith(" - Success"), "onUnpairFinished - Success", finished);
    Require((Platform.bfsim_bt_phone_flags(PhoneAddress) & Platform.BT_AUTHENTICATED) == 0, "the phone unpaired", "still paired");
    return finished;
  }

  string AudioStop() {
    audio.stop();
    return "AudioDevicesState stopped";
  }

  string ManagerStop() {
    manager.stop();
    return "BluetoothPeerManager stopped, its signals' slots disconnected";
  }

  string DisposeAll() {
    int objects = owners.Count;
    int callbackObjects = callbacks.Count;
    ReleaseEverything();
    return string.Format("{0} objects, {1} function objects and {2} callback objects disposed, every pin released, the UI thread ended",
                         objects, functionObjects, callbackObjects);
  }

  // Releases the native objects (the last of each joins its threads), ends the
  // simulated UI and audio threads, which have run host code, then disposes the
  // callback objects once nothing native holds them any more.
  void ReleaseEverything() {
    for (int i = owners.Count - 1; i >= 0; --i) owners[i].Dispose();
    owners.Clear();
    if (uiThread != 0) Platform.bfsim_window_thread_stop(uiThread);
    uiThread = 0;
    Platform.bfsim_coreaudio_reset();
    var held = callbacks.OfType<IPinned>().Where(c => c.Pins.Held > 0).Select(c => c.Name + " (" + c.Pins.Held + ")").ToList();
    // A callback object still pinned is still held by native code: leave it alone.
    foreach (IDisposable c in callbacks)
      if (!(c is IPinned) || ((IPinned)c).Pins.Held == 0) c.Dispose();
    callbacks.Clear();
    Require(held.Count == 0, "every pin released", "still pinned: " + string.Join(", ", held));
  }
}

}
