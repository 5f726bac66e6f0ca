// Vectors and maps of the common module seen from the host: bounds, counts and
// ranges with their reports, element and key crossing, key order and iteration.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using Brackenfold.Swig.common;

namespace BindingTests {

static class ContainerCheck {
  public static void OutOfRange(Action action, string paramName, string what) {
    var e = Check.Throws<ArgumentOutOfRangeException>(action, what);
    Check.Equal(paramName, e.ParamName, what + ": parameter name");
  }

  public static void InvalidRange(Action action, string what) {
    var e = Check.Throws<ArgumentException>(action, what);
    Check.True(e.Message.StartsWith("invalid range"), what + ": message " + e.Message);
    Check.Equal("", e.ParamName, what + ": parameter name");
  }

  public static void NullArgument(Action action, string message, string what) {
    var e = Check.Throws<ArgumentNullException>(action, what);
    Check.Equal(message, e.Message, what + ": message");
    Check.Equal(null, e.ParamName, what + ": parameter name");
  }

  public static IntVector Ints(params int[] values) {
    var v = new IntVector();
    foreach (int x in values) v.Add(x);
    return v;
  }

  public static string Show(IEnumerable<int> values) { return string.Join(",", values); }
}

public static class VectorTests {
  [Test]
  public static void ElementIndexAndInsertPosition() {
    var v = ContainerCheck.Ints(1, 2, 3, 4, 5);
    foreach (int bad in new[] { 5, -1, int.MaxValue, int.MinValue }) {
      ContainerCheck.OutOfRange(() => v.getitem(bad), "index", "getitem " + bad);
      ContainerCheck.OutOfRange(() => v.getitemcopy(bad), "index", "getitemcopy " + bad);
      ContainerCheck.OutOfRange(() => v.setitem(bad, 9), "index", "setitem " + bad);
      ContainerCheck.OutOfRange(() => v.RemoveAt(bad), "index", "RemoveAt " + bad);
    }
    ContainerCheck.OutOfRange(() => v.Insert(6, 9), "index", "Insert past the end");
    ContainerCheck.OutOfRange(() => v.Insert(-1, 9), "index", "Insert before the start");
    ContainerCheck.OutOfRange(() => v.InsertRange(6, ContainerCheck.Ints(9)), "index", "InsertRange past the end");
    Check.Equal("1,2,3,4,5", ContainerCheck.Show(v), "failed calls change nothing");

    v.Insert(5, 6);
    v.InsertRange(6, ContainerCheck.Ints(7, 8));
    v.Insert(0, 0);
    v.RemoveAt(3);
    v.setitem(1, 10);
    Check.Equal("0,10,2,4,5,6,7,8", ContainerCheck.Show(v), "appends at the size, inserts and removes");
    Check.Equal(10, v.getitemcopy(1), "getitemcopy");
  }

