// The input frames of the input module: their constructors and records, the buffer
// operations plain and SwigExplicit, copies, host overrides of any operation, views
// of a frame's record, and the input format with its key-value form.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using Brackenfold.Swig.avstack_base;
using Brackenfold.Swig.common;
using Brackenfold.Swig.input;

namespace BindingTests {

public class KeyboardWithoutSoftCopy : IInputMediaBufferKeyboard {
  public KeyboardWithoutSoftCopy() : base(0x1E, 0) {}
  public override IMediaBuffer soft_copy(byte type, long timestamp) { return null; }
}

// Overrides an operation of its own, one it only inherits, and soft_copy.
public class HostMouse : IInputMediaBufferMouse {
  public readonly Log L = new Log();
  public HostMouse() : base(1, 2, 0, false) {}
  public override byte getType() { return 99; }
  public override int getWidth() { return 1920; }
  public override IMediaBuffer soft_copy(byte type, long timestamp) { L.Add("soft_copy", type, timestamp); return null; }
}

public static class InputFrameTests {
  static byte[] Record(IMediaBuffer frame) {
    var bytes = new byte[frame.getSize()];
    Marshal.Copy(frame.map(), bytes, 0, bytes.Length);
    return bytes;
  }

  static string Hex(byte[] bytes) { return BitConverter.ToString(bytes); }

  [Test]
  public static void ConstructorDefaults() {
    using (var key = new IInputMediaBufferKeyboard(0x1E, 1)) {
      var e = IInputMediaBufferKeyboard.EventData.View(key.map(), key);
      Check.Equal((byte)0x1E, e.ch, "ch");
      Check.Equal((byte)1, e.type, "type");
      Check.Equal(0xFFFFFFFFu, e.extra, "extra");
    }
    using (var key = new IInputMediaBufferKeyboard(0x1E, 1, 0x41)) {
      Check.Equal("1E-01-00-00-00-00-00-41", Hex(Record(key)), "extra taken in network order");
    }
    long before = IMediaBuffer.getNowTimestamp();
    using (var mouse = new IInputMediaBufferMouse(1, 2, 5)) {
      long after = IMediaBuffer.getNowTimestamp();
      var e = IInputMediaBufferMouse.EventData.View(mouse.map(), mouse);
      Check.Equal("00-00-00-01-00-00-00-02-05-00-00-00-00-00-00-00-00-00-00-00", Hex(Record(mouse)), "network order, no extent");
      Check.Equal(0u, e.maxX, "maxX");
      Check.Equal(0u, e.maxY, "maxY");
      Check.True(mouse.getTimestamp() >= before && mouse.getTimestamp() <= after, "now");
    }
    using (var touch = new IInputMediaBufferTouch(3, 10, 20, 1, false, 77)) {
      var e = IInputMediaBufferTouch.EventData.View(touch.map(), touch);
      Check.Equal((byte)3, e.id, "id");
      Check.Equal((byte)1, e.type, "type");
      Check.Equal(10u, e.x, "x");
      Check.Equal(77L, touch.getTimestamp(), "timestamp");
    }
  }

  struct Kind {
    public IMediaBuffer Frame;
    public string Name;
    public byte Type;
    public int Size;
  }

  static List<Kind> Kinds() {
    return new List<Kind> {
      new Kind { Frame = new IInputMediaBufferKeyboard(1, 0), Name = "IInputMediaBufferKeyboard", Type = 9, Size = 8 },
      new Kind { Frame = new IInputMediaBufferMouse(1, 2, 0), Name = "IInputMediaBufferMouse", Type = 10, Size = 20 },
      new Kind { Frame = new IInputMediaBufferTouch(1, 2, 3, 0), Name = "IInputMediaBufferTouch", Type = 28, Size = 16 },
    };
  }

  static object Own(Kind k, string operation, params object[] args) {
    return RawExports.Input(k.Name + "_" + operation, new object[] { RawExports.H(k.Frame) }.Concat(args).ToArray());
  }

  static object Explicit(Kind k, string operation, string overload = "", params object[] args) {
    return RawExports.Input(k.Name + "_" + operation + "SwigExplicit" + k.Name + overload,
                     new object[] { RawExports.H(k.Frame) }.Concat(args).ToArray());
  }

