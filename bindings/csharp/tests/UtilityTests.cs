// The utilities of the common module seen from the host: logging through the
// module and its settings, the MAC address, the token and focus-assist queries.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using Brackenfold.Swig.common;

namespace BindingTests {

static class UtilityNative {
  const string Module = "Brackenfold";
  [DllImport(Module)] public static extern void CSharp_BrackenfoldfSwigfcommon_set_disable_file_log___(uint flag);
  [DllImport(Module)] public static extern void CSharp_BrackenfoldfSwigfcommon_set_log_enable_private___(uint flag);
  [DllImport(Module)] public static extern void CSharp_BrackenfoldfSwigfcommon_delete_CMacAddress___(IntPtr address);
  [DllImport(Module)] public static extern void CSharp_BrackenfoldfSwigfcommon_delete_Identity___(IntPtr identity);
  [DllImport(Module)] public static extern long CSharp_BrackenfoldfSwigfcommon_Identity_getTokenIntegrityLevel___(IntPtr identity, IntPtr token);

  // The platform layer's Win32 calls have C linkage: the host imports them by their own names.
  [DllImport("bfplatform")] public static extern IntPtr GetCurrentProcess();
  [DllImport("bfplatform")] public static extern int OpenProcessToken(IntPtr process, uint access, out IntPtr token);
  [DllImport("bfplatform")] public static extern int CloseHandle(IntPtr handle);
  [DllImport("bfplatform")] public static extern IntPtr CreateEventW(IntPtr attributes, int manualReset, int initialState,
                                                                     IntPtr name);
  [DllImport("bfplatform")] public static extern int SetEvent(IntPtr handle);
  [DllImport("bfplatform")] public static extern uint WaitForSingleObject(IntPtr handle, uint milliseconds);
  [DllImport("bfplatform")] public static extern uint GetLastError();
  [DllImport("bfplatform")] public static extern void SetLastError(uint error);
  [DllImport("bfplatform")] public static extern void bfsim_security_set_integrity_level(uint rid);
  [DllImport("bfplatform")] public static extern void bfsim_security_set_integrity_label_empty(int empty);
  [DllImport("bfplatform")] public static extern void bfsim_ntdll_set_focus_assist_profile(int profile);
  [DllImport("bfplatform")] public static extern void bfsim_ntdll_set_wnf_query_available(int available);
  [DllImport("bfplatform")] public static extern void bfsim_ntdll_set_wnf_query_status(int status);
}

public static class LoggingTests {
  const string Tag = "HostTag";

  // The texts of the lines written to the debugger by the logger since the last clear.
  static List<string> Lines(string logger) {
    string marker = " | " + logger + " | ";
    return Native.DebugOutput().Split(new[] { "\r\n", "\n" }, StringSplitOptions.RemoveEmptyEntries)
        .Where(l => l.Contains(marker))
        .Select(l => l.Substring(l.IndexOf("]: ") + 3))
        .ToList();
  }

  static void WithLevel(int level, Action body) {
    int before = Common.get_log_level();
    bool privateBefore = Common.get_log_enable_private();
    Common.set_log_level(level);
    Native.bfsim_debug_clear();
    try {
      body();
    } finally {
      Common.set_log_enable_private(privateBefore);
      Common.set_log_level(before);
    }
  }

  [Test]
  public static void LevelActsOnTheNextLine() {
    WithLevel(2, () => {
      Common.bfremote_log(1, Tag, "debug at info");
      Common.bfremote_log(2, Tag, "info at info");
      Common.set_log_level(1);
      Common.bfremote_log(1, Tag, "debug at debug");
      Common.set_log_level(9);
      Check.Equal(6, Common.get_log_level(), "a level above 6 is off");
      Common.bfremote_log(5, Tag, "critical when off");
      Check.Equal("info at info|debug at debug", string.Join("|", Lines(Tag)), "lines");
    });
  }

