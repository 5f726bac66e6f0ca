// The audio module seen from the host: an AudioDevicesState over the simulated
// audio endpoints (its readers, its three signals, start and stop, the threads its
// delegates run on), the AudioStateCallback kind, and a signal that keeps its
// state alive.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Brackenfold.Swig.audio;
using Brackenfold.Swig.common;

namespace BindingTests {

// The simulated endpoints and settings, through the platform's control API.
public static class AudioSim {
  const string P = "bfplatform";
  public const string SettingsKey = "Software\\Quarn\\Corvel";

  [DllImport(P)] public static extern void bfsim_coreaudio_reset();
  [DllImport(P)] public static extern int bfsim_coreaudio_add_endpoint(string id, int flow, uint state, string name,
                                                                       string details, string enumerator);
  [DllImport(P)] public static extern int bfsim_coreaudio_remove_endpoint(string id);
  [DllImport(P)] public static extern int bfsim_coreaudio_set_volume(string id, float level);
  [DllImport(P)] public static extern int bfsim_coreaudio_set_mute(string id, int mute);
  [DllImport(P)] public static extern int bfsim_coreaudio_wait_idle();
  [DllImport(P)] public static extern int bfsim_coreaudio_registration_count();
  [DllImport(P)] public static extern int bfsim_com_outstanding_references();
  [DllImport(P)] public static extern int bfsim_registry_set_dword(string root, string path, string name, uint value);
  [DllImport(P)] public static extern int bfsim_registry_delete_value(string root, string path, string name);
  [DllImport(P)] static extern UIntPtr bfsim_thread_name(uint threadId, byte[] buffer, UIntPtr size);

  // The name the module gave the calling thread ("" when none).
  public static string ThreadName() {
    byte[] buffer = new byte[64];
    int length = (int)bfsim_thread_name(0, buffer, (UIntPtr)buffer.Length).ToUInt32();
    return Encoding.UTF8.GetString(buffer, 0, Math.Min(length, buffer.Length - 1));
  }

  // No endpoints, no "BtHeadsetCfg": what each test starts from.
  public static void Clear() {
    bfsim_coreaudio_reset();
    bfsim_registry_delete_value("HKLM", SettingsKey, "BtHeadsetCfg");
  }

  public static void AddOut(string id, string enumerator = "USB") {
    Check.Equal(1, bfsim_coreaudio_add_endpoint(id, 0, 1, id, id + " details", enumerator), "add playback " + id);
  }

  public static void AddIn(string id, string enumerator = "USB") {
    Check.Equal(1, bfsim_coreaudio_add_endpoint(id, 1, 1, id, id + " details", enumerator), "add recording " + id);
  }

  public static void SetBtHeadsetCfg(uint value) {
    Check.Equal(1, bfsim_registry_set_dword("HKLM", SettingsKey, "BtHeadsetCfg", value), "preset BtHeadsetCfg");
  }
}

// Entries from any thread, each with the name of the thread it came on.
public class Recorder {
  readonly List<string> entries = new List<string>();
  readonly List<string> threads = new List<string>();

  public void Add(string entry) {
    string thread = AudioSim.ThreadName();
    lock (entries) {
      entries.Add(entry);
      threads.Add(thread);
      Monitor.PulseAll(entries);
    }
  }

  public List<string> Entries { get { lock (entries) return entries.ToList(); } }
  public List<string> Threads { get { lock (entries) return threads.ToList(); } }

