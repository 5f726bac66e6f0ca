// The input module's front of the road: the contexts' values and operations under
// their three class names, the window context over simulated windows (signals on the
// window's thread, the pre-key veto, its own operations behind a host override, the
// window procedure given back), the composite, the element, provider and window-state
// directors, and the MouseEvent and PointerEvent kinds.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using Brackenfold.Swig.avstack_base;
using Brackenfold.Swig.common;
using Brackenfold.Swig.input;
using Brackenfold.Swig.probe_media;

namespace BindingTests {

// The simulated windows (platform/window_control.h) and the Win32 calls read back.
public static class Windows {
  const string P = "bfplatform";
  public const uint WM_POINTERDOWN = 0x0246;
  public const uint PT_TOUCH = 2;
  public const int GWLP_WNDPROC = -4;

  public delegate void Work(IntPtr arg);

  [DllImport(P)] public static extern IntPtr bfsim_window_create(string className, string title, int x, int y, int width, int height);
  [DllImport(P)] public static extern int bfsim_window_destroy(IntPtr window);
  [DllImport(P)] public static extern int bfsim_window_pump();
  [DllImport(P)] public static extern uint bfsim_window_thread_start();
  [DllImport(P)] public static extern int bfsim_window_thread_run(uint threadId, Work fn, IntPtr arg);
  [DllImport(P)] public static extern int bfsim_window_thread_stop(uint threadId);
  [DllImport(P)] public static extern int bfsim_window_key(IntPtr window, uint vk, uint scanCode, int flags, int repeat);
  [DllImport(P)] public static extern int bfsim_window_mouse_button(IntPtr window, int button, int down, int x, int y);
  [DllImport(P)] public static extern int bfsim_window_pointer(IntPtr window, uint message, uint pointerId, uint pointerType,
                                                               int primary, int screenX, int screenY);
  [DllImport(P)] public static extern int bfsim_window_clip(out int left, out int top, out int right, out int bottom);
  [DllImport(P)] public static extern IntPtr GetWindowLongPtrW(IntPtr window, int index);

  public static IntPtr Create() { return bfsim_window_create("Host", "host", 500, 300, 200, 100); }

  public static bool Clipped() {
    int l, t, r, b;
    return bfsim_window_clip(out l, out t, out r, out b) != 0;
  }