  [Test]
  public static void RangeChecksOfGetRemoveAndReverse() {
    // index, count, expected: "ok", "index", "count" or "invalid range".
    var cases = new[] {
      Tuple.Create(0, 5, "ok"), Tuple.Create(5, 0, "ok"), Tuple.Create(0, 0, "ok"), Tuple.Create(2, 3, "ok"),
      Tuple.Create(6, 0, "invalid range"), Tuple.Create(2, 4, "invalid range"),
      Tuple.Create(1, int.MaxValue, "invalid range"), Tuple.Create(int.MaxValue, int.MaxValue, "invalid range"),
      Tuple.Create(int.MaxValue, 1, "invalid range"),
      Tuple.Create(-1, -1, "index"), Tuple.Create(-1, 0, "index"), Tuple.Create(0, -1, "count"),
      Tuple.Create(6, -1, "count"),
    };
    var operations = new Dictionary<string, Action<IntVector, int, int>> {
      { "GetRange", (v, i, c) => v.GetRange(i, c).Dispose() },
      { "RemoveRange", (v, i, c) => v.RemoveRange(i, c) },
      { "Reverse", (v, i, c) => v.Reverse(i, c) },
    };
    foreach (var op in operations) {
      foreach (var c in cases) {
        if (c.Item3 == "ok") continue;
        var v = ContainerCheck.Ints(1, 2, 3, 4, 5);
        string what = op.Key + "(" + c.Item1 + ", " + c.Item2 + ")";
        if (c.Item3 == "invalid range")
          ContainerCheck.InvalidRange(() => op.Value(v, c.Item1, c.Item2), what);
        else
          ContainerCheck.OutOfRange(() => op.Value(v, c.Item1, c.Item2), c.Item3, what);
        Check.Equal("1,2,3,4,5", ContainerCheck.Show(v), what + " leaves the vector");
      }
    }
    var source = ContainerCheck.Ints(1, 2, 3, 4, 5);
    foreach (var c in cases.Where(c => c.Item3 == "ok")) {
      using (IntVector range = source.GetRange(c.Item1, c.Item2)) {
        Check.Equal(ContainerCheck.Show(new[] { 1, 2, 3, 4, 5 }.Skip(c.Item1).Take(c.Item2)), ContainerCheck.Show(range),
                    "GetRange(" + c.Item1 + ", " + c.Item2 + ")");
        Check.Equal((uint)c.Item2, range.capacity(), "a range has a capacity of its count");
      }
    }
    var r = ContainerCheck.Ints(1, 2, 3, 4, 5);
    r.Reverse(1, 3);
    Check.Equal("1,4,3,2,5", ContainerCheck.Show(r), "Reverse a range");
    r.Reverse(5, 0);
    r.RemoveRange(0, 0);
    r.RemoveRange(5, 0);
    Check.Equal("1,4,3,2,5", ContainerCheck.Show(r), "empty ranges change nothing");
    r.Reverse();
    r.RemoveRange(1, 3);
    Check.Equal("5,1", ContainerCheck.Show(r), "Reverse all, RemoveRange");
    using (IntVector copy = source.GetRange(1, 2)) {
      copy.setitem(0, 99);
      Check.Equal(2, source.getitem(1), "a range is a copy");
    }
  }

  [Test]
  public static void SetRangeStaysInsideTheVector() {
    var v = ContainerCheck.Ints(1, 2, 3, 4, 5);
    v.SetRange(3, ContainerCheck.Ints(8, 9));
    Check.Equal("1,2,3,8,9", ContainerCheck.Show(v), "overwrites the last two");
    v.SetRange(5, new IntVector());
    v.SetRange(0, new IntVector());
    Check.Equal(5, v.Count, "the size stays");
    ContainerCheck.OutOfRange(() => v.SetRange(3, ContainerCheck.Ints(7, 7, 7)), "index", "past the end");
    ContainerCheck.OutOfRange(() => v.SetRange(-1, ContainerCheck.Ints(7)), "index", "negative index");
    ContainerCheck.OutOfRange(() => v.SetRange(int.MaxValue, ContainerCheck.Ints(7)), "index", "largest index");
    ContainerCheck.OutOfRange(() => v.SetRange(6, new IntVector()), "index", "empty source past the end");
    ContainerCheck.OutOfRange(() => new IntVector().SetRange(0, ContainerCheck.Ints(7)), "index", "into an empty vector");
    Check.Equal("1,2,3,8,9", ContainerCheck.Show(v), "failed calls change nothing");
  }