  // Waits up to five seconds for count entries; false when they did not come.
  public bool WaitFor(int count) {
    DateTime end = DateTime.UtcNow.AddSeconds(5);
    lock (entries) {
      while (entries.Count < count) {
        TimeSpan left = end - DateTime.UtcNow;
        if (left <= TimeSpan.Zero || !Monitor.Wait(entries, left)) return entries.Count >= count;
      }
      return true;
    }
  }
}

// Pins and unpins of a host callback object, from whichever thread releases it.
public class PinCount {
  int pins, unpins;
  public int Pins { get { return Volatile.Read(ref pins); } }
  public int Unpins { get { return Volatile.Read(ref unpins); } }
  public void Pin(object self) { Interlocked.Increment(ref pins); PinnedObjects.Hold(self); }
  public bool Unpin(object self) { Interlocked.Increment(ref unpins); PinnedObjects.Release(self); return false; }
}

public class StateSlot : AudioStateCallbackImpl {
  public readonly PinCount P = new PinCount();
  public readonly Recorder R = new Recorder();
  public Action<AudioState> OnCall;
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(this); }
  public override void call(AudioState state) {
    R.Add(((int)state).ToString());
    if (OnCall != null) OnCall(state);
  }
  public AudioStateCallback Function() { return Made.F(new AudioStateCallback(this)); }
}

public class HeadsetSlot : BoolCallbackImpl {
  public readonly PinCount P = new PinCount();
  public readonly Recorder R = new Recorder();
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(this); }
  public override void call(bool pluggedIn) { R.Add(pluggedIn ? "plugged" : "unplugged"); }
  public BoolCallback Function() { return Made.F(new BoolCallback(this)); }
}

public class MuteSlot : TwoBoolCallbackImpl {
  public readonly PinCount P = new PinCount();
  public readonly Recorder R = new Recorder();
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(this); }
  public override void call(bool isOut, bool mute) { R.Add((isOut ? "out " : "in ") + (mute ? "mute" : "not mute")); }
  public TwoBoolCallback Function() { return Made.F(new TwoBoolCallback(this)); }
}

public class CompletionSlot : ErrorCodeConstRefCallbackImpl {
  public readonly PinCount P = new PinCount();
  public int Calls;
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(this); }
  public override void call(error_code code) { Interlocked.Increment(ref Calls); }
}

// The audio module's exports, for null handles and the module's own thrower.
public static class AudioExports {
  const string M = "Brackenfold";
  const string P = "CSharp_BrackenfoldfSwigfaudio_";

  [DllImport(M)] public static extern void SWIGRegisterExceptionArgumentCallbacks_Audio(
      ArgumentThrower argument, ArgumentThrower argumentNull, ArgumentThrower argumentOutOfRange);
  [DllImport(M, EntryPoint = P + "new_AudioStateCallback__SWIG_0___")]
  public static extern IntPtr NewAudioStateCallbackCopy(IntPtr source);
  [DllImport(M, EntryPoint = P + "AudioStateCallback_call___")]
  public static extern void AudioStateCallbackCall(IntPtr function, int state);
  [DllImport(M, EntryPoint = P + "AudioDevicesState_getAudioState___")]
  public static extern int GetAudioState(IntPtr state);
  [DllImport(M, EntryPoint = P + "AudioDevicesState_isBtHeadsetPluggedIn___")]
  public static extern uint IsBtHeadsetPluggedIn(IntPtr state);
  [DllImport(M, EntryPoint = P + "delete_AudioDevicesState___")] public static extern void DeleteState(IntPtr state);
  [DllImport(M, EntryPoint = P + "delete_AudioStateCallback___")] public static extern void DeleteFunction(IntPtr f);
  [DllImport(M, EntryPoint = P + "delete_AudioStateCallbackImpl___")] public static extern void DeleteImpl(IntPtr impl);
  [DllImport(M, EntryPoint = P + "delete_SignalAudioStateCallback___")] public static extern void DeleteSignal(IntPtr s);
}

public static class AudioTests {
  const string MixerThread = "AudioMixerIoThread";

  // Runs a test over a fresh simulation; afterwards the state is gone and must have
  // left nothing of Core Audio behind.
  static void Run(Action test) {
    AudioSim.Clear();
    int registrations, references;
    try {
      Made.Run(test);
    } finally {
      AudioSim.bfsim_coreaudio_wait_idle();
      registrations = AudioSim.bfsim_coreaudio_registration_count();
      references = AudioSim.bfsim_com_outstanding_references();
      // Ends the simulation's notification thread too: once it has run host code,
      // Mono would wait for it at exit.
      AudioSim.Clear();
    }
    Check.Equal(0, registrations, "callbacks left registered");
    Check.Equal(0, references, "references left on Core Audio objects");
  }