  // Runs the action on the simulated UI thread and returns when it has run.
  public static void On(uint thread, Action action) {
    Exception failure = null;
    Work work = arg => { try { action(); } catch (Exception e) { failure = e; } };
    Check.Equal(1, bfsim_window_thread_run(thread, work, IntPtr.Zero), "the UI thread ran it");
    GC.KeepAlive(work);
    if (failure != null) throw failure;
  }
}

// Lines that several threads add; a reader waits for them without sleeping.
public class SharedLog {
  readonly List<string> lines = new List<string>();
  public void Add(params object[] parts) {
    lock (lines) {
      lines.Add(string.Join("|", parts.Select(p => p == null ? "null" : p.ToString())));
      Monitor.PulseAll(lines);
    }
  }
  public string[] Lines { get { lock (lines) return lines.ToArray(); } }
  // Waits until count lines are there (10 s at most) and returns them all.
  public string[] WaitFor(int count) {
    DateTime end = DateTime.UtcNow.AddSeconds(10);
    lock (lines) {
      while (lines.Count < count) {
        TimeSpan left = end - DateTime.UtcNow;
        if (left <= TimeSpan.Zero) throw new AssertionFailed("waited for " + count + " lines, got: " + string.Join(",", lines));
        Monitor.Wait(lines, left);
      }
      return lines.ToArray();
    }
  }
}

// Host slots of the signals a context emits; each line names the thread it ran on.
public class KeySlot : TwoUintsIntCallbackImpl {
  public readonly Pins P = new Pins();
  public SharedLog L;
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(uint vk, uint scan, int repeat) { L.Add("key", vk, scan, repeat, MediaProducer.currentThreadId()); }
}
public class PreKeySlot : TwoUIntOneIntReturnBoolCallbackImpl {
  public readonly Pins P = new Pins();
  public uint Veto;
  public SharedLog L;
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override bool call(uint vk, uint scan, int repeat) { L.Add("pre", vk); return vk == Veto; }
}
public class MouseSlot : MouseEventImpl {
  public readonly Pins P = new Pins();
  public SharedLog L;
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(IInputContext.eMouseButton button, int x, int y) { L.Add("mouse", button, x, y, MediaProducer.currentThreadId()); }
}
public class PointerSlot : PointerEventImpl {
  public readonly Pins P = new Pins();
  public SharedLog L = new SharedLog();
  public override void pin() { P.Pin(this); } public override bool unpin() { return P.Unpin(); }
  public override void call(IInputContext.ePointerType type, uint id, int x, int y, bool flag) {
    L.Add("pointer", (int)type, id, x, y, flag ? 1 : 0);
  }
}

// A host context that records the operations native code calls and fills what it is given.
public class RecordingContext : IInputContext {
  public readonly Log L = new Log();
  public override void unlockSystemMouse(int x, int y) { L.Add("unlock", x, y); }
  public override int getSystemMouseSpeed() { return 7; }
  public override bool screenToInputSurface(Point p) { L.Add("toSurface"); return true; }
  public override bool inputSurfaceToScreen(Point p) { L.Add("toScreen"); return true; }
  public override bool getInputSurfaceRectWithinScreen(Rect r) {
    L.Add("rect");
    r.left = 1; r.top = 2; r.right = 3; r.bottom = 4;
    return true;
  }
}

public class RecordingWindowContext : WindowsHwndInputContext {
  public readonly Log L = new Log();
  public RecordingWindowContext(IntPtr window) : base(false, window) {}
  public override void unlockSystemMouse(int x, int y) { L.Add("unlock", x, y); }
  public override bool screenToInputSurface(Point p) { L.Add("toSurface"); return true; }
  public override bool inputSurfaceToScreen(Point p) { L.Add("toScreen"); return true; }
  public override bool getInputSurfaceRectWithinScreen(Rect r) {
    L.Add("rect");
    r.left = 1; r.top = 2; r.right = 3; r.bottom = 4;
    return true;
  }
}

// Overrides only the overload without arguments, which native code never calls.
public class UnlockWithoutArguments : IInputContext {
  public int Calls;
  public override void unlockSystemMouse() { ++Calls; }
}
public class WindowUnlockWithoutArguments : WindowsHwndInputContext {
  public int Calls;
  public WindowUnlockWithoutArguments(IntPtr window) : base(false, window) {}
  public override void unlockSystemMouse() { ++Calls; }
}

public class KeepsProviderCompletions : IRemoteMouseInfoProvider {
  public readonly List<ErrorCodeCallback> Started = new List<ErrorCodeCallback>();
  public override void start(ErrorCodeCallback completion) { Started.Add(completion); }
  public override void stop(ErrorCodeCallback completion) { completion.call(new error_code()); completion.Dispose(); }
}

public class CountingTarget : IInputTarget {
  public int Frames;
  public override void onFrame(IMediaBuffer frame) { Interlocked.Increment(ref Frames); if (frame != null) frame.Dispose(); }
}

// Entry points called with raw values the proxies cannot pass.
static class InputRaw {
  const string M = "Brackenfold";
  const string P = "CSharp_BrackenfoldfSwigfinput_";
  public delegate int IntAnswer();

  [DllImport(M, EntryPoint = P + "new_IWindowState___")] public static extern IntPtr NewWindowState();
  [DllImport(M, EntryPoint = P + "delete_IWindowState___")] public static extern void DeleteWindowState(IntPtr state);
  [DllImport(M, EntryPoint = P + "IWindowState_director_connect___")]
  public static extern void ConnectWindowState(IntPtr state, IntAnswer hovered, IntAnswer focused);
  [DllImport(M, EntryPoint = P + "IWindowState_getHovered___")] public static extern uint GetHovered(IntPtr state);
  [DllImport(M, EntryPoint = P + "IWindowState_getFocued___")] public static extern uint GetFocued(IntPtr state);
  [DllImport(M, EntryPoint = P + "PointerEvent_call___")]
  public static extern void PointerEventCall(IntPtr fn, int type, uint id, int x, int y, uint flag);
}

public static class InputContextTests {
  static HandleRef H(object proxy) { return RawExports.H(proxy); }

  // The IInputContext handle of a derived context (the upcast its proxy holds).
  static HandleRef ContextHandle(IInputContext proxy) {
    FieldInfo field = typeof(IInputContext).GetField("swigCPtr", BindingFlags.NonPublic | BindingFlags.Instance);
    return (HandleRef)field.GetValue(proxy);
  }