  [Test]
  public static void FormattedTextFromTheHostNeverReadsArguments() {
    WithLevel(0, () => {
      // format text, expected line
      var cases = new[] {
        Tuple.Create("plain text", "plain text"),
        Tuple.Create("100%% done", "100% done"),
        Tuple.Create("%%%%", "%%"),
        Tuple.Create("%s and %d and %n", "%s and %d and %n"),
        Tuple.Create("50%% then %s", "50%% then %s"),
        Tuple.Create("trailing %", "trailing %"),
        Tuple.Create("%s() starts like a function", "%s() starts like a function"),
      };
      foreach (var c in cases) Common.bfremote_log_fmt(2, Tag, c.Item1);
      Common.bfremote_log(2, Tag, "plain text");
      Common.bfremote_log_fmt(2, Tag, null);
      Common.bfremote_log(2, null, null);
      var expected = cases.Select(c => c.Item2).Concat(new[] { "plain text", "" });
      Check.Equal(string.Join("|", expected), string.Join("|", Lines(Tag)), "lines");
    });
  }

  [Test]
  public static void PrivateTextIsRedactedUntilSwitchedOn() {
    WithLevel(0, () => {
      Common.set_log_enable_private(false);
      Common.bfremote_log_private(2, Tag, "secret one");
      Common.bfremote_log_private_fmt(2, Tag, "secret %s two");
      Common.bfremote_log_private_fmt(2, Tag, "secret 100%% three");
      UtilityNative.CSharp_BrackenfoldfSwigfcommon_set_log_enable_private___(2);
      Check.True(Common.get_log_enable_private(), "any non-zero flag is true");
      Common.bfremote_log_private(2, Tag, "open one");
      Common.bfremote_log_private_fmt(2, Tag, "open %s two");
      Common.bfremote_log_private_fmt(2, Tag, "open 100%% three");
      Common.set_log_enable_private(false);
      Common.bfremote_log_private(2, Tag, "secret again");
      Check.Equal("[redacted]|[redacted]|[redacted]|open one|open %s two|open 100% three|[redacted]",
                  string.Join("|", Lines("ALL__" + Tag)), "private lines");
      Check.Equal(0, Lines(Tag).Count, "nothing on the tag's own logger");
    });
  }

  [Test]
  public static void SettingsReadBack() {
    Check.Equal(1, Common.get_log_max_index(), "one older file");
    Check.Equal("<long_param_length=5>", Common.truncate_log_param("ab\u00e9c"), "bytes of a narrow text");
    Check.Equal("<long_param_length=0>", Common.truncate_log_param(null), "a null text");
    // The first log line of the process has fixed the file name and folder.
    Common.bfremote_log(2, Tag, "make sure the log is set up");
    string folder = Common.get_log_directory();
    string name = Common.get_log_name();
    Common.set_log_name("other.log");
    Check.Equal("other.log", Common.get_log_name(), "the name reads back");
    Common.set_log_name(name);
    Common.set_log_directory("/nowhere");
    Check.Equal(folder, Common.get_log_directory(), "set_log_directory changes nothing");
    Check.True(folder.EndsWith("/"), "the folder in use ends in '/': " + folder);
  }
}

public static class MacAddressTests {
  [Test]
  public static void MadeFromTextNumberOrNothing() {
    using (var empty = new CMacAddress()) {
      Check.True(empty.isEmpty(), "default: empty");
      Check.Equal("", empty.getStdStringAddress(), "empty text");
      Check.Equal(0ul, empty.getUllAddress(), "empty number");
    }
    using (var fromNull = new CMacAddress((string)null)) {
      Check.True(!fromNull.isEmpty(), "a null text gives the all-zero address");
      Check.Equal("00:00:00:00:00:00", fromNull.getStdStringAddress(), "all-zero text");
    }
    using (var fromNumber = new CMacAddress(0x0123456789ABul))
    using (var fromText = new CMacAddress("01:23:45:67:89:ab"))
    using (var copy = new CMacAddress(fromText)) {
      Check.Equal("01:23:45:67:89:AB", fromNumber.getStdStringAddress(), "from a number");
      Check.Equal(0x0123456789ABul, fromText.getUllAddress(), "from text");
      Check.Equal("01:23:45:67:89:AB", copy.getStdStringAddress(), "a copy");
    }
    ContainerCheck.NullArgument(() => new CMacAddress((CMacAddress)null), "brackenfold::CMacAddress const & type is null",
                                "copy of null");
    UtilityNative.CSharp_BrackenfoldfSwigfcommon_delete_CMacAddress___(IntPtr.Zero);
    UtilityNative.CSharp_BrackenfoldfSwigfcommon_delete_Identity___(IntPtr.Zero);
  }
}

public static class SystemQueryTests {
  const uint TokenQuery = 0x0008;

