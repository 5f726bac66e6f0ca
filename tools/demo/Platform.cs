// The other side of the demo: the simulated platform's C control API (plain C, UTF-8
// texts), through which the demo puts a radio, a phone, the virtual HID driver,
// audio endpoints and a host window around the module, plays the user's input, and
// reads back what the phone received.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;

namespace BrackenfoldDemo {

static class Platform {
  const string L = "bfplatform";

  // Texts go over as NUL-terminated UTF-8.
  public static byte[] Utf8(string text) { return text == null ? null : Encoding.UTF8.GetBytes(text + "\0"); }

  // --- Debugger output: the module's debugger sink would otherwise be kept in memory.
  [DllImport(L)] public static extern void bfsim_debug_set_capture(int enabled);

  // --- Threads: the name the module gave the calling thread ("" for none).
  [DllImport(L)] static extern UIntPtr bfsim_thread_name(uint threadId, byte[] buffer, UIntPtr size);

  public static string ThreadName() {
    byte[] buffer = new byte[128];
    int length = (int)bfsim_thread_name(0, buffer, (UIntPtr)buffer.Length).ToUInt32();
    return Encoding.UTF8.GetString(buffer, 0, Math.Min(length, buffer.Length - 1));
  }

  // --- Radio and phones (platform/bluetooth_control.h) -------------------------------
  public const int BT_REMEMBERED = 0x1, BT_AUTHENTICATED = 0x2, BT_IN_RANGE = 0x8;
  public const int BT_PAIRING_COMPLETE = 0;
  public const int BT_NUMERIC_COMPARISON = 3;
  [DllImport(L)] public static extern int bfsim_bt_radio_add(ulong address, byte[] name, uint classOfDevice);
  [DllImport(L)] public static extern int bfsim_bt_phone_add(ulong address, byte[] name, uint classOfDevice, int flags);
  [DllImport(L)] public static extern int bfsim_bt_phone_flags(ulong address);
  [DllImport(L)] public static extern int bfsim_bt_phone_set_pairing(ulong address, int behaviour, uint error, int method, uint value);
  [DllImport(L)] public static extern int bfsim_bt_registration_count();
  [DllImport(L)] public static extern int bfsim_bt_response_count();
  [DllImport(L)] public static extern int bfsim_bt_response(int index, out ulong address, out int method, out uint value,
                                                            out int negative, out uint result);

  // --- The virtual HID driver and the phone's L2CAP channels (platform/hiddriver_control.h)
  public const ushort PSM_CONTROL = 0x11, PSM_INTERRUPT = 0x13;
  [DllImport(L)] public static extern int bfsim_hiddriver_install_interface(byte[] path, int present);
  [DllImport(L)] public static extern int bfsim_hiddriver_channel_connected(ushort psm);
  [DllImport(L)] public static extern int bfsim_hiddriver_open_handle_count();
  [DllImport(L)] static extern UIntPtr bfsim_hiddriver_report_count(ushort psm);
  [DllImport(L)] static extern int bfsim_hiddriver_read_report(ushort psm, UIntPtr index, byte[] buffer, UIntPtr size,
                                                               out UIntPtr length);

  public static int ReportCount(ushort psm) { return (int)bfsim_hiddriver_report_count(psm).ToUInt32(); }

  public static byte[] Report(ushort psm, int index) {
    byte[] buffer = new byte[64];
    UIntPtr length;
    if (bfsim_hiddriver_read_report(psm, (UIntPtr)index, buffer, (UIntPtr)buffer.Length, out length) == 0) return new byte[0];
    return buffer.Take((int)Math.Min(length.ToUInt32(), (uint)buffer.Length)).ToArray();
  }

  // --- Audio endpoints (platform/coreaudio_control.h) --------------------------------
  public const int FLOW_PLAYBACK = 0, FLOW_RECORDING = 1;
  public const uint DEVICE_STATE_ACTIVE = 1;
  [DllImport(L)] public static extern int bfsim_coreaudio_add_endpoint(byte[] id, int flow, uint state, byte[] name,
                                                                       byte[] details, byte[] enumerator);
  [DllImport(L)] public static extern int bfsim_coreaudio_remove_endpoint(byte[] id);
  [DllImport(L)] public static extern int bfsim_coreaudio_set_mute(byte[] id, int mute);
  // Forgets the endpoints and ends the simulation's delivery thread, which has run host code.
  [DllImport(L)] public static extern void bfsim_coreaudio_reset();

  // --- Windows and the user's input (platform/window_control.h) -----------------------
  public const int KEY_UP = 0x1;
  public const uint RIM_TYPEMOUSE = 0;
  public delegate void Work(IntPtr arg);
  [DllImport(L)] public static extern IntPtr bfsim_window_create(byte[] className, byte[] title, int x, int y, int width, int height);
  [DllImport(L)] public static extern uint bfsim_window_thread_start();
  [DllImport(L)] public static extern int bfsim_window_thread_run(uint threadId, Work fn, IntPtr arg);
  [DllImport(L)] public static extern int bfsim_window_thread_stop(uint threadId);
  [DllImport(L)] public static extern int bfsim_window_key(IntPtr window, uint vk, uint scanCode, int flags, int repeat);
  [DllImport(L)] public static extern int bfsim_window_mouse_move(IntPtr window, int x, int y);
  [DllImport(L)] public static extern int bfsim_window_mouse_button(IntPtr window, int button, int down, int x, int y);
  [DllImport(L)] public static extern int bfsim_window_raw_input(uint type, uint mouseFlags, int dx, int dy);
  [DllImport(L)] public static extern int bfsim_window_raw_registered();