  // Calls an input export by its intermediary name; returns its result and what it reported.
  static object Call(string name, out Exception reported, params object[] args) {
    Type pinvoke = typeof(InputFormat).Assembly.GetTypes().Single(t => t.Namespace == typeof(InputFormat).Namespace && t.Name.EndsWith("PINVOKE"));
    object result = pinvoke.GetMethod(name, BindingFlags.Public | BindingFlags.Static).Invoke(null, args);
    Type pending = pinvoke.GetNestedType("SWIGPendingException", BindingFlags.Public | BindingFlags.NonPublic);
    reported = (Exception)pending.GetMethod("Retrieve").Invoke(null, null);
    return result;
  }

  static string Pure(string qualified) { return "Attempt to invoke pure virtual method " + qualified; }

  [Test]
  public static void PointsRectanglesAndTheDefaultSpeed() {
    Check.Equal(10, IInputContext.DEFAULT_MOUSE_SPEED, "default mouse speed");
    using (var p = new IInputContext.Point())
    using (var r = new IInputContext.Rect())
    using (var q = new IInputContext.Point(-3, 4))
    using (var s = new IInputContext.Rect(1, 2, 3, 4)) {
      Check.Equal("0 0", p.x + " " + p.y, "empty point");
      Check.Equal("0 0 0 0", r.left + " " + r.top + " " + r.right + " " + r.bottom, "empty rectangle");
      Check.Equal("-3 4", q.x + " " + q.y, "point");
      Check.Equal("1 2 3 4", s.left + " " + s.top + " " + s.right + " " + s.bottom, "rectangle");
    }
    // Setters of a null address do nothing; deletes ignore null.
    foreach (string setter in new[] { "IInputContext_Point_x_set", "IInputContext_Point_y_set", "IInputContext_Rect_left_set",
                                      "IInputContext_Rect_top_set", "IInputContext_Rect_right_set", "IInputContext_Rect_bottom_set" })
      RawExports.Input(setter, RawExports.Null, 5);
    RawExports.Input("delete_IInputContext_Point", RawExports.Null);
    RawExports.Input("delete_IInputContext_Rect", RawExports.Null);
  }

  // The three class names of the operations, each with a context whose unlock and
  // conversions record what reached them.
  static void WithThreeContexts(Action<string, HandleRef, Log> check) {
    IntPtr window = Windows.Create();
    var plain = new RecordingContext();
    var windowContext = new RecordingWindowContext(window);
    var main = new RecordingContext();
    var composite = new InputContextComposite();
    composite.setMainInputContext(main);
    try {
      check("IInputContext_", H(plain), plain.L);
      check("WindowsHwndInputContext_", H(windowContext), windowContext.L);
      check("InputContextComposite_", H(composite), main.L);
    } finally {
      composite.Dispose();
      main.Dispose();
      windowContext.Dispose();
      plain.Dispose();
      Windows.bfsim_window_destroy(window);
    }
  }

  [Test]
  public static void ShortUnlockOverloadsReachTheContextWithMinusOne() {
    WithThreeContexts((prefix, handle, log) => {
      RawExports.Input(prefix + "unlockSystemMouse__SWIG_2", handle);
      RawExports.Input(prefix + "unlockSystemMouse__SWIG_1", handle, 5);
      RawExports.Input(prefix + "unlockSystemMouse__SWIG_0", handle, 3, 4);
      Check.Equal("unlock|-1|-1,unlock|5|-1,unlock|3|4", string.Join(",", log.Lines), prefix);
    });
  }

  [Test]
  public static void NullPointOrRectangleIsRefusedWithoutACall() {
    const string point = "brackenfold::IInputContext::Point & type is null";
    const string rect = "brackenfold::IInputContext::Rect & type is null";
    var cases = new[] {
      new[] { "screenToInputSurface", point }, new[] { "inputSurfaceToScreen", point },
      new[] { "getInputSurfaceRectWithinScreen", rect },
    };
    WithThreeContexts((prefix, handle, log) => {
      var names = cases.Select(c => new[] { prefix + c[0], c[1] }).ToList();
      if (prefix == "WindowsHwndInputContext_")
        names.AddRange(cases.Select(c => new[] { prefix + c[0] + "SwigExplicitWindowsHwndInputContext", c[1] }));
      foreach (string[] c in names) {
        Exception reported;
        object result = Call(c[0], out reported, handle, RawExports.Null);
        Check.Equal(false, (bool)result, c[0] + " result");
        Check.True(reported is ArgumentNullException, c[0] + " reports a null argument: " + reported);
        Check.Equal(c[1], reported.Message.Split('\n')[0].Trim(), c[0] + " message");
        Check.Equal(null, ((ArgumentNullException)reported).ParamName, c[0] + " no parameter name");
      }
      Check.Equal(0, log.Lines.Count, prefix + " nothing called");

      using (var r = new IInputContext.Rect()) {
        Exception reported;
        Check.Equal(true, (bool)Call(prefix + "getInputSurfaceRectWithinScreen", out reported, handle, H(r)), prefix + " rect result");
        Check.Equal(null, reported, prefix + " nothing reported");
        Check.Equal("1 2 3 4", r.left + " " + r.top + " " + r.right + " " + r.bottom, prefix + " filled in place");
      }
    });
  }