  [Test]
  public static void NullSourcesAreReportedWithTheirTypes() {
    // copy constructor text, then AddRange/InsertRange/SetRange text, of each vector.
    var cases = new List<Tuple<string, Action, Action[], string, string>> {
      Tuple.Create("ByteVector", (Action)(() => new ByteVector((ByteVector)null)),
                   new Action[] { () => new ByteVector().AddRange(null), () => new ByteVector().InsertRange(0, null),
                                  () => new ByteVector().SetRange(0, null) },
                   "std::vector< uint8_t > const & type is null", "std::vector< unsigned char > const & type is null"),
      Tuple.Create("IntVector", (Action)(() => new IntVector((IntVector)null)),
                   new Action[] { () => new IntVector().AddRange(null), () => new IntVector().InsertRange(0, null),
                                  () => new IntVector().SetRange(0, null) },
                   "std::vector< int > const & type is null", "std::vector< int > const & type is null"),
      Tuple.Create("UintVector", (Action)(() => new UintVector((UintVector)null)),
                   new Action[] { () => new UintVector().AddRange(null), () => new UintVector().InsertRange(0, null),
                                  () => new UintVector().SetRange(0, null) },
                   "std::vector< uint32_t > const & type is null", "std::vector< unsigned int > const & type is null"),
      Tuple.Create("StringVector", (Action)(() => new StringVector((StringVector)null)),
                   new Action[] { () => new StringVector().AddRange(null), () => new StringVector().InsertRange(0, null),
                                  () => new StringVector().SetRange(0, null) },
                   "std::vector< std::string > const & type is null", "std::vector< std::string > const & type is null"),
      Tuple.Create("WStringVector", (Action)(() => new WStringVector((WStringVector)null)),
                   new Action[] { () => new WStringVector().AddRange(null), () => new WStringVector().InsertRange(0, null),
                                  () => new WStringVector().SetRange(0, null) },
                   "std::vector< std::wstring > const & type is null", "std::vector< std::wstring > const & type is null"),
    };
    foreach (var c in cases) {
      ContainerCheck.NullArgument(c.Item2, c.Item4, c.Item1 + " copy");
      foreach (Action a in c.Item3) ContainerCheck.NullArgument(a, c.Item5, c.Item1 + " range argument");
    }
    var v = ContainerCheck.Ints(1, 2);
    ContainerCheck.NullArgument(() => v.InsertRange(7, null), "std::vector< int > const & type is null",
                                "a null source is reported before a bad index");
    Check.Equal("1,2", ContainerCheck.Show(v), "nothing changed");
    Check.Equal(IntPtr.Zero, ContainerNative.CSharp_BrackenfoldfSwigfcommon_new_IntVector__SWIG_1___(IntPtr.Zero), "null copy");
    Check.True(SWIGPending(), "the report is pending in the host");
  }

  // Retrieves (and so clears) the exception a direct call left pending.
  static bool SWIGPending() {
    try {
      new IntVector().Dispose();  // the proxy raises what is pending on its next call
      return false;
    } catch (ArgumentNullException) {
      return true;
    }
  }

  [Test]
  public static void CapacityAndCountsOfNewVectors() {
    using (var v = new IntVector(0)) Check.Equal(0, v.Count, "capacity 0");
    using (var v = new IntVector(10)) {
      Check.True(v.capacity() >= 10, "capacity reserved: " + v.capacity());
      v.Add(1);
      v.Add(2);
      uint before = v.capacity();
      v.Clear();
      Check.Equal(0, v.Count, "Clear empties");
      Check.Equal(before, v.capacity(), "Clear keeps the capacity");
      v.reserve(1);
      Check.Equal(before, v.capacity(), "a smaller reserve changes nothing");
      v.reserve(100);
      Check.True(v.capacity() >= 100, "reserve raises the capacity");
    }
    ContainerCheck.OutOfRange(() => new IntVector(-1), "capacity", "negative capacity");
    Check.Equal(IntPtr.Zero, ContainerNative.CSharp_BrackenfoldfSwigfcommon_new_IntVector__SWIG_2___(-1), "no vector");
    Check.Throws<ArgumentOutOfRangeException>(() => new IntVector().Dispose(), "the report was pending");

    using (IntVector none = IntVector.Repeat(7, 0)) Check.Equal(0, none.Count, "Repeat 0");
    using (IntVector three = IntVector.Repeat(7, 3)) {
      Check.Equal("7,7,7", ContainerCheck.Show(three), "Repeat 3");
      Check.Equal(3u, three.capacity(), "capacity of exactly the count");
    }
    ContainerCheck.OutOfRange(() => IntVector.Repeat(7, -1), "count", "negative count");
  }