  [Test]
  public static void OperationsOfEachFramePlainAndExplicit() {
    foreach (Kind k in Kinds()) {
      IntPtr record = k.Frame.map();
      Check.True(record != IntPtr.Zero, k.Name + " map");
      Check.Equal(record, k.Frame.getRawBuffer(), k.Name + " raw buffer");
      Check.Equal(record, (IntPtr)Own(k, "map"), k.Name + " map export");
      Check.Equal(record, (IntPtr)Explicit(k, "map"), k.Name + " explicit map");
      Check.Equal(record, (IntPtr)Explicit(k, "getRawBuffer"), k.Name + " explicit raw buffer");
      Check.Equal(k.Type, k.Frame.getType(), k.Name + " type");
      Check.Equal(k.Type, (byte)Explicit(k, "getType"), k.Name + " explicit type");
      Check.Equal(k.Size, k.Frame.getSize(), k.Name + " size");
      Check.Equal(k.Size, (int)Explicit(k, "getSize"), k.Name + " explicit size");
      Check.Equal(k.Frame.getTimestamp(), (long)Explicit(k, "getTimestamp"), k.Name + " explicit timestamp");
      Check.Equal(IntPtr.Zero, k.Frame.getRawMediaContext(), k.Name + " raw context");
      Check.Equal(IntPtr.Zero, (IntPtr)Explicit(k, "getRawMediaContext"), k.Name + " explicit raw context");
      Explicit(k, "unmap");
      k.Frame.unmap();
      Check.Equal(record, k.Frame.map(), k.Name + " still mapped");
      Check.Equal(IntPtr.Zero, k.Frame.map(0), k.Name + " map of a plane");
      Check.Equal(-1, k.Frame.getWidth(), k.Name + " width");
      Check.Equal(-1, k.Frame.getHeight(), k.Name + " height");
      Check.Equal(-1, k.Frame.getStride(), k.Name + " stride");
      var copy = (IntPtr)Explicit(k, "copy", "__SWIG_2");
      Check.True(copy != IntPtr.Zero, k.Name + " explicit copy");
      Check.Equal((int)k.Type, (int)(byte)RawExports.AVStackBase("IMediaBuffer_getType", new HandleRef(null, copy)), k.Name + " copy's type");
      RawExports.AVStackBase("delete_IMediaBuffer", new HandleRef(null, copy));
      k.Frame.Dispose();
    }
  }

  [Test]
  public static void MouseFieldsInNetworkOrderAndWritesThroughTheRecord() {
    using (var mouse = new IInputMediaBufferMouse(1, 0, 0)) {
      Check.Equal("00-00-00-01", Hex(Record(mouse).Take(4).ToArray()), "x = 1 from network order");
      Check.Equal(0x01000000u, IInputMediaBufferMouse.EventData.View(mouse.map(), mouse).x, "as the host reads it");
      using (IMediaBuffer copy = mouse.copy())
        Check.Equal(Hex(Record(mouse)), Hex(Record(copy)), "a copy of a frame in network order holds its bytes");
    }
    using (var mouse = new IInputMediaBufferMouse(1, 2, 0, false)) {
      var e = IInputMediaBufferMouse.EventData.View(mouse.map(), mouse);
      e.x = 77;
      Check.Equal(77u, IInputMediaBufferMouse.EventData.View(mouse.getRawBuffer(), mouse).x, "in place");
      using (IMediaBuffer copy = mouse.copy(255, 3))
        Check.Equal(77u, IInputMediaBufferMouse.EventData.View(copy.map(), copy).x, "later copies carry it");
    }
  }