  [Test]
  public static void PureOperationsWithoutADelegateRaise() {
    using (var context = new IInputContext()) {
      var e = Check.Throws<ApplicationException>(() => context.mapVK(1), "mapVK");
      Check.Equal(Pure("brackenfold::IInputContext::mapVK"), e.Message, "mapVK message");
    }
    using (var state = new IWindowState()) {
      var e = Check.Throws<ApplicationException>(() => state.getHovered(), "getHovered");
      Check.Equal(Pure("brackenfold::IWindowState::getHovered"), e.Message, "getHovered message");
    }
    using (var provider = new IRemoteMouseInfoProvider()) {
      var e = Check.Throws<ApplicationException>(() => provider.start(null), "start");
      Check.Equal(Pure("brackenfold::IRemoteMouseInfoProvider::start"), e.Message, "start message");
    }
    // Only the full overload's delegate is ever called: without it the interface raises.
    using (var context = new UnlockWithoutArguments()) {
      var e = Check.Throws<ApplicationException>(() => RawExports.Input("IInputContext_unlockSystemMouse__SWIG_2", H(context)), "unlock");
      Check.Equal(Pure("brackenfold::IInputContext::unlockSystemMouse"), e.Message, "unlock message");
      Check.Equal(0, context.Calls, "the no-argument override is never called");
    }
  }

  [Test]
  public static void ElementDirectorsWithoutDelegatesAreTheDefaultElement() {
    using (var source = new IInputSource()) {
      Check.Equal("", source.getName(), "name");
      Common.set_log_level(1);
      Native.bfsim_debug_clear();
      try {
        source.start();
      } finally {
        Common.set_log_level(6);
      }
      string[] lines = Native.DebugOutput().Split('\n').Where(l => l.Contains("brackenfold::IMediaElement::start")).ToArray();
      Check.Equal(2, lines.Length, "two trace lines: " + string.Join(" / ", lines));
      Check.True(lines[0].Contains("Entering function") && lines[1].Contains("Leaving function"), "entry, then exit");
    }
  }

  [Test]
  public static void WindowStateDelegatesAnswerAnyNonZeroAsTrue() {
    IntPtr state = InputRaw.NewWindowState();
    InputRaw.IntAnswer two = () => 2, zero = () => 0;
    InputRaw.ConnectWindowState(state, two, zero);
    Check.Equal(1u, InputRaw.GetHovered(state), "2 answers true, as 1");
    Check.Equal(0u, InputRaw.GetFocued(state), "0 answers false");
    InputRaw.ConnectWindowState(IntPtr.Zero, two, two);  // a null address is left alone
    InputRaw.DeleteWindowState(state);
    InputRaw.DeleteWindowState(IntPtr.Zero);
    GC.KeepAlive(two);
    GC.KeepAlive(zero);
  }

  [Test]
  public static void DirectorConnectLeavesNativeObjectsAndReplacesEveryDelegate() {
    // A composite is native: connecting delegates to its context handle changes nothing.
    using (var composite = new InputContextComposite()) {
      var args = new object[14];
      args[0] = ContextHandle(composite);
      args[8] = (IInputContext.SwigDelegateIInputContext_7)(() => 99);
      RawExports.Input("IInputContext_director_connect", args);
      Check.Equal(IInputContext.DEFAULT_MOUSE_SPEED, composite.getSystemMouseSpeed(), "the composite's own answer");
      Check.Equal(IInputContext.DEFAULT_MOUSE_SPEED, (int)RawExports.Input("IInputContext_getSystemMouseSpeed", ContextHandle(composite)), "through the interface");
    }
    // A second connection with nulls clears the host's overrides.
    using (var context = new RecordingContext()) {
      Check.Equal(7, (int)RawExports.Input("IInputContext_getSystemMouseSpeed", H(context)), "override");
      var args = new object[14];
      args[0] = H(context);
      RawExports.Input("IInputContext_director_connect", args);
      var e = Check.Throws<ApplicationException>(() => RawExports.Input("IInputContext_getSystemMouseSpeed", H(context)), "cleared");
      Check.Equal(Pure("brackenfold::IInputContext::getSystemMouseSpeed"), e.Message, "message");
    }
  }