  [Test]
  public static void SearchOperations() {
    var v = ContainerCheck.Ints(7, 1, 7);
    Check.Equal(0, v.IndexOf(7), "IndexOf");
    Check.Equal(2, v.LastIndexOf(7), "LastIndexOf");
    Check.Equal(-1, v.IndexOf(9), "IndexOf absent");
    Check.Equal(-1, v.LastIndexOf(9), "LastIndexOf absent");
    Check.Equal(-1, new IntVector().IndexOf(7), "IndexOf in an empty vector");
    Check.True(v.Contains(1) && !v.Contains(9), "Contains");
    Check.True(!v.Remove(9), "Remove absent");
    Check.True(v.Remove(7), "Remove present");
    Check.Equal("1,7", ContainerCheck.Show(v), "only the first match goes");

    var u = new UintVector();
    u.Add(0xFFFFFFFFu);
    u.Add(1);
    Check.Equal(0, u.IndexOf(0xFFFFFFFFu), "unsigned search");
    Check.Equal(0xFFFFFFFFu, u.getitem(0), "unsigned element");
    var b = new ByteVector();
    b.Add(255);
    b.Add(0);
    Check.Equal(1, b.LastIndexOf(0), "byte search");
    Check.Equal((byte)255, b.getitemcopy(0), "byte element");

    string[] search = { "Contains", "IndexOf", "LastIndexOf", "Remove" };
    foreach (string name in search) {
      Check.True(typeof(StringVector).GetMethod(name) != null, "StringVector." + name);
      Check.True(typeof(WStringVector).GetMethod(name) == null, "WStringVector has no " + name);
    }
  }

  [Test]
  public static void TextElements() {
    var s = new StringVector();
    s.Add(null);
    s.Add("Abc");
    s.Insert(0, "caf\u00e9");
    Check.True(s.Contains(null), "a null text is the empty element");
    Check.Equal(1, s.IndexOf(""), "the empty element");
    Check.Equal(-1, s.IndexOf("abc"), "letter case matters");
    Check.Equal("caf\u00e9", s.getitem(0), "narrow text as UTF-8");
    Check.Equal("Abc", s.getitemcopy(2), "getitemcopy");
    using (StringVector r = StringVector.Repeat(null, 2)) Check.Equal(",", string.Join(",", r), "Repeat of a null text");

    var w = new WStringVector();
    w.Add("a\U0001F600");
    w.Add(null);
    w.setitem(1, "\uE000");
    Check.Equal("a\U0001F600", w.getitem(0), "wide text with a surrogate pair");
    Check.Equal("\uE000", w.getitemcopy(1), "wide text");
    using (WStringVector copy = new WStringVector(w)) {
      copy.Reverse();
      Check.Equal("\uE000|a\U0001F600", string.Join("|", copy), "a copy, reversed");
    }
    Check.Equal("a\U0001F600|\uE000", string.Join("|", w), "the source stays");
  }
}

public static class MapTests {
  [Test]
  public static void EntriesAndTheirReports() {
    var m = new MapStringString();
    m.Add(null, null);
    Check.True(m.ContainsKey(""), "a null key is the empty key");
    Check.True(m.ContainsKey(null), "ContainsKey of a null key");
    Check.Equal("", m.getitem(""), "a null value is the empty value");
    m.Add("k", "old");
    ContainerCheck.OutOfRange(() => m.Add("k", "new"), "key already exists", "Add of a present key");
    Check.Equal("old", m.getitem("k"), "Add keeps the stored value");
    m.setitem("k", "new");
    Check.Equal("new", m.getitem("k"), "setitem replaces");
    m.setitem("fresh", "x");
    ContainerCheck.OutOfRange(() => m.getitem("absent"), "key not found", "getitem of an absent key");
    Check.True(!m.ContainsKey("absent"), "getitem adds nothing");
    Check.Equal(3u, m.size(), "size");
    Check.True(!m.Remove("absent"), "Remove of an absent key");
    Check.True(m.Remove("k") && !m.ContainsKey("k"), "Remove of a present key");
    m.Clear();
    Check.Equal(0u, m.size(), "size after Clear");
    Check.True(m.empty(), "empty after Clear");

    var u = new MapUintWString();
    u.Add(0xFFFFFFFFu, "a\U0001F600");
    ContainerCheck.OutOfRange(() => u.getitem(3), "key not found", "unsigned key absent");
    Check.Equal("a\U0001F600", u.getitem(0xFFFFFFFFu), "wide value");
    var ws = new MapWStringString();
    ws.setitem("\U0001F600", "caf\u00e9");
    Check.Equal("caf\u00e9", ws.getitem("\U0001F600"), "wide key, narrow value");
  }