  // A start reports three times: playback, recording, then its own end.
  const int StartReports = 3;

  // Starts without a completion and stops once that start has run to its end (stop
  // cuts the state's slots at once, before the mixer's thread gets to it).
  static void StartThenStop(AudioDevicesState state, Recorder states) {
    int before = states.Entries.Count;
    state.start(null);
    Check.True(states.WaitFor(before + StartReports), "the reports of a start");
    state.stop();
  }

  [Test]
  public static void ANewStateReadsNothingAndItsSignalsStayPut() {
    Run(() => {
      using (var state = new AudioDevicesState()) {
        Check.Equal(AudioState.AudioDevicesPresent, state.getAudioState(), "state");
        Check.Equal(false, state.isBtHeadsetPluggedIn(), "headset");
        IntPtr handle = Exports.Ptr(state);
        Check.Equal(0, AudioExports.GetAudioState(handle), "raw state");
        Check.Equal(0u, AudioExports.IsBtHeadsetPluggedIn(handle), "raw headset");

        IntPtr[] first = { Exports.Ptr(state.onMute), Exports.Ptr(state.onBtHeadsetPluggedIn), Exports.Ptr(state.onStateChanged) };
        IntPtr[] again = { Exports.Ptr(state.onMute), Exports.Ptr(state.onBtHeadsetPluggedIn), Exports.Ptr(state.onStateChanged) };
        Check.True(first.All(p => p != IntPtr.Zero), "every signal has an address");
        Check.Equal(3, first.Distinct().Count(), "three signals");
        Check.Equal(string.Join(",", first), string.Join(",", again), "the same addresses on every call");
        Check.True(state.onMute.empty() && state.onBtHeadsetPluggedIn.empty() && state.onStateChanged.empty(),
                   "no slot before the host connects");
      }
    });
  }

  [Test]
  public static void StartWithoutACompletionStartsNormally() {
    var completions = new Dictionary<string, Func<ErrorCodeConstRefCallback>> {
      {"null", () => null},
      {"empty", () => Made.F(Brackenfold.Swig.probe_signals.SignalOwner.emptyErrorCodeConstRefCallback())},
    };
    foreach (var c in completions) {
      Run(() => {
        AudioSim.AddOut("spk");
        AudioSim.AddIn("mic");
        using (var state = new AudioDevicesState()) {
          var slot = new StateSlot();
          using (state.onStateChanged.connect(slot.Function())) {}
          Native.bfsim_debug_clear();
          state.start(c.Value());
          Check.True(slot.R.WaitFor(StartReports), c.Key + ": the reports of a start");
          state.stop();
          Check.Equal("0", slot.R.Entries.Last(), c.Key + ": both devices present");
          Check.True(!Native.DebugOutput().Contains("Mixer start error"), c.Key + ": no start error");
        }
      });
    }
  }

  [Test]
  public static void TheCompletionIsReleasedUncalledAndUnpinnedOnce() {
    Run(() => {
      AudioSim.AddOut("spk");
      AudioSim.AddIn("mic");
      var completion = new CompletionSlot();
      using (var state = new AudioDevicesState()) {
        var slot = new StateSlot();
        using (state.onStateChanged.connect(slot.Function())) {}
        var function = new ErrorCodeConstRefCallback(completion);
        Check.Equal(1, completion.P.Pins, "pinned once");
        state.start(function);
        Check.True(slot.R.WaitFor(StartReports), "the reports of a start");
        state.stop();
        Check.Equal(0, completion.P.Unpins, "the host's copy still holds it");
        function.Dispose();
        Check.Equal(1, completion.P.Unpins, "unpinned once the host's copy goes: start kept no copy");
      }
      Check.Equal(0, completion.Calls, "never called");
      Check.Equal(1, completion.P.Pins, "pinned once in all");
      Check.Equal(1, completion.P.Unpins, "unpinned once in all");
    });
  }

