// What needs a process of its own, run in a native child host (bf_host_child):
// the log file options, which act before the first log line of a process, and a
// crash, which Mono would take for its own. And the crash handler installed in
// this Mono process.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using Brackenfold.Swig.common;

namespace BindingTests {

static class Child {
  public class Result {
    public int ExitCode;
    public string Output;
  }

  public static Result Run(params string[] args) {
    string program = Environment.GetEnvironmentVariable("BF_HOST_CHILD");
    Check.True(!string.IsNullOrEmpty(program), "BF_HOST_CHILD names the native host");
    var start = new ProcessStartInfo(program, string.Join(" ", args.Select(a => "\"" + a + "\""))) {
      UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
    };
    using (Process p = Process.Start(start)) {
      var errors = p.StandardError.ReadToEndAsync();
      string output = p.StandardOutput.ReadToEnd();
      if (!p.WaitForExit(60000)) {
        p.Kill();
        throw new AssertionFailed("the child did not end: " + output);
      }
      return new Result { ExitCode = p.ExitCode, Output = output + errors.Result };
    }
  }

  public static string NewFolder() {
    string folder = Path.Combine(Path.GetTempPath(), "bf-cs-" + Guid.NewGuid().ToString("N"));
    Directory.CreateDirectory(folder);
    return folder;
  }

  public static string[] Files(string folder) {
    return Directory.Exists(folder) ? Directory.GetFiles(folder).Select(Path.GetFileName).OrderBy(n => n).ToArray()
                                    : new string[0];
  }

  [DllImport("libc")] static extern long readlink(string path, byte[] buffer, ulong size);

  // The name of this process's executable without its extension, as the crash
  // handler names its record file.
  public static string ExecutableStem() {
    var buffer = new byte[4096];
    long n = readlink("/proc/self/exe", buffer, (ulong)buffer.Length);
    return Path.GetFileNameWithoutExtension(Encoding.UTF8.GetString(buffer, 0, (int)n));
  }

  [DllImport("bfplatform")] public static extern void bfsim_set_temp_path(string utf8);
}

public static class LogFileTests {
  [Test]
  public static void FolderAndNameActAtTheFirstLine() {
    string folder = Child.NewFolder(), other = Child.NewFolder();
    try {
      Child.Result r = Child.Run("logfile", folder, other);
      Check.Equal(0, r.ExitCode, "child: " + r.Output);
      Check.Equal(folder + "/", r.Output.Trim(), "the folder in use ends in '/'");
      Check.Equal("host.log", string.Join(",", Child.Files(folder)), "the host's name in the host's folder");
      string log = File.ReadAllText(Path.Combine(folder, "host.log"));
      Check.True(log.Contains("]: first line\r\n") && log.Contains("]: second line\r\n"), "both lines: " + log);
      Check.Equal(0, Child.Files(other).Length, "set_log_directory and settings after the first line change nothing");
    } finally {
      Directory.Delete(folder, true);
      Directory.Delete(other, true);
    }
  }

  [Test]
  public static void PrefixAndSuffixFrameTheGeneratedName() {
    string folder = Child.NewFolder();
    try {
      Child.Result r = Child.Run("named", folder);
      Check.Equal(0, r.ExitCode, "child: " + r.Output);
      Check.Equal("pre.bfremote.libBrackenfold.suf.log", string.Join(",", Child.Files(folder)), "file name");
    } finally {
      Directory.Delete(folder, true);
    }
  }

  [Test]
  public static void DisabledFileLogWritesNoFile() {
    string folder = Child.NewFolder();
    try {
      Child.Result r = Child.Run("nofile", folder);
      Check.Equal(0, r.ExitCode, "child: " + r.Output);
      Check.Equal(0, Child.Files(folder).Length, "a flag of 2 switches the file off as 1 does");
    } finally {
      Directory.Delete(folder, true);
    }
  }
}

public static class CrashTests {
  [DllImport("Brackenfold")] static extern void CSharp_BrackenfoldfSwigfcommon_delete_CExceptionHandler___(IntPtr handler);

  [Test]
  public static void ACrashInAChildLeavesARecordThatIsReadBack() {
    string childTemp = Child.NewFolder(), ownTemp = Child.NewFolder();
    try {
      Child.Result r = Child.Run("crash", childTemp);
      Check.True(r.ExitCode != 0 && r.ExitCode != 4 && r.ExitCode != 5, "the child ended by its crash: " + r.ExitCode + " " + r.Output);
      string record = Path.Combine(childTemp, "bf_host_child.dmpini");
      Check.True(File.Exists(record), "a record in the child's temporary folder: " + string.Join(",", Child.Files(childTemp)));

      // Read back as the next run of that program would: this process's handler
      // reads the record file named after its own executable.
      File.Copy(record, Path.Combine(ownTemp, Child.ExecutableStem() + ".dmpini"));
      Child.bfsim_set_temp_path(ownTemp);
      using (var handler = new CExceptionHandler()) {
        string[] lines = handler.GetLatestCrashes().ToArray();
        Check.True(lines.Any(l => l.Equals("ExceptionCode=0xc0000005", StringComparison.OrdinalIgnoreCase)),
                   "an access violation: " + string.Join("|", lines));
        Check.True(lines.Any(l => l.Contains("CExceptionHandler::Crash")), "the crash in the stack: " + string.Join("|", lines));
        Check.Equal("", lines.Last(), "a record ends in an empty line");
        using (WStringVector again = handler.GetLatestCrashes()) Check.Equal(0, again.Count, "each record once");
      }
    } finally {
      Child.bfsim_set_temp_path(null);
      Directory.Delete(childTemp, true);
      Directory.Delete(ownTemp, true);
    }
  }

  class Holder {
    public int Value;
  }

  static int ReadThrough(Holder h) { return h.Value; }

  [Test]
  public static void InstalledHandlerLeavesManagedNullReferencesToMono() {
    string temp = Child.NewFolder();
    Child.bfsim_set_temp_path(temp);
    try {
      using (var handler = new CExceptionHandler(false, true)) {
        Check.True(handler.SetHandler(), "installed");
        for (int i = 0; i < 3; ++i)
          Check.Throws<NullReferenceException>(() => ReadThrough(null), "a null reference in managed code");
        Check.Throws<NullReferenceException>(() => ((object)null).GetHashCode(), "a call on null");
        using (WStringVector records = handler.GetLatestCrashes()) Check.Equal(0, records.Count, "no crash record");
        handler.UnsetHandler();
      }
      Check.True(!Child.Files(temp).Any(f => f.EndsWith(".dmpini") && File.ReadAllText(Path.Combine(temp, f)).Contains("ExceptionCode")),
                 "nothing recorded: " + string.Join(",", Child.Files(temp)));
      using (var handler = new CExceptionHandler(true)) {
        WStringVector first = handler.GetLatestCrashes();
        WStringVector second = handler.GetLatestCrashes();
        Check.True(ContainerNative.Handle(first) != ContainerNative.Handle(second), "a new vector on every call");
        first.Dispose();
        Check.Equal(0, second.Count, "the other vector is unaffected");
        second.Dispose();
        Check.True(CExceptionHandler.GetVersion() != null, "a version text");
      }
      CSharp_BrackenfoldfSwigfcommon_delete_CExceptionHandler___(IntPtr.Zero);
    } finally {
      Child.bfsim_set_temp_path(null);
      Directory.Delete(temp, true);
    }
  }
}

}