  // Runs the action on the simulated UI thread, as the host's own UI code would run,
  // and returns when it has run; what it raised is raised here.
  public static void OnUiThread(uint thread, Action action) {
    Exception failure = null;
    Work work = arg => {
      try {
        action();
      } catch (Exception e) {
        failure = e;
      }
    };
    int ran = bfsim_window_thread_run(thread, work, IntPtr.Zero);
    GC.KeepAlive(work);
    if (ran != 1) throw new InvalidOperationException("the UI thread " + thread + " did not run the work");
    if (failure != null) throw failure;
  }

  public static string Address(ulong address) {
    return string.Join(":", Enumerable.Range(0, 6).Select(i => ((address >> (40 - 8 * i)) & 0xFF).ToString("X2")));
  }
}

// One report the phone received on one of its channels, with what it means.
sealed class PhoneReport {
  public readonly ushort Psm;
  public readonly byte[] Bytes;
  public PhoneReport(ushort psm, byte[] bytes) { Psm = psm; Bytes = bytes; }

  public bool IsKeyboard { get { return Bytes.Length == 10 && Bytes[0] == 0xA1 && Bytes[1] == 2; } }
  public bool IsMouse { get { return Bytes.Length == 9 && Bytes[0] == 0xA1 && Bytes[1] == 1; } }
  public bool IsGreeting { get { return Bytes.Length == 3 && Bytes[0] == 0xA1 && Bytes[1] == 0x13 && Bytes[2] == 0x03; } }
  public int Buttons { get { return IsMouse ? Bytes[2] : 0; } }
  public int Dx { get { return IsMouse ? (short)(Bytes[3] | Bytes[4] << 8) : 0; } }
  public int Dy { get { return IsMouse ? (short)(Bytes[5] | Bytes[6] << 8) : 0; } }
  public int Wheel { get { return IsMouse ? (short)(Bytes[7] | Bytes[8] << 8) : 0; } }

  static readonly string[] Modifiers = { "LeftCtrl", "LeftShift", "LeftAlt", "LeftWin", "RightCtrl", "RightShift", "RightAlt", "RightWin" };

  // The HID usage of a key, by its name on a US keyboard.
  public static string KeyName(int usage) {
    if (usage >= 0xE0 && usage <= 0xE7) return Modifiers[usage - 0xE0];
    if (usage >= 0x04 && usage <= 0x1D) return ((char)('a' + usage - 0x04)).ToString();
    if (usage >= 0x1E && usage <= 0x26) return ((char)('1' + usage - 0x1E)).ToString();
    switch (usage) {
      case 0x27: return "0";
      case 0x28: return "Enter";
      case 0x29: return "Escape";
      case 0x2A: return "Backspace";
      case 0x2B: return "Tab";
      case 0x2C: return "Space";
      default: return "usage 0x" + usage.ToString("X2");
    }
  }

  // The keys and modifiers held, as "LeftShift+h", or "nothing held".
  public string Keys {
    get {
      var held = new List<string>();
      for (int bit = 0; bit < 8; ++bit)
        if ((Bytes[2] & (1 << bit)) != 0) held.Add(Modifiers[bit]);
      // A modifier is held both as its bit and, as a key, in a slot: named once.
      held.AddRange(Bytes.Skip(4).Where(b => b != 0).Select(b => KeyName(b)));
      held = held.Distinct().ToList();
      return held.Count == 0 ? "nothing held" : string.Join("+", held);
    }
  }

  public string Meaning {
    get {
      if (IsKeyboard) return "keyboard: " + Keys;
      if (IsMouse) {
        var buttons = new List<string>();
        if ((Buttons & 1) != 0) buttons.Add("left");
        if ((Buttons & 2) != 0) buttons.Add("right");
        if ((Buttons & 4) != 0) buttons.Add("middle");
        string text = "mouse: buttons " + (buttons.Count == 0 ? "none" : string.Join("+", buttons)) +
                      string.Format(", dx {0}, dy {1}", Dx, Dy);
        return Wheel != 0 ? text + ", wheel " + Wheel : text;
      }
      if (IsGreeting) return "the link's greeting";
      return "another report";
    }
  }

  public override string ToString() {
    string channel = Psm == Platform.PSM_CONTROL ? "control" : Psm == Platform.PSM_INTERRUPT ? "interrupt" : "psm";
    return string.Format("{0} 0x{1:X2}: {2} - {3}", channel, Psm, string.Join(" ", Bytes.Select(b => b.ToString("X2"))), Meaning);
  }
}

// Reads the reports that the phone received since the last read, channel by channel.
sealed class PhoneChannels {
  readonly Dictionary<ushort, int> read = new Dictionary<ushort, int> { { Platform.PSM_CONTROL, 0 }, { Platform.PSM_INTERRUPT, 0 } };

  public List<PhoneReport> Next() {
    var reports = new List<PhoneReport>();
    foreach (ushort psm in read.Keys.ToList()) {
      int count = Platform.ReportCount(psm);
      for (int i = read[psm]; i < count; ++i) reports.Add(new PhoneReport(psm, Platform.Report(psm, i)));
      read[psm] = count;
    }
    return reports;
  }
}

}