  [Test]
  public static void TheAudioStateFollowsTheEndpoints() {
    var cases = new[] {
      new { Name = "both present", Out = true, In = true, Expected = AudioState.AudioDevicesPresent },
      new { Name = "no recording", Out = true, In = false, Expected = AudioState.NoInDevice },
      new { Name = "no playback", Out = false, In = true, Expected = AudioState.NoOutDevice },
      new { Name = "none", Out = false, In = false, Expected = AudioState.NoInOutDevice },
    };
    foreach (var c in cases) {
      Run(() => {
        if (c.Out) AudioSim.AddOut("spk");
        if (c.In) AudioSim.AddIn("mic");
        using (var state = new AudioDevicesState()) {
          var slot = new StateSlot();
          using (state.onStateChanged.connect(slot.Function())) {}
          StartThenStop(state, slot.R);
          Check.Equal(((int)c.Expected).ToString(), slot.R.Entries.Last(), c.Name + ": the delegate's last report");
          Check.Equal(c.Expected, state.getAudioState(), c.Name + ": getAudioState");
          Check.Equal((int)c.Expected, AudioExports.GetAudioState(Exports.Ptr(state)), c.Name + ": as a 32-bit integer");
        }
      });
    }
  }

  [Test]
  public static void ABluetoothPlaybackEndpointCountsAsTheSettingSays() {
    var cases = new[] {
      new { Cfg = 0u, Expected = true },
      new { Cfg = 1u, Expected = false },
    };
    foreach (var c in cases) {
      Run(() => {
        AudioSim.SetBtHeadsetCfg(c.Cfg);
        AudioSim.AddOut("bt", "BTHENUM");
        AudioSim.AddIn("mic");
        using (var state = new AudioDevicesState()) {
          var headset = new HeadsetSlot();
          var states = new StateSlot();
          using (state.onBtHeadsetPluggedIn.connect(headset.Function())) {}
          using (state.onStateChanged.connect(states.Function())) {}
          StartThenStop(state, states.R);
          string what = "BtHeadsetCfg " + c.Cfg;
          Check.Equal(c.Expected ? "plugged" : "unplugged", headset.R.Entries.Last(), what + ": the delegate's last report");
          Check.Equal(c.Expected, headset.R.Entries.Contains("plugged"), what + ": ever reported plugged in");
          Check.Equal(c.Expected, state.isBtHeadsetPluggedIn(), what + ": isBtHeadsetPluggedIn");
          Check.Equal(c.Expected ? 1u : 0u, AudioExports.IsBtHeadsetPluggedIn(Exports.Ptr(state)), what + ": as 1 or 0");
        }
      });
    }
  }

  [Test]
  public static void EachDirectionReportsMuteOncePerChange() {
    var cases = new[] {
      new { Id = "spk", Name = "out" },
      new { Id = "mic", Name = "in" },
    };
    foreach (var c in cases) {
      Run(() => {
        AudioSim.AddOut("spk");
        AudioSim.AddIn("mic");
        using (var state = new AudioDevicesState()) {
          var mute = new MuteSlot();
          var states = new StateSlot();
          using (state.onMute.connect(mute.Function())) {}
          using (state.onStateChanged.connect(states.Function())) {}
          state.start(null);
          Check.True(states.R.WaitFor(StartReports), c.Name + ": start ran to its end");
          Check.Equal(0, mute.R.Entries.Count, c.Name + ": devices open loud and unmuted");

          AudioSim.bfsim_coreaudio_set_volume(c.Id, 0.0f);
          Check.True(mute.R.WaitFor(1), c.Name + ": volume 0 is mute");
          AudioSim.bfsim_coreaudio_set_mute(c.Id, 1);  // already silent
          AudioSim.bfsim_coreaudio_set_mute(c.Id, 0);  // still silent
          AudioSim.bfsim_coreaudio_set_volume(c.Id, 0.5f);
          Check.True(mute.R.WaitFor(2), c.Name + ": audible again");
          AudioSim.bfsim_coreaudio_wait_idle();
          state.stop();
          Check.Equal(c.Name + " mute," + c.Name + " not mute", string.Join(",", mute.R.Entries),
                      c.Name + ": one report per change of the effective mute");
        }
      });
    }
  }

