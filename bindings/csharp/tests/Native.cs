// Direct entry points of the libraries, for the cases the generated classes cannot
// express: registering throwers and makers by hand, null handles, raw results.
using System;
using System.Runtime.InteropServices;
using System.Linq;
using System.Reflection;
using System.Text;

namespace BindingTests {

public delegate void Thrower(string message);
public delegate void ArgumentThrower(string message, string paramName);
public delegate IntPtr Maker(IntPtr text);

public static class Native {
  const string Probe = "BrackenfoldProbe";

  [DllImport(Probe)] public static extern void SWIGRegisterExceptionCallbacks_ProbeA(
      Thrower a, Thrower b, Thrower c, Thrower d, Thrower e, Thrower f, Thrower g, Thrower h, Thrower i, Thrower j, Thrower k);
  [DllImport(Probe)] public static extern void SWIGRegisterExceptionArgumentCallbacks_ProbeA(
      ArgumentThrower argument, ArgumentThrower argumentNull, ArgumentThrower argumentOutOfRange);
  [DllImport(Probe)] public static extern void SWIGRegisterStringCallback_ProbeA(Maker maker);
  [DllImport(Probe)] public static extern void SWIGRegisterWStringCallback_ProbeA(Maker maker);

  [DllImport(Probe)] public static extern void SWIGRegisterExceptionCallbacks_ProbeB(
      Thrower a, Thrower b, Thrower c, Thrower d, Thrower e, Thrower f, Thrower g, Thrower h, Thrower i, Thrower j, Thrower k);
  [DllImport(Probe)] public static extern void SWIGRegisterExceptionArgumentCallbacks_ProbeB(
      ArgumentThrower argument, ArgumentThrower argumentNull, ArgumentThrower argumentOutOfRange);
  [DllImport(Probe)] public static extern void SWIGRegisterStringCallback_ProbeB(Maker maker);
  [DllImport(Probe)] public static extern void SWIGRegisterWStringCallback_ProbeB(Maker maker);

  [DllImport(Probe)] public static extern IntPtr CSharp_BrackenfoldfSwigfprobe_a_Probe_echo___(string text);
  [DllImport(Probe)] public static extern int CSharp_BrackenfoldfSwigfprobe_a_Probe_fail___(int failure);
  [DllImport(Probe)] public static extern int CSharp_BrackenfoldfSwigfprobe_b_Other_take___(IntPtr value);
  [DllImport(Probe)] public static extern IntPtr CSharp_BrackenfoldfSwigfprobe_b_Other_greet___();

  [DllImport("bfplatform")] static extern UIntPtr bfsim_debug_read(byte[] buffer, UIntPtr size);
  [DllImport("bfplatform")] public static extern void bfsim_debug_clear();

  // What the module wrote to the debugger since the last clear.
  public static string DebugOutput() {
    int size = (int)bfsim_debug_read(null, UIntPtr.Zero).ToUInt32() + 1;
    byte[] buffer = new byte[size];
    bfsim_debug_read(buffer, (UIntPtr)size);
    return Encoding.UTF8.GetString(buffer, 0, size - 1);
  }

  // Registers nothing: every thrower and maker of the probe module is null.
  public static void UnregisterProbeA() {
    SWIGRegisterExceptionCallbacks_ProbeA(null, null, null, null, null, null, null, null, null, null, null);
    SWIGRegisterExceptionArgumentCallbacks_ProbeA(null, null, null);
    SWIGRegisterStringCallback_ProbeA(null);
    SWIGRegisterWStringCallback_ProbeA(null);
  }

  public static void UnregisterProbeB() {
    SWIGRegisterExceptionCallbacks_ProbeB(null, null, null, null, null, null, null, null, null, null, null);
    SWIGRegisterExceptionArgumentCallbacks_ProbeB(null, null, null);
    SWIGRegisterStringCallback_ProbeB(null);
    SWIGRegisterWStringCallback_ProbeB(null);
  }

  // Gives a module back the registration its generated classes made.
  public static void RestoreRegistration(Type anyClassOfModule) {
    string ns = anyClassOfModule.Namespace;
    Type pinvoke = anyClassOfModule.Assembly.GetTypes()
        .Single(t => t.Namespace == ns && t.Name.EndsWith("PINVOKE"));
    pinvoke.GetMethod("SWIGRegisterAll", BindingFlags.NonPublic | BindingFlags.Static).Invoke(null, null);
  }

  // Takes a string handle that a wrapper returned (made by the generated makers).
  public static string TakeString(IntPtr handle) {
    if (handle == IntPtr.Zero) return null;
    GCHandle h = GCHandle.FromIntPtr(handle);
    string text = (string)h.Target;
    h.Free();
    return text;
  }
}

}