  [Test]
  public static void WindowContextSignalsOnTheWindowsThreadAndGivesTheProcedureBack() {
    uint thread = Windows.bfsim_window_thread_start();
    IntPtr window = IntPtr.Zero, hostProcedure = IntPtr.Zero;
    WindowsHwndInputContext context = null;
    Windows.On(thread, () => {
      window = Windows.Create();
      hostProcedure = Windows.GetWindowLongPtrW(window, Windows.GWLP_WNDPROC);
      context = new WindowsHwndInputContext(false, window);
    });
    try {
      Check.True(Windows.GetWindowLongPtrW(window, Windows.GWLP_WNDPROC) != hostProcedure, "the context's procedure is in");
      var log = new SharedLog();
      var keys = new KeySlot { L = log };
      var veto = new PreKeySlot { L = log, Veto = 'B' };
      var mouse = new MouseSlot { L = log };
      var pointer = new PointerSlot { L = log };
      var keyFn = new TwoUintsIntCallback(keys);
      var vetoFn = new TwoUIntOneIntReturnBoolCallback(veto);
      var mouseFn = new MouseEvent(mouse);
      var pointerFn = new PointerEvent(pointer);
      // The IInputContext getters of the upcast handle give the window context's signals.
      context.onKeyDown.connect(keyFn).Dispose();
      context.onPreKeyDown.connect(vetoFn).Dispose();
      context.onMouseClickDown.connect(mouseFn).Dispose();
      context.onPointerDown.connect(pointerFn).Dispose();
      foreach (IDisposable f in new IDisposable[] { keyFn, vetoFn, mouseFn, pointerFn }) f.Dispose();

      Windows.bfsim_window_key(window, 'B', 0x30, 0, 1);
      Windows.bfsim_window_mouse_button(window, 0, 1, 3, 4);
      Windows.bfsim_window_pointer(window, Windows.WM_POINTERDOWN, 6, Windows.PT_TOUCH, 1, 600, 310);
      Windows.bfsim_window_key(window, 'A', 0x1E, 0, 1);
      string t = "|" + thread;
      Check.Equal(string.Join(",", "pre|66", "mouse|LEFT_BUTTON|3|4" + t, "pointer|1|6|600|310|1", "pre|65", "key|65|30|1" + t),
                  string.Join(",", log.WaitFor(5)), "in order, on the window's thread; B taken outside");

      // The host's thread releases the last handle: the window gets its procedure back
      // and the slots go with the signals.
      context.Dispose();
      Check.Equal(hostProcedure, Windows.GetWindowLongPtrW(window, Windows.GWLP_WNDPROC), "procedure restored");
      Check.Equal("1 1 1 1", keys.P.Unpinned + " " + veto.P.Unpinned + " " + mouse.P.Unpinned + " " + pointer.P.Unpinned,
                  "each slot released once");
      context = null;
    } finally {
      if (context != null) context.Dispose();
      Windows.bfsim_window_thread_stop(thread);
    }
  }

  [Test]
  public static void WindowContextRunsItsOwnUnlockBehindAShortOverloadOverride() {
    IntPtr window = Windows.Create();
    using (var context = new WindowUnlockWithoutArguments(window)) {
      RawExports.Input("WindowsHwndInputContext_lockSystemMouse", H(context));
      Check.True(Windows.Clipped(), "locked: the cursor is clipped");
      RawExports.Input("WindowsHwndInputContext_unlockSystemMouse__SWIG_2", H(context));
      Check.True(!Windows.Clipped(), "its own unlock released the clip");
      Check.Equal(0, context.Calls, "the no-argument override is never called");
    }
    Windows.bfsim_window_destroy(window);
  }

