// Media buffers and media elements of the avstack_base module: the interfaces' own
// answers, host overrides reached from native code with their arguments and results,
// the completion of start, handles shared with native code, and native producers
// delivering to a host element on their own thread.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using Brackenfold.Swig.avstack_base;
using Brackenfold.Swig.common;
using Brackenfold.Swig.input;
using Brackenfold.Swig.probe_media;
using Brackenfold.Swig.probe_signals;

namespace BindingTests {

// The exports of a module called by the name of their intermediary method, with
// the raw handles the host's proxies hold.
public static class RawExports {
  public static readonly HandleRef Null = new HandleRef(null, IntPtr.Zero);

  public static HandleRef H(object proxy) { return new HandleRef(proxy, Exports.Ptr(proxy)); }

  // The IMediaBuffer handle of a buffer of a derived class (the upcast its proxy holds).
  public static HandleRef Buffer(IMediaBuffer proxy) {
    FieldInfo field = typeof(IMediaBuffer).GetField("swigCPtr", BindingFlags.NonPublic | BindingFlags.Instance);
    return (HandleRef)field.GetValue(proxy);
  }

  public static object AVStackBase(string name, params object[] args) { return Call(typeof(IMediaBuffer), name, args); }
  public static object Input(string name, params object[] args) { return Call(typeof(InputFormat), name, args); }

  static object Call(Type anyClassOfModule, string name, object[] args) {
    string ns = anyClassOfModule.Namespace;
    Type pinvoke = anyClassOfModule.Assembly.GetTypes().Single(t => t.Namespace == ns && t.Name.EndsWith("PINVOKE"));
    MethodInfo method = pinvoke.GetMethod(name, BindingFlags.Public | BindingFlags.Static);
    if (method == null) throw new AssertionFailed("no export " + name);
    object result = method.Invoke(null, args);
    // What the export reported, as the generated proxies raise it.
    Type pending = pinvoke.GetNestedType("SWIGPendingException", BindingFlags.Public | BindingFlags.NonPublic);
    var e = (Exception)pending.GetMethod("Retrieve").Invoke(null, null);
    if (e != null) throw e;
    return result;
  }

  // The text of a string handle an export returned.
  public static string Text(object handle) { return Native.TakeString((IntPtr)handle); }
}

// Records the buffer operations that reach it and answers with its fields.
public class RecordingBuffer : IMediaBuffer {
  public readonly Log L = new Log();
  public IMediaBuffer CopyResult;
  public IntPtr Context;
  public int Width = 640;
  public override IMediaBuffer copy(byte type, long timestamp) { L.Add("copy", type, timestamp); return CopyResult; }
  public override IMediaBuffer soft_copy(byte type, long timestamp) { L.Add("soft_copy", type, timestamp); return null; }
  public override int getStride(int plane) { L.Add("getStride", plane); return 0; }
  public override byte getType() { return 200; }
  public override int getWidth() { return Width; }
  public override IntPtr getRawMediaContext() { return Context; }
}

// Overrides only the overloads whose defaults native code fills in: never called.
public class DefaultOverloadsOnly : IMediaBuffer {
  public int Calls;
  public override IMediaBuffer copy() { ++Calls; return null; }
  public override int getStride() { ++Calls; return 5; }
}

// Raises in the overrides whose results are a handle, an address and a context.
public class RaisingBuffer : IMediaBuffer {
  public override IMediaBuffer copy(byte type, long timestamp) { throw new InvalidOperationException("boom"); }
  public override IntPtr map() { throw new InvalidOperationException("boom"); }
  public override IntPtr getRawMediaContext() { throw new InvalidOperationException("boom"); }
}

public class StartOnly : IMediaElement {
  public readonly List<string> Order = new List<string>();
  public override void start() { Order.Add("start"); }
}

// A completion that writes its calls into an element's order of events.
public class OrderedCompletion : ErrorCodeCallbackImpl {
  public readonly Pins P = new Pins();
  public List<string> Order;
  public override void pin() { P.Pin(this); }
  public override bool unpin() { return P.Unpin(); }
  public override void call(error_code e) { Order.Add("completion " + e.value()); e.Dispose(); }
}

// Keeps the completion it is given, to call it later.
public class KeepsCompletion : IMediaElement {
  public ErrorCodeCallback Kept;
  public override void start(ErrorCodeCallback completion) { Kept = completion; }
}

public class RecordingElement : IMediaElement {
  public readonly List<IMediaBuffer> Frames = new List<IMediaBuffer>();
  public readonly List<IMediaElement> Targets = new List<IMediaElement>();
  public readonly List<uint> Threads = new List<uint>();
  public string Name;
  public override void onFrame(IMediaBuffer frame) {
    lock (Frames) { Frames.Add(frame); Threads.Add(MediaProducer.currentThreadId()); }
  }
  public override void registerTarget(IMediaElement target) { Targets.Add(target); }
  public override string getName() { return Name; }
}

public static class MediaBufferTests {
  struct Answer {
    public string Plain, Explicit;
    public object[] Args;
    public object Expected;
  }