  [Test]
  public static void CopiesTakeTheTimestampOfTheCall() {
    using (var mouse = new IInputMediaBufferMouse(1, 2, 0, false, 5)) {
      using (IMediaBuffer copy = mouse.soft_copy(255, 5))
        Check.Equal(5L, copy.getTimestamp(), "given");
      long before = IMediaBuffer.getNowTimestamp();
      using (IMediaBuffer copy = mouse.soft_copy(255, -1)) {
        long after = IMediaBuffer.getNowTimestamp();
        Check.True(copy.getTimestamp() >= before && copy.getTimestamp() <= after, "-1: now");
      }
      mouse.setTimestamp(99);
      Check.Equal(5L, mouse.getTimestamp(), "setTimestamp changes nothing");
    }
    using (var key = new IInputMediaBufferKeyboard(1, 0))
    using (IMediaBuffer copy = key.copy(255, 5))
      Check.Equal(0L, copy.getTimestamp(), "a keyboard frame has none");
  }

  [Test]
  public static void HostOverridesReachEveryOperation() {
    var mouse = new HostMouse();
    Check.Equal((byte)99, (byte)RawExports.Input("IInputMediaBufferMouse_getType", RawExports.H(mouse)), "an operation of the frame");
    Check.Equal((byte)10, (byte)RawExports.Input("IInputMediaBufferMouse_getTypeSwigExplicitIInputMediaBufferMouse", RawExports.H(mouse)), "its own body");
    Check.Equal(1920, (int)RawExports.AVStackBase("IMediaBuffer_getWidth", RawExports.Buffer(mouse)), "an operation it inherits");
    Check.Equal(IntPtr.Zero, (IntPtr)RawExports.Input("IInputMediaBufferMouse_copy__SWIG_2", RawExports.H(mouse)), "copy goes through soft_copy");
    Check.Equal("soft_copy|255|-1", string.Join(",", mouse.L.Lines), "the host's soft_copy");
    mouse.Dispose();

    var key = new KeyboardWithoutSoftCopy();
    foreach (string overload in new[] { "__SWIG_0", "__SWIG_1", "__SWIG_2" }) {
      var args = new List<object> { RawExports.H(key) };
      if (overload != "__SWIG_2") args.Add((byte)1);
      if (overload == "__SWIG_0") args.Add(7L);
      Check.Equal(IntPtr.Zero, (IntPtr)RawExports.Input("IInputMediaBufferKeyboard_copySwigExplicitIInputMediaBufferKeyboard" + overload, args.ToArray()),
                  "an empty soft_copy gives a null copy " + overload);
    }
    Check.True(key.copy() == null, "from the host too");
    key.Dispose();
  }

  [Test]
  public static void DirectorConnectLeavesANativeFrameAlone() {
    using (var mouse = new IInputMediaBufferMouse(0x11223344, 0x55667788, 3, false, 1, 0x01020304, 0x05060708))
    using (IMediaBuffer native = mouse.copy())
    using (var donor = new RecordingBuffer()) {
      string before = Hex(Record(native));
      // The donor's delegates, as its proxy connected them.
      var delegates = Enumerable.Range(0, 19)
          .Select(i => typeof(IMediaBuffer).GetField("swigDelegate" + i, System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance).GetValue(donor))
          .ToArray();
      Check.True(delegates.Count(d => d != null) >= 3, "delegates to connect");
      RawExports.AVStackBase("IMediaBuffer_director_connect", new object[] { RawExports.H(native) }.Concat(delegates).ToArray());
      Check.Equal(before, Hex(Record(native)), "the record is untouched");
      Check.Equal((byte)10, native.getType(), "still the frame's own type");
      Check.Equal(-1, native.getWidth(), "not the donor's width");
    }
  }

  [Test]
  public static void ViewsOfRecords() {
    var records = new List<IDisposable> {
      new IInputMediaBufferKeyboard.EventData(), new IInputMediaBufferMouse.EventData(), new IInputMediaBufferTouch.EventData(),
    };
    var k = (IInputMediaBufferKeyboard.EventData)records[0];
    var m = (IInputMediaBufferMouse.EventData)records[1];
    var t = (IInputMediaBufferTouch.EventData)records[2];
    Check.Equal(0L, (long)k.ch + k.type + k.extra + m.x + m.y + m.type + m.maxX + m.maxY + t.id + t.x + t.y + t.type, "new records are zero");
    m.maxY = 0xFFFFFFFF;
    t.type = 255;
    Check.Equal(0xFFFFFFFFu, m.maxY, "the full width");
    Check.Equal((byte)255, t.type, "a byte");
    foreach (IDisposable r in records) r.Dispose();

    RawExports.Input("IInputMediaBufferMouse_EventData_x_set", RawExports.Null, 5u);
    RawExports.Input("IInputMediaBufferTouch_EventData_id_set", RawExports.Null, (byte)5);
    RawExports.Input("delete_IInputMediaBufferKeyboard_EventData", RawExports.Null);
    Check.Throws<ArgumentNullException>(() => IInputMediaBufferMouse.EventData.View(IntPtr.Zero, null), "a null address");
  }