  [Test]
  public static void CompositeForwardsTheMainAndTheEmptyIdsContexts() {
    IntPtr window = Windows.Create();
    var log = new SharedLog();
    var keys = new KeySlot { L = log };
    using (var composite = new InputContextComposite())
    using (var main = new WindowsHwndInputContext(false, window))
    using (var secondary = new RecordingContext()) {
      using (var fn = new TwoUintsIntCallback(keys)) composite.onKeyDown.connect(fn).Dispose();
      composite.setMainInputContext(main);
      Windows.bfsim_window_key(window, 'A', 0x1E, 0, 1);
      Windows.bfsim_window_pump();
      Check.Equal(1, log.Lines.Length, "the main context's key came out of the composite");

      // A null id is the empty id, for adding and for removing.
      foreach (var ids in new[] { new[] { null, "" }, new[] { "", null } }) {
        composite.addSecondaryContext(ids[0], secondary);
        secondary.onKeyDown.call(1, 2, 3);
        composite.removeSecondaryContext(ids[1]);
        secondary.onKeyDown.call(4, 5, 6);
      }
      Check.Equal("key|1|2|3,key|1|2|3", string.Join(",", log.Lines.Skip(1).Select(l => l.Substring(0, l.LastIndexOf('|')))),
                  "forwarded while added under the empty id, not after its removal");
      composite.addSecondaryContext("other", secondary);
      Check.Equal(10, composite.getSystemMouseSpeed(), "the main context answers, not the secondary (7)");
    }
    Windows.bfsim_window_destroy(window);
  }

  [Test]
  public static void ProviderCompletionsAreNeverEmpty() {
    using (var provider = new KeepsProviderCompletions()) {
      RawExports.Input("IRemoteMouseInfoProvider_start", H(provider), RawExports.Null);
      Check.Equal(1, provider.Started.Count, "start reached the host");
      provider.Started[0].call(new error_code());  // does nothing, raises nothing
      provider.Started[0].Dispose();
      RawExports.Input("IRemoteMouseInfoProvider_stop", H(provider), RawExports.Null);
      Check.True(provider.onCursorMove.empty() && provider.onLogicalDimensionsChanged.empty(), "the provider's signals");
    }
  }

  [Test]
  public static void KindsPinOnceAndASlotKeepsThePin() {
    var host = new PointerSlot();
    var fn = new PointerEvent(host);
    Check.Equal(1, host.P.Pinned, "pinned once");
    InputRaw.PointerEventCall(Exports.Ptr(fn), 1, 0xFFFFFFFF, -5, 7, 2);
    Check.Equal("pointer|1|4294967295|-5|7|1", host.L.Lines.Single(), "arguments unchanged, the flag 2 as true");

    using (var context = new RecordingContext()) {
      context.onPointerUpdate.connect(fn).Dispose();
      fn.Dispose();
      Check.Equal(0, host.P.Unpinned, "the slot keeps it pinned");
      context.onPointerUpdate.call(IInputContext.ePointerType.POINTER_PEN, 3, 1, 2, false);
      Check.Equal("pointer|0|3|1|2|0", host.L.Lines.Last(), "the slot calls the host");
      context.onPointerUpdate.disconnect_all_slots();
      Check.Equal(1, host.P.Unpinned, "unpinned once, when the slot went");
    }
  }

  [Test]
  public static void KindsRefuseANullFunctionObjectAndDeletesIgnoreNull() {
    var cases = new[] {
      Tuple.Create<Action, string>(() => new MouseEvent((MouseEvent)null),
          "boost::function< void (brackenfold::IInputContext::eMouseButton,int32_t,int32_t) > const & type is null"),
      Tuple.Create<Action, string>(() => new PointerEvent((PointerEvent)null),
          "boost::function< void (brackenfold::IInputContext::ePointerType,uint32_t,int32_t,int32_t,bool) > const & type is null"),
    };
    foreach (var c in cases) {
      var e = Check.Throws<ArgumentNullException>(c.Item1, c.Item2);
      Check.Equal(c.Item2, e.Message.Split('\n')[0].Trim(), "message");
    }
    foreach (string delete in new[] { "delete_MouseEvent", "delete_PointerEvent", "delete_MouseEventImpl", "delete_PointerEventImpl",
                                      "delete_IWindowState", "delete_IInputContext", "delete_IRemoteMouseInfoProvider" })
      RawExports.Input(delete, RawExports.Null);
  }

  [Test]
  public static void HostTargetHeldByANativeSourceOutlivesACollection() {
    var producer = new MediaProducer();
    var target = new CountingTarget();
    producer.registerTarget(target);
    GC.Collect();
    GC.WaitForPendingFinalizers();
    GC.Collect();
    producer.deliverOnWorker(3);
    Check.Equal(3, target.Frames, "every frame arrived");
    producer.releaseTarget();
    producer.Dispose();
    target.Dispose();
  }
}

}