  static Answer A(string plain, string expl, object expected, params object[] args) {
    return new Answer { Plain = plain, Explicit = expl, Args = args, Expected = expected };
  }

  // Each operation, plain and SwigExplicit, with the result of the interface's own body.
  static readonly Answer[] Defaults = {
    A("copy__SWIG_0", "copySwigExplicitIMediaBuffer__SWIG_0", IntPtr.Zero, (byte)1, 2L),
    A("copy__SWIG_1", "copySwigExplicitIMediaBuffer__SWIG_1", IntPtr.Zero, (byte)1),
    A("copy__SWIG_2", "copySwigExplicitIMediaBuffer__SWIG_2", IntPtr.Zero),
    A("soft_copy__SWIG_2", "soft_copySwigExplicitIMediaBuffer__SWIG_2", IntPtr.Zero),
    A("map__SWIG_0", "mapSwigExplicitIMediaBuffer__SWIG_0", IntPtr.Zero),
    A("map__SWIG_1", "mapSwigExplicitIMediaBuffer__SWIG_1", IntPtr.Zero, 0),
    A("getType", "getTypeSwigExplicitIMediaBuffer", (byte)0),
    A("getWidth", "getWidthSwigExplicitIMediaBuffer", -1),
    A("getHeight", "getHeightSwigExplicitIMediaBuffer", -1),
    A("getStride__SWIG_0", "getStrideSwigExplicitIMediaBuffer__SWIG_0", -1, 3),
    A("getStride__SWIG_1", "getStrideSwigExplicitIMediaBuffer__SWIG_1", -1),
    A("getSize", "getSizeSwigExplicitIMediaBuffer", -1),
    A("getTimestamp", "getTimestampSwigExplicitIMediaBuffer", -1L),
    A("getRawBuffer", "getRawBufferSwigExplicitIMediaBuffer", IntPtr.Zero),
    A("getRawMediaContext", "getRawMediaContextSwigExplicitIMediaBuffer", IntPtr.Zero),
  };

  static object Run(string name, object buffer, object[] args) {
    return RawExports.AVStackBase("IMediaBuffer_" + name, new object[] { RawExports.H(buffer) }.Concat(args).ToArray());
  }

  [Test]
  public static void BufferWithoutDelegatesAnswersAsTheInterface() {
    using (var buffer = new IMediaBuffer()) {
      Run("setTimestamp", buffer, new object[] { 42L });
      Run("unmap", buffer, new object[0]);
      foreach (Answer a in Defaults) {
        Check.Equal(a.Expected, Run(a.Plain, buffer, a.Args), a.Plain);
        Check.Equal(a.Expected, Run(a.Explicit, buffer, a.Args), a.Explicit);
      }
    }
  }

  [Test]
  public static void SwigExplicitExportsBypassTheHostsOverrides() {
    var buffer = new RecordingBuffer { CopyResult = new IMediaBuffer(), Context = (IntPtr)0x1000 };
    foreach (Answer a in Defaults)
      Check.Equal(a.Expected, Run(a.Explicit, buffer, a.Args), a.Explicit);
    Check.Equal(0, buffer.L.Lines.Count, "no override ran");
    buffer.CopyResult.Dispose();
  }

  [Test]
  public static void OverridesReceiveTheDefaultArgumentsAndTheirResultsComeBack() {
    var buffer = new RecordingBuffer();
    Check.Equal(IntPtr.Zero, Run("copy__SWIG_2", buffer, new object[0]), "null result");
    Run("copy__SWIG_1", buffer, new object[] { (byte)7 });
    Run("copy__SWIG_0", buffer, new object[] { (byte)200, 9L });
    Run("soft_copy__SWIG_2", buffer, new object[0]);
    Check.Equal(0, Run("getStride__SWIG_1", buffer, new object[0]), "stride");
    Check.Equal("copy|255|-1,copy|7|-1,copy|200|9,soft_copy|255|-1,getStride|0", string.Join(",", buffer.L.Lines), "calls");
    Check.Equal((byte)200, Run("getType", buffer, new object[0]), "a type above 127 comes back unchanged");
    Check.Equal(640, Run("getWidth", buffer, new object[0]), "width");
    Check.Equal(-1, Run("getHeight", buffer, new object[0]), "not overridden");

    var only = new DefaultOverloadsOnly();
    Check.Equal(IntPtr.Zero, Run("copy__SWIG_2", only, new object[0]), "copy");
    Check.Equal(-1, Run("getStride__SWIG_1", only, new object[0]), "stride");
    Check.Equal(0, only.Calls, "the overloads of omitted arguments are never called");
  }