  [Test]
  public static void NullCopySourcesAreReportedWithTheirTypes() {
    var cases = new List<Tuple<Action, string>> {
      Tuple.Create((Action)(() => new MapStringString((MapStringString)null)),
                   "std::map< std::string,std::string,std::less< std::string > > const & type is null"),
      Tuple.Create((Action)(() => new MapStringWString((MapStringWString)null)),
                   "std::map< std::string,std::wstring,std::less< std::string > > const & type is null"),
      Tuple.Create((Action)(() => new MapUintWString((MapUintWString)null)),
                   "std::map< unsigned int,std::wstring,std::less< unsigned int > > const & type is null"),
      Tuple.Create((Action)(() => new MapWStringString((MapWStringString)null)),
                   "std::map< std::wstring,std::string,std::less< std::wstring > > const & type is null"),
      Tuple.Create((Action)(() => new MapWstringWstring((MapWstringWstring)null)),
                   "std::map< std::wstring,std::wstring,std::less< std::wstring > > const & type is null"),
      Tuple.Create((Action)(() => new KVStoreMap((KVStoreMap)null)),
                   "std::map< std::string,brackenfold::KVStore,std::less< std::string > > const & type is null"),
    };
    foreach (var c in cases) ContainerCheck.NullArgument(c.Item1, c.Item2, c.Item2);

    var source = new MapStringWString();
    source.Add("a", "1");
    var copy = new MapStringWString(source);
    source.setitem("a", "2");
    Check.Equal("1", copy.getitem("a"), "a copy is separate");
  }

  static List<T> Iterate<T>(Func<IntPtr> begin, Func<IntPtr, T> next, Action<IntPtr> destroy, uint count) {
    var keys = new List<T>();
    IntPtr it = begin();
    for (uint i = 0; i < count; ++i) keys.Add(next(it));
    destroy(it);
    return keys;
  }

  [Test]
  public static void KeysComeInTheHostsOrder() {
    var s = new MapStringString();
    foreach (string k in new[] { "a", "B", "ab", "\u00e9", "" }) s.Add(k, k);
    string expected = "|B|a|ab|\u00e9";
    Check.Equal(expected, string.Join("|", s.getKeys()), "narrow keys by unsigned byte");
    Check.Equal(expected, string.Join("|", Iterate(s.create_iterator_begin, s.get_next_key, s.destroy_iterator, s.size())),
                "iteration in the same order");

    var u = new MapUintWString();
    foreach (uint k in new[] { 0xFFFFFFFFu, 1u, 0u, 0x80000000u }) u.Add(k, "");
    Check.Equal("0,1,2147483648,4294967295", string.Join(",", u.getKeys()), "unsigned keys");

    // By UTF-16 unit: a character above U+FFFF (a surrogate pair, D83D...) sorts
    // before U+E000 and after U+D7FF.
    var w = new MapWstringWstring();
    foreach (string k in new[] { "\uE000", "\U0001F600", "\uD7FF", "a", "\U0001F600a" }) w.Add(k, k);
    string wide = "a|\uD7FF|\U0001F600|\U0001F600a|\uE000";
    Check.Equal(wide, string.Join("|", w.getKeys()), "wide keys by UTF-16 unit");
    Check.Equal(wide, string.Join("|", Iterate(w.create_iterator_begin, w.get_next_key, w.destroy_iterator, w.size())),
                "wide iteration in the same order");
    var ws = new MapWStringString();
    ws.Add("\uE000", "");
    ws.Add("\U00010000", "");
    Check.Equal("\U00010000|\uE000", string.Join("|", ws.getKeys()), "MapWStringString");

    using (StringVector none = new MapStringString().getKeys()) Check.Equal(0, none.Count, "no keys");
  }

