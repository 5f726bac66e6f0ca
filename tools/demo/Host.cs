// The host's side of the callbacks: callback objects that pin themselves as a host
// does, record what native code told them from whichever thread it came on, and
// never let an exception unwind into native code; and the bounded waits of the steps.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using Brackenfold.Swig.audio;
using Brackenfold.Swig.bluetooth;
using Brackenfold.Swig.common;
using Brackenfold.Swig.input;

namespace BrackenfoldDemo {

// A step that did not get what it expected.
sealed class StepFailed : Exception {
  public StepFailed(string expected, string came) : base("expected " + expected + ", came " + came) {}
}

// What the callbacks recorded, in arrival order, and the waits for it. Every record is
// made under the one lock and wakes the waiters.
static class Events {
  static readonly object gate = new object();
  static readonly List<string> records = new List<string>();
  static readonly List<string> faults = new List<string>();

  // Records what a callback was told and prints it, with the thread it came on.
  public static void Record(string what) {
    string thread = Platform.ThreadName();
    lock (gate) {
      records.Add(what);
      Console.WriteLine("         " + what + " (on " + (thread.Length > 0 ? thread : "a thread without a name") + ")");
      Monitor.PulseAll(gate);
    }
  }

  // An exception that a callback caught instead of letting it into native code.
  public static void Fault(string where, Exception e) {
    lock (gate) {
      faults.Add(where + ": " + e.GetType().Name + ": " + e.Message);
      Monitor.PulseAll(gate);
    }
  }

  public static int Count { get { lock (gate) return records.Count; } }

  // The records from index `from` on.
  public static List<string> Since(int from) { lock (gate) return records.Skip(from).ToList(); }

  // Waits at most `millis` for a record from index `from` on that starts with `prefix`
  // and returns it; fails the step with what came instead.
  public static string WaitFor(int from, string prefix, int millis, string expected) {
    string found = null;
    Until(() => (found = records.Skip(from).FirstOrDefault(r => r.StartsWith(prefix))) != null, millis, expected,
          () => Describe(records.Skip(from)));
    return found;
  }

  // Waits at most `millis` for the condition, which is checked under the lock.
  public static void Until(Func<bool> condition, int millis, string expected, Func<string> came) {
    DateTime deadline = DateTime.UtcNow.AddMilliseconds(millis);
    lock (gate) {
      for (;;) {
        if (faults.Count > 0) throw new StepFailed(expected, "a fault in a callback: " + faults[0]);
        if (condition()) return;
        int left = (int)(deadline - DateTime.UtcNow).TotalMilliseconds;
        if (left <= 0) throw new StepFailed(expected + " within " + millis / 1000.0 + " s", came());
        Monitor.Wait(gate, Math.Min(left, 50));
      }
    }
  }

  // Waits at most `millis` for a state of the simulation that no callback announces
  // (what the phone received), looking again every few milliseconds.
  public static void Poll(Func<bool> condition, int millis, string expected, Func<string> came) {
    DateTime deadline = DateTime.UtcNow.AddMilliseconds(millis);
    for (;;) {
      lock (gate) {
        if (faults.Count > 0) throw new StepFailed(expected, "a fault in a callback: " + faults[0]);
      }
      if (condition()) return;
      if (DateTime.UtcNow >= deadline) throw new StepFailed(expected + " within " + millis / 1000.0 + " s", came());
      Thread.Sleep(5);
    }
  }

  public static string Describe(IEnumerable<string> what) {
    var list = what.ToList();
    return list.Count == 0 ? "nothing" : string.Join("; ", list);
  }
}

// The pins of one callback object: one GCHandle per pin keeps the object alive while
// native code holds a function object made from it. Unpin answers false: the demo
// disposes its callback objects itself, once native code has let go of them all.
sealed class PinSet {
  readonly List<GCHandle> handles = new List<GCHandle>();

  public void Pin(object owner) {
    lock (handles) handles.Add(GCHandle.Alloc(owner));
  }

  public bool Unpin() {
    lock (handles) {
      if (handles.Count > 0) {
        handles[0].Free();
        handles.RemoveAt(0);
      }
    }
    return false;
  }