  [Test]
  public static void Win32CallsByTheirOwnNames() {
    const uint WaitObject0 = 0, WaitTimeout = 258, ErrorInvalidHandle = 6;
    IntPtr manualEvent = UtilityNative.CreateEventW(IntPtr.Zero, 1, 0, IntPtr.Zero);
    Check.True(manualEvent != IntPtr.Zero, "an event");
    try {
      Check.Equal(WaitTimeout, UtilityNative.WaitForSingleObject(manualEvent, 0), "not signalled yet");
      Check.Equal(1, UtilityNative.SetEvent(manualEvent), "set");
      Check.Equal(WaitObject0, UtilityNative.WaitForSingleObject(manualEvent, 0), "signalled");
    } finally {
      Check.Equal(1, UtilityNative.CloseHandle(manualEvent), "closed");
    }
    UtilityNative.SetLastError(0);
    Check.Equal(0, UtilityNative.CloseHandle(manualEvent), "closing it again");
    Check.Equal(ErrorInvalidHandle, UtilityNative.GetLastError(), "its error");
    UtilityNative.SetLastError(1234);
    Check.Equal(1234u, UtilityNative.GetLastError(), "the thread's last error as set");
  }

  static long LevelOfANewToken(Identity identity) {
    IntPtr token;
    Check.True(UtilityNative.OpenProcessToken(UtilityNative.GetCurrentProcess(), TokenQuery, out token) != 0, "token");
    try {
      return identity.getTokenIntegrityLevel(token);
    } finally {
      UtilityNative.CloseHandle(token);
    }
  }

  [Test]
  public static void TokenIntegrityLevel() {
    using (var identity = new Identity()) {
      try {
        Check.Equal(0x2000L, LevelOfANewToken(identity), "medium");
        UtilityNative.bfsim_security_set_integrity_level(0x3000);
        Check.Equal(0x3000L, LevelOfANewToken(identity), "high");
        UtilityNative.bfsim_security_set_integrity_level(0xFFFFFFFF);
        Check.Equal(0xFFFFFFFFL, LevelOfANewToken(identity), "the 64-bit result keeps every bit of the identifier");
        UtilityNative.bfsim_security_set_integrity_label_empty(1);
        Check.Equal(-1L, LevelOfANewToken(identity), "a label without a sub-authority");
        Check.Equal(-1L, identity.getTokenIntegrityLevel(IntPtr.Zero), "no token");
      } finally {
        UtilityNative.bfsim_security_set_integrity_label_empty(0);
        UtilityNative.bfsim_security_set_integrity_level(0x2000);
      }
    }
  }

  [Test]
  public static void FocusAssistProfile() {
    try {
      UtilityNative.bfsim_ntdll_set_focus_assist_profile(2);
      Check.Equal(2, Common.getFocusAssistProfile(), "alarms only");
      UtilityNative.bfsim_ntdll_set_focus_assist_profile(7);
      Check.Equal(-2, Common.getFocusAssistProfile(), "a value it does not know");
      UtilityNative.bfsim_ntdll_set_wnf_query_status(unchecked((int)0xC0000022));
      Check.Equal(0, Common.getFocusAssistProfile(), "a failing query");
      UtilityNative.bfsim_ntdll_set_wnf_query_available(0);
      Check.Equal(-1, Common.getFocusAssistProfile(), "no query");
    } finally {
      UtilityNative.bfsim_ntdll_set_wnf_query_available(1);
      UtilityNative.bfsim_ntdll_set_wnf_query_status(0);
      UtilityNative.bfsim_ntdll_set_focus_assist_profile(0);
    }
  }
}

}