  [Test]
  public static void IteratorFollowsInsertsAndSurvivesRemoval() {
    var m = new MapStringString();
    m.Add("b", "");
    m.Add("d", "");
    IntPtr it = m.create_iterator_begin();
    Check.Equal("b", m.get_next_key(it), "first key");
    m.Add("a", "");  // before the position (d): not visited
    m.Add("c", "");  // before the position too
    m.Add("e", "");  // after it: visited
    Check.Equal("d", m.get_next_key(it), "the position held");
    Check.Equal("e", m.get_next_key(it), "a key inserted after the position");
    ContainerCheck.OutOfRange(() => m.get_next_key(it), "iterator", "past the end");
    m.destroy_iterator(it);

    // Removing the entry at the position or clearing ends the iteration; the
    // iterator only ever holds copies of keys.
    it = m.create_iterator_begin();
    Check.Equal("a", m.get_next_key(it), "from the start again");
    m.Remove("b");  // the entry at the position
    m.Remove("c");
    Check.Equal("b", m.get_next_key(it), "the removed entry's key");
    Check.Equal("d", m.get_next_key(it), "then the next key in the map");
    m.Clear();
    Check.Equal("e", m.get_next_key(it), "after Clear: the key it held");
    ContainerCheck.OutOfRange(() => m.get_next_key(it), "iterator", "then the end");
    m.destroy_iterator(it);

    var empty = new MapUintWString();
    it = empty.create_iterator_begin();
    ContainerCheck.OutOfRange(() => empty.get_next_key(it), "iterator", "an empty map's iterator is at the end");
    Check.Equal(0u, ContainerNative.CSharp_BrackenfoldfSwigfcommon_MapUintWString_get_next_key___(
        ContainerNative.Handle(empty), it), "a zero result");
    Check.Throws<ArgumentOutOfRangeException>(() => empty.size(), "the report was pending");
    empty.destroy_iterator(it);
  }

  [Test]
  public static void KVStoreMapHoldsRecords() {
    var map = new KVStoreMap();
    var record = new KVStore();
    record.setIntAt("n", 1);
    map.Add("r", record);
    record.setIntAt("n", 2);
    KVStore view = map.getitem("r");
    Check.Equal(1, view.getIntAt("n"), "Add stores a copy");
    var replacement = new KVStore();
    replacement.setIntAt("n", 3);
    map.setitem("r", replacement);
    Check.Equal(3, view.getIntAt("n"), "the view sees a later setitem");
    view.setIntAt("n", 4);
    Check.Equal(4, map.getitem("r").getIntAt("n"), "changes through the view change the stored record");
    map.setitem("r", view);
    Check.Equal(4, view.getIntAt("n"), "assigning a record its own view changes nothing");

    string message = "std::map< std::string,brackenfold::KVStore >::mapped_type const & type is null";
    ContainerCheck.NullArgument(() => map.Add("r", null), message, "Add of a null record to a present key");
    ContainerCheck.NullArgument(() => map.Add("new", null), message, "Add of a null record");
    ContainerCheck.NullArgument(() => map.setitem("new", null), message, "setitem of a null record");
    Check.True(!map.ContainsKey("new"), "nothing stored");
    ContainerCheck.OutOfRange(() => map.Add("r", record), "key already exists", "Add of a present key");
    ContainerCheck.OutOfRange(() => map.getitem("x"), "key not found", "getitem of an absent key");
    Check.Equal("r", string.Join(",", map.getKeys()), "keys");
  }
}

static class ContainerNative {
  const string Module = "Brackenfold";

  // The native address a proxy holds.
  public static IntPtr Handle(object proxy) {
    var field = proxy.GetType().GetField("swigCPtr",
        System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance);
    return ((HandleRef)field.GetValue(proxy)).Handle;
  }

  [DllImport(Module)] public static extern IntPtr CSharp_BrackenfoldfSwigfcommon_new_IntVector__SWIG_1___(IntPtr source);
  [DllImport(Module)] public static extern IntPtr CSharp_BrackenfoldfSwigfcommon_new_IntVector__SWIG_2___(int capacity);
  [DllImport(Module)] public static extern uint CSharp_BrackenfoldfSwigfcommon_MapUintWString_get_next_key___(IntPtr map, IntPtr it);
  [DllImport(Module)] public static extern uint CSharp_BrackenfoldfSwigfcommon_KVStore_getBoolAt__SWIG_0___(IntPtr record, string key, uint value);
  [DllImport(Module)] public static extern IntPtr CSharp_BrackenfoldfSwigfcommon_KVStore_getDataAt__SWIG_0___(IntPtr record, string key, IntPtr value);
}

}