  public int Held { get { lock (handles) return handles.Count; } }
}

static class Words {
  // An error code in words: its value and its message.
  public static string Of(error_code code) {
    if (code == null) return "no code";
    return code.value() == 0 ? "Success" : code.value() + " - " + code.message();
  }
}

// A callback object of one of the kinds: records each call under its event's name.
interface IPinned {
  PinSet Pins { get; }
  string Name { get; }
}

sealed class OnErrorCode : ErrorCodeCallbackImpl, IPinned {
  readonly PinSet pins = new PinSet();
  public PinSet Pins { get { return pins; } }
  public string Name { get; private set; }
  public OnErrorCode(string name) { Name = name; }
  public override void pin() { pins.Pin(this); }
  public override bool unpin() { return pins.Unpin(); }
  public override void call(error_code code) {
    try {
      Events.Record(Name + " " + Words.Of(code));
      code.Dispose();
    } catch (Exception e) {
      Events.Fault(Name, e);
    }
  }
}

sealed class OnErrorCodeConstRef : ErrorCodeConstRefCallbackImpl, IPinned {
  readonly PinSet pins = new PinSet();
  public PinSet Pins { get { return pins; } }
  public string Name { get; private set; }
  public OnErrorCodeConstRef(string name) { Name = name; }
  public override void pin() { pins.Pin(this); }
  public override bool unpin() { return pins.Unpin(); }
  public override void call(error_code code) {
    try {
      Events.Record(Name + " " + Words.Of(code));
      code.Dispose();
    } catch (Exception e) {
      Events.Fault(Name, e);
    }
  }
}

sealed class OnVoid : VoidCallbackImpl, IPinned {
  readonly PinSet pins = new PinSet();
  public PinSet Pins { get { return pins; } }
  public string Name { get; private set; }
  public OnVoid(string name) { Name = name; }
  public override void pin() { pins.Pin(this); }
  public override bool unpin() { return pins.Unpin(); }
  public override void call() {
    try {
      Events.Record(Name);
    } catch (Exception e) {
      Events.Fault(Name, e);
    }
  }
}

sealed class OnBool : BoolCallbackImpl, IPinned {
  readonly PinSet pins = new PinSet();
  public PinSet Pins { get { return pins; } }
  public string Name { get; private set; }
  public OnBool(string name) { Name = name; }
  public override void pin() { pins.Pin(this); }
  public override bool unpin() { return pins.Unpin(); }
  public override void call(bool value) {
    try {
      Events.Record(Name + " " + (value ? "true" : "false"));
    } catch (Exception e) {
      Events.Fault(Name, e);
    }
  }
}

sealed class OnMute : TwoBoolCallbackImpl, IPinned {
  readonly PinSet pins = new PinSet();
  public PinSet Pins { get { return pins; } }
  public string Name { get; private set; }
  public OnMute(string name) { Name = name; }
  public override void pin() { pins.Pin(this); }
  public override bool unpin() { return pins.Unpin(); }
  public override void call(bool playback, bool muted) {
    try {
      Events.Record(Name + " " + (playback ? "playback" : "recording") + " " + (muted ? "muted" : "not muted"));
    } catch (Exception e) {
      Events.Fault(Name, e);
    }
  }
}

sealed class OnAudioState : AudioStateCallbackImpl, IPinned {
  readonly PinSet pins = new PinSet();
  public PinSet Pins { get { return pins; } }
  public string Name { get; private set; }
  public OnAudioState(string name) { Name = name; }
  public override void pin() { pins.Pin(this); }
  public override bool unpin() { return pins.Unpin(); }
  public override void call(AudioState state) {
    try {
      Events.Record(Name + " " + state);
    } catch (Exception e) {
      Events.Fault(Name, e);
    }
  }
}

// A peer in words: its address, name and whether it is paired. The peer is disposed.
static class PeerWords {
  public static string Take(BluetoothPeer peer) {
    if (peer == null) return "no peer";
    try {
      return peer.address().getStdStringAddress() + " \"" + peer.name() + "\"" + (peer.isPaired() ? " paired" : " not paired");
    } finally {
      peer.Dispose();
    }
  }
}

sealed class OnPeer : PeerCallbackImpl, IPinned {
  readonly PinSet pins = new PinSet();
  public PinSet Pins { get { return pins; } }
  public string Name { get; private set; }
  public OnPeer(string name) { Name = name; }
  public override void pin() { pins.Pin(this); }
  public override bool unpin() { return pins.Unpin(); }
  public override void call(BluetoothPeer peer) {
    try {
      Events.Record(Name + " " + PeerWords.Take(peer));
    } catch (Exception e) {
      Events.Fault(Name, e);
    }
  }
}

sealed class OnPeerError : PeerCallbackErrorImpl, IPinned {
  readonly PinSet pins = new PinSet();
  public PinSet Pins { get { return pins; } }
  public string Name { get; private set; }
  public OnPeerError(string name) { Name = name; }
  public override void pin() { pins.Pin(this); }
  public override bool unpin() { return pins.Unpin(); }
  public override void call(BluetoothPeer peer, error_code code) {
    try {
      string words = Words.Of(code);
      code.Dispose();
      Events.Record(Name + " " + PeerWords.Take(peer) + " - " + words);
    } catch (Exception e) {
      Events.Fault(Name, e);
    }
  }
}

// The peer list: recorded as "on" or "off" and each peer in words. The vector is
// borrowed for the call; the copies taken out of it are disposed here.
sealed class OnPeerList : PeerListUpdateCallbackImpl, IPinned {
  readonly PinSet pins = new PinSet();
  public PinSet Pins { get { return pins; } }
  public string Name { get; private set; }
  public OnPeerList(string name) { Name = name; }
  public override void pin() { pins.Pin(this); }
  public override bool unpin() { return pins.Unpin(); }
  public override void call(bool on, BluetoothPeerVector peers) {
    try {
      string listed = string.Join(", ", peers.ToArray().Select(PeerWords.Take));
      Events.Record(Name + " " + (on ? "on" : "off") + " [" + listed + "]");
    } catch (Exception e) {
      Events.Fault(Name, e);
    }
  }
}

// The demo's own input context, a secondary context of the composite: it has no
// surface, keys or cursor of its own, and tells the module the phone's logical size
// (the relative mouse source leaves its start state only on one).
sealed class PhoneScreenContext : IInputContext {
  public override ushort convertVKCodeToUnicode(uint vk) { return 0; }
  public override uint mapVK(uint key) { return 0; }
  public override uint mapScan(uint key) { return 0; }
  public override void lockSystemMouse() {}
  public override void unlockSystemMouse(int x, int y) {}
  public override int getSystemMouseSpeed() { return DEFAULT_MOUSE_SPEED; }
  public override bool screenToInputSurface(IInputContext.Point point) { return false; }
  public override bool inputSurfaceToScreen(IInputContext.Point point) { return false; }
  public override bool getInputSurfaceRectWithinScreen(IInputContext.Rect rect) { return false; }
  public override void setCaptureMouseExclusively() {}
  public override void releaseCaptureMouseExclusively() {}

  public void PhoneSizeIs(int width, int height, double scale, int inset) {
    onLogicalDimensionsChanged.call(width, height, scale, inset);
  }
}

}