  static IInputMediaBufferMouse.EventData ViewOfAFrameNobodyHolds(out WeakReference frame) {
    var mouse = new IInputMediaBufferMouse(1, 2, 0, false);
    frame = new WeakReference(mouse);
    return IInputMediaBufferMouse.EventData.View(mouse.map(), mouse);
  }

  [Test]
  public static void AViewKeepsItsFrameAlive() {
    WeakReference frame;
    var view = ViewOfAFrameNobodyHolds(out frame);
    for (int i = 0; i < 3; ++i) {
      GC.Collect();
      GC.WaitForPendingFinalizers();
    }
    Check.True(frame.IsAlive, "the frame's proxy lives while its view does");
    Check.Equal(1u, view.x, "read after a collection");
    view.y = 9;
    Check.Equal(9u, view.y, "written after a collection");
    GC.KeepAlive(view);
  }
}

public static class InputFormatTests {
  static string Fields(InputFormat f) {
    return f.mouseType + "," + f.keyboardType + "," + f.touchType + "," + f.typeFlags;
  }

  [Test]
  public static void ConstructorsAndTheirDefaults() {
    var cases = new List<Tuple<Func<InputFormat>, string>> {
      Tuple.Create((Func<InputFormat>)(() => new InputFormat()), "0,0,0,0"),
      Tuple.Create((Func<InputFormat>)(() => new InputFormat(1, 3, 2, 1)), "1,3,2,1"),
      Tuple.Create((Func<InputFormat>)(() => new InputFormat(1, 3, 2)), "1,3,2,0"),
      Tuple.Create((Func<InputFormat>)(() => new InputFormat(1, 3)), "1,3,0,0"),
      Tuple.Create((Func<InputFormat>)(() => new InputFormat(1)), "1,2,0,0"),
    };
    foreach (var c in cases)
      using (InputFormat f = c.Item1())
        Check.Equal(c.Item2, Fields(f), c.Item2);
    var e = Check.Throws<ArgumentNullException>(() => new InputFormat((KVStore)null), "null record");
    Check.Equal("brackenfold::KVStore const & type is null", e.Message, "message");
    Check.Equal(null, e.ParamName, "no parameter name");
  }

  [Test]
  public static void KeyValueForm() {
    using (var record = new KVStore()) {
      record.setIntAt("mouseType", 1);
      using (var f = new InputFormat(record))
        Check.Equal("1,0,0,0", Fields(f), "absent keys read 0");
      Check.Equal(5, record.getIntAt("touchType", 5), "the record did not gain the keys it lacked");
    }
    using (var f = new InputFormat(7, 3, 2, 0x80000001u))
    using (KVStore record = f.getAsKVStore()) {
      Check.Equal("7,3,2,-2147483647", string.Join(",", new[] { "mouseType", "keyboardType", "touchType", "typeFlags" }
                                                         .Select(key => record.getIntAt(key))), "four Int entries");
      using (var back = new InputFormat(record))
        Check.Equal(Fields(f), Fields(back), "round trip");
    }
  }

  [Test]
  public static void SettersAndDeleteIgnoreANullAddress() {
    using (var f = new InputFormat()) {
      f.typeFlags = 3;
      f.mouseType = 0xFFFFFFFF;
      Check.Equal("4294967295,0,0,3", Fields(f), "set");
    }
    foreach (string field in new[] { "mouseType", "keyboardType", "touchType", "typeFlags" })
      RawExports.Input("InputFormat_" + field + "_set", RawExports.Null, 3u);
    RawExports.Input("delete_InputFormat", RawExports.Null);
  }
}

}