  [Test]
  public static void BufferACopyOverrideReturnsIsSharedWithNativeCode() {
    var inner = new RecordingBuffer { Width = 320 };
    var outer = new RecordingBuffer { CopyResult = inner };
    var producer = new MediaProducer();
    producer.keepCopyOf(outer);
    Check.Equal(2, producer.keptUseCount(), "the host's handle and the native pointer");
    inner.Dispose();
    Check.Equal(1, producer.keptUseCount(), "native code alone");
    Check.Equal(320, producer.keptWidth(), "the buffer lives on with its override");

    // A copy through the export is a new handle of its own.
    outer.CopyResult = new RecordingBuffer { Width = 160 };
    IMediaBuffer copy = outer.CopyResult;
    var handle = (IntPtr)Run("copy__SWIG_2", outer, new object[0]);
    Check.True(handle != IntPtr.Zero && handle != Exports.Ptr(copy), "a new handle");
    copy.Dispose();
    Check.Equal(160, (int)RawExports.AVStackBase("IMediaBuffer_getWidth", new HandleRef(null, handle)), "through the new handle");
    RawExports.AVStackBase("delete_IMediaBuffer", new HandleRef(null, handle));
    producer.releaseKept();
    GC.KeepAlive(inner);
    GC.KeepAlive(copy);
  }

  [Test]
  public static void RawMediaContextIsTheOverridesAddressAndNeverFreed() {
    IntPtr block = Marshal.AllocHGlobal(16);
    try {
      var buffer = new RecordingBuffer { Context = block };
      for (int i = 0; i < 3; ++i)
        Check.Equal(block, Run("getRawMediaContext", buffer, new object[0]), "the address unchanged");
      Check.Equal(block, buffer.getRawMediaContext(), "from the host too");
      buffer.Context = IntPtr.Zero;
      Check.Equal(IntPtr.Zero, Run("getRawMediaContext", buffer, new object[0]), "null");
      Marshal.WriteInt64(block, 0, 0x1122334455667788L);
      Check.Equal(0x1122334455667788L, Marshal.ReadInt64(block), "the block is still the host's");
    } finally {
      Marshal.FreeHGlobal(block);
    }
  }

  [Test]
  public static void WhatAnOverrideRaisesStaysInTheHost() {
    var buffer = new RaisingBuffer();
    Common.set_log_level(4);
    Native.bfsim_debug_clear();
    try {
      Check.Equal(IntPtr.Zero, Run("copy__SWIG_2", buffer, new object[0]), "no copy");
      Check.Equal(IntPtr.Zero, Run("map__SWIG_0", buffer, new object[0]), "no address");
      Check.Equal(IntPtr.Zero, Run("getRawMediaContext", buffer, new object[0]), "no context");
    } finally {
      Common.set_log_level(6);
    }
    string log = Native.DebugOutput();
    foreach (string method in new[] { "copy", "map", "getRawMediaContext" }) {
      string needle = "Brackenfold.Swig.avstack_base.IMediaBuffer::" + method +
                      "(): the host override raised System.InvalidOperationException: boom";
      Check.True(log.Contains(needle), "logged: " + needle + " in " + log);
    }
  }

  [Test]
  public static void ClockCountsMicrosecondsSinceTheModuleStarted() {
    long first = IMediaBuffer.getNowTimestamp();
    var watch = Stopwatch.StartNew();
    Thread.Sleep(3);
    watch.Stop();
    long second = IMediaBuffer.getNowTimestamp();
    long micros = watch.ElapsedTicks * 1000000L / Stopwatch.Frequency;
    Check.True(first > 0, "after the start");
    Check.True(second - first >= micros, "at least the time between: " + (second - first) + " us for " + micros);
    Check.True(second - first < micros + 500000, "microseconds, not a finer unit: " + (second - first));
  }

  [Test]
  public static void ListsAndDeletesTakeNull() {
    new MediaPipelineImplList().Dispose();
    RawExports.AVStackBase("delete_MediaPipelineImplList", RawExports.Null);
    RawExports.AVStackBase("delete_IMediaBuffer", RawExports.Null);
    RawExports.AVStackBase("delete_IMediaElement", RawExports.Null);
    RawExports.AVStackBase("delete_AVConfiguration", RawExports.Null);
  }
}

public static class MediaElementTests {
  static object Run(string name, object element, params object[] args) {
    return RawExports.AVStackBase("IMediaElement_" + name, new object[] { RawExports.H(element) }.Concat(args).ToArray());
  }