  [Test]
  public static void TheDelegatesRunOnTheMixerThread() {
    Run(() => {
      AudioSim.AddOut("spk");
      AudioSim.AddIn("mic");
      AudioSim.bfsim_coreaudio_set_mute("spk", 1);
      using (var state = new AudioDevicesState()) {
        var mute = new MuteSlot();
        var headset = new HeadsetSlot();
        var states = new StateSlot();
        using (state.onMute.connect(mute.Function())) {}
        using (state.onBtHeadsetPluggedIn.connect(headset.Function())) {}
        using (state.onStateChanged.connect(states.Function())) {}
        StartThenStop(state, states.R);
        Check.Equal("out mute", string.Join(",", mute.R.Entries), "a muted device is reported as it opens");
        Check.True(headset.R.Entries.Count > 0, "headset reports came");
        foreach (var r in new[] { mute.R, headset.R, states.R })
          Check.Equal(MixerThread, string.Join(",", r.Threads.Distinct()), "the thread of the delegates");
      }
    });
  }

  [Test]
  public static void ADelegateStoppingItsOwnStateDoesNotHang() {
    Run(() => {
      AudioSim.AddOut("spk");
      AudioSim.AddIn("mic");
      using (var state = new AudioDevicesState()) {
        var stopped = new ManualResetEvent(false);
        Exception raised = null;
        string thread = null;
        var slot = new StateSlot();
        slot.OnCall = s => {
          if (stopped.WaitOne(0)) return;
          thread = AudioSim.ThreadName();
          try {
            state.stop();
          } catch (Exception e) {
            raised = e;
          }
          stopped.Set();
        };
        using (state.onStateChanged.connect(slot.Function())) {}
        state.start(null);
        Check.True(stopped.WaitOne(TimeSpan.FromSeconds(5)), "stop from the mixer's own thread returned");
        Check.Equal(MixerThread, thread, "called on the mixer's thread");
        Check.Equal(null, raised, "stop raised nothing");
        state.stop();  // from the host's thread, once more
        Check.Equal(0, AudioSim.bfsim_coreaudio_registration_count(), "the devices are closed");
        slot.OnCall = null;
        StartThenStop(state, slot.R);  // and it starts again
      }
    });
  }

  [Test]
  public static void HostConnectionsSurviveStopAndStart() {
    Run(() => {
      AudioSim.AddOut("spk");
      AudioSim.AddIn("mic");
      using (var state = new AudioDevicesState()) {
        var slot = new StateSlot();
        var mute = new MuteSlot();
        using (state.onStateChanged.connect(slot.Function())) {}
        using (state.onMute.connect(mute.Function())) {}
        StartThenStop(state, slot.R);
        int first = slot.R.Entries.Count;
        Check.Equal(1u, state.onStateChanged.num_slots(), "the host's slot after stop");
        Check.Equal(1u, state.onMute.num_slots(), "the host's mute slot after stop");
        state.start(null);
        Check.True(slot.R.WaitFor(first + StartReports), "reports after the second start reach the same delegate");
        Check.Equal(1u, state.onStateChanged.num_slots(), "still one slot");
        AudioSim.bfsim_coreaudio_set_volume("spk", 0.0f);
        Check.True(mute.R.WaitFor(1), "the mute delegate too");
        state.stop();
      }
    });
  }

  [Test]
  public static void TheKindDeliversTheStateUnchanged() {
    Made.Run(() => {
      var slot = new StateSlot();
      var function = slot.Function();
      Check.Equal(1, slot.P.Pins, "pinned once for the function object");
      int[] values = { 0, 3, 7, -1, int.MaxValue, int.MinValue };
      foreach (int v in values) function.call((AudioState)v);
      AudioExports.AudioStateCallbackCall(Exports.Ptr(function), 7);
      Check.Equal("0,3,7,-1," + int.MaxValue + "," + int.MinValue + ",7", string.Join(",", slot.R.Entries),
                  "the 32-bit values, unchanged");

      var copy = new AudioStateCallback(function);
      Check.Equal(1, slot.P.Pins, "a copy shares the pin");
      copy.call(AudioState.NoInDevice);
      copy.Dispose();
      Check.Equal(0, slot.P.Unpins, "the original still holds it");
      function.Dispose();
      Check.Equal(1, slot.P.Unpins, "unpinned once, when the last copy goes");
      Check.Equal(1, slot.P.Pins, "pinned once in all");
    });
  }

  [Test]
  public static void TheSignalCallReachesTheHostsSlots() {
    Made.Run(() => {
      using (var state = new AudioDevicesState()) {
        var slot = new StateSlot();
        using (state.onStateChanged.connect(slot.Function())) {}
        state.onStateChanged.call(AudioState.NoInOutDevice);
        state.onStateChanged.call((AudioState)42);
        Check.Equal("3,42", string.Join(",", slot.R.Entries), "emitted on the host's thread, values unchanged");
        Check.Equal(AudioState.AudioDevicesPresent, state.getAudioState(), "an emission does not set the state");
      }
    });
  }

  [Test]
  public static void ANullSourceIsRefusedThroughTheAudioModulesThrower() {
    var seen = new List<string>();
    ArgumentThrower record = (message, paramName) => seen.Add(message + "|" + (paramName ?? "<null>"));
    ArgumentThrower none = (message, paramName) => seen.Add("other thrower");
    AudioExports.SWIGRegisterExceptionArgumentCallbacks_Audio(none, record, none);
    try {
      Check.Equal(IntPtr.Zero, AudioExports.NewAudioStateCallbackCopy(IntPtr.Zero), "no function object");
    } finally {
      Native.RestoreRegistration(typeof(AudioDevicesState));
    }
    Check.Equal("boost::function< void (brackenfold::AudioState) > const & type is null|<null>", string.Join(";", seen),
                "one argument-null report, no parameter name");
    var e = Check.Throws<ArgumentNullException>(() => new AudioStateCallback((AudioStateCallback)null), "through the proxy");
    Check.True(e.Message.StartsWith("boost::function< void (brackenfold::AudioState) > const & type is null"), "message");
  }

  [Test]
  public static void DeletesIgnoreNull() {
    AudioExports.DeleteState(IntPtr.Zero);
    AudioExports.DeleteFunction(IntPtr.Zero);
    AudioExports.DeleteImpl(IntPtr.Zero);
    AudioExports.DeleteSignal(IntPtr.Zero);
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static SignalAudioStateCallback SignalOfAStateNobodyHolds(out WeakReference owner) {
    var state = new AudioDevicesState();
    owner = new WeakReference(state);
    return state.onStateChanged;
  }

  [Test]
  public static void ASignalKeepsItsStateAlive() {
    Made.Run(() => {
      WeakReference owner;
      var signal = SignalOfAStateNobodyHolds(out owner);
      for (int i = 0; i < 3; ++i) {
        GC.Collect();
        GC.WaitForPendingFinalizers();
      }
      Check.True(owner.IsAlive, "the state's proxy lives while its signal does");
      var slot = new StateSlot();
      using (signal.connect(slot.Function())) {}
      signal.call(AudioState.NoOutDevice);
      Check.Equal("1", string.Join(",", slot.R.Entries), "the signal works after a collection");
      ((AudioDevicesState)owner.Target).Dispose();
      GC.KeepAlive(signal);
    });
  }
}

}