  // The entry and exit lines of IMediaElement::start since the last clear.
  static string StartTraces() {
    return string.Join(",", Native.DebugOutput().Split('\n')
        .Where(l => l.Contains("function brackenfold::IMediaElement::start"))
        .Select(l => l.Contains("Entering function") ? "in" : "out"));
  }

  [Test]
  public static void StartWithANullCompletionTracesBothStartsAndSucceeds() {
    using (var element = new IMediaElement()) {
      foreach (string export in new[] { "start__SWIG_0", "startSwigExplicitIMediaElement__SWIG_0" }) {
        Common.set_log_level(1);
        Native.bfsim_debug_clear();
        try {
          Run(export, element, RawExports.Null);
        } finally {
          Common.set_log_level(6);
        }
        Check.Equal("in,in,out,out", StartTraces(), export);
      }
      using (ErrorCodeCallback empty = SignalOwner.emptyErrorCodeCallback()) {
        Run("start__SWIG_0", element, RawExports.H(empty));  // an empty function object: the no-op too
      }
    }
  }

  [Test]
  public static void StartRunsTheHostsInnerStartThenTheCompletionOnceWithSuccess() {
    var element = new StartOnly();
    var host = new OrderedCompletion { Order = element.Order };
    using (var completion = new ErrorCodeCallback(host)) {
      element.start(completion);
      Check.Equal("start,completion 0", string.Join(",", element.Order), "the inner start, then success once");
    }
    Check.Equal(1, host.P.Unpinned, "released");
  }

  [Test]
  public static void AnOverriddenStartNeverGetsAnEmptyCompletion() {
    var element = new KeepsCompletion();
    using (ErrorCodeCallback empty = SignalOwner.emptyErrorCodeCallback()) {
      foreach (HandleRef completion in new[] { RawExports.Null, RawExports.H(empty) }) {
        element.Kept = null;
        Run("start__SWIG_0", element, completion);
        Check.True(element.Kept != null, "a handle of its own");
        element.Kept.call(new error_code());  // the no-op: nothing raised
        element.Kept.Dispose();
      }
    }
  }

  [Test]
  public static void OverridesGetNewHandlesAndNullForEmptyPointers() {
    var element = new RecordingElement();
    var frame = new RecordingBuffer();
    var target = new IMediaElement();
    Run("onFrame", element, RawExports.Null);
    Run("onFrame", element, RawExports.H(frame));
    Run("registerTarget", element, RawExports.H(target));
    Check.Equal(2, element.Frames.Count, "frames");
    Check.True(element.Frames[0] == null, "null for an empty pointer");
    Check.True(Exports.Ptr(element.Frames[1]) != Exports.Ptr(frame), "a handle of its own");
    frame.Dispose();
    Check.Equal(640, element.Frames[1].getWidth(), "the handle keeps the frame");
    element.Frames[1].Dispose();
    target.Dispose();
    element.Targets[0].start();
    element.Targets[0].Dispose();
  }

  [Test]
  public static void NameOfAnOverrideOrEmpty() {
    var element = new RecordingElement { Name = "sink" };
    Check.Equal("sink", RawExports.Text(Run("getName", element)), "override");
    element.Name = null;
    Check.Equal("", RawExports.Text(Run("getName", element)), "a null name is empty");
    element.Name = "sink";
    Check.Equal("", RawExports.Text(Run("getNameSwigExplicitIMediaElement", element)), "the interface's own");
    Check.Equal("", new IMediaElement().getName(), "no override");
  }

  [Test]
  public static void HostElementGetsFramesOnTheProducersThreadAndKeepsThem() {
    var sink = new RecordingElement();
    var producer = new MediaProducer();
    producer.registerTarget(sink);
    GC.Collect();
    GC.WaitForPendingFinalizers();
    uint worker = producer.deliverOnWorker(3);
    producer.releaseTarget();
    GC.Collect();
    GC.WaitForPendingFinalizers();

    Check.True(worker != MediaProducer.currentThreadId(), "a thread of the producer's own");
    Check.Equal(3, sink.Frames.Count, "frames");
    for (int i = 0; i < 3; ++i) {
      IMediaBuffer frame = sink.Frames[i];
      Check.Equal(worker, sink.Threads[i], "on the producer's thread");
      Check.Equal((byte)10, frame.getType(), "a mouse frame");
      Check.Equal((uint)i, IInputMediaBufferMouse.EventData.View(frame.map(), frame).x, "its event");
      frame.Dispose();
    }
    GC.KeepAlive(sink);
  }
}

}
