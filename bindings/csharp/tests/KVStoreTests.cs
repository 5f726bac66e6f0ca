// Key-value records seen from the host: getters that store their defaults, kinds
// kept apart, Context addresses, nested records, byte data and their views.
using System;
using System.Linq;
using System.Runtime.InteropServices;
using Brackenfold.Swig.common;

namespace BindingTests {

public static class KVStoreTests {
  [Test]
  public static void GettersStoreTheirDefaults() {
    var r = new KVStore();
    Check.Equal(0, r.getIntAt("n"), "absent without default: 0");
    Check.Equal(0, r.getIntAt("n", 7), "the stored 0 wins over a later default");
    Check.Equal(7, r.getIntAt("m", 7), "absent with default: the default");
    Check.Equal(7, r.getIntAt("m", 8), "and it was stored");
    r.setIntAt("m", 9);
    Check.Equal(9, r.getIntAt("m", 1), "setIntAt replaces");

    Check.Equal(0.0f, r.getFloatAt("m"), "kinds are apart: Float of an Int key");
    Check.Equal(9, r.getIntAt("m"), "the Int entry stays");
    Check.Equal(2.5f, r.getFloatAt("f", 2.5f), "Float default");
    Check.Equal("", r.getStringAt("s"), "String zero value");
    Check.Equal("", r.getStringAt("s", "late"), "stored empty string");
    Check.Equal("caf\u00e9", r.getStringAt("t", "caf\u00e9"), "String default");
    Check.Equal("", r.getStringAt("u", null), "a null default is the empty string");
    Check.Equal("a\U0001F600", r.getWStringAt("w", "a\U0001F600"), "WString default");
    r.setWStringAt("w", null);
    Check.Equal("", r.getWStringAt("w"), "a null value is the empty string");
    Check.True(!r.getBoolAt("b"), "Bool zero value");
    Check.True(!r.getBoolAt("b", true), "stored false");

    IntPtr handle = ContainerNative.Handle(r);
    Check.Equal(1u, ContainerNative.CSharp_BrackenfoldfSwigfcommon_KVStore_getBoolAt__SWIG_0___(handle, "two", 2),
                "any non-zero default is true, returned as 1");
    Check.Equal(1u, ContainerNative.CSharp_BrackenfoldfSwigfcommon_KVStore_getBoolAt__SWIG_0___(handle, "two", 0),
                "and true was stored");
    Check.Equal(1u, ContainerNative.CSharp_BrackenfoldfSwigfcommon_KVStore_getBoolAt__SWIG_0___(handle, null, 5),
                "a null key is the empty key");
    Check.True(r.getBoolAt(""), "the empty key");
  }

  [Test]
  public static void ContextHoldsTheHostsAddress() {
    IntPtr memory = Marshal.AllocHGlobal(16);
    try {
      var r = new KVStore();
      Check.Equal(IntPtr.Zero, r.getContextAt("c"), "absent: null");
      Check.Equal(IntPtr.Zero, r.getContextAt("c", memory), "the empty entry was stored");
      Check.Equal(memory, r.getContextAt("d", memory), "a default address");
      r.setContextAt("c", memory + 8);
      Check.Equal(memory + 8, r.getContextAt("c"), "the set address");
      var copy = new KVStore(r);
      r.setContextAt("c", IntPtr.Zero);
      Check.Equal(memory + 8, copy.getContextAt("c"), "a copy holds the same address");
      copy.Dispose();
      r.Dispose();
      // The records never owned the memory: it is still the host's to free.
    } finally {
      Marshal.FreeHGlobal(memory);
    }
  }

  [Test]
  public static void NestedRecordsAreViews() {
    var r = new KVStore();
    r.setIntAt("plain", 1);
    KVStore inner = r.getKVStoreAt("inner");
    inner.setStringAt("name", "x");
    Check.Equal("x", r.getKVStoreAt("inner").getStringAt("name"), "a value set through the view");
    var deeper = new KVStore();
    deeper.setIntAt("depth", 2);
    inner.setKVStoreAt("deeper", deeper);
    deeper.setIntAt("depth", 3);
    Check.Equal(2, r.getKVStoreAt("inner").getKVStoreAt("deeper").getIntAt("depth"), "setKVStoreAt copies");

    var copy = new KVStore(r);
    inner.setStringAt("name", "changed");
    Check.Equal("x", copy.getKVStoreAt("inner").getStringAt("name"), "a copy holds its own nested records");
    Check.Equal(2, copy.getKVStoreAt("inner").getKVStoreAt("deeper").getIntAt("depth"), "copied in depth");

    var fallback = new KVStore();
    fallback.setIntAt("from", 5);
    Check.Equal(5, r.getKVStoreAt("other", fallback).getIntAt("from"), "a default record is stored as a copy");
    fallback.setIntAt("from", 6);
    Check.Equal(5, r.getKVStoreAt("other").getIntAt("from"), "the stored copy stays");

    KVStoreMap nested = r.getKVStoreMap();
    Check.Equal("inner,other", string.Join(",", nested.getKeys()), "the map lists only nested records");
    nested.getitem("inner").setIntAt("via", 1);
    Check.Equal(1, r.getKVStoreAt("inner").getIntAt("via"), "the map is the record's own");
    Check.True(nested.Remove("other"), "removed through the map");
    Check.Equal(0, r.getKVStoreAt("other").getIntAt("from"), "gone from the record");
    r.setKVStoreAt("self", r.getKVStoreAt("inner"));
    Check.Equal("changed", r.getKVStoreAt("self").getStringAt("name"), "a nested view stored under another key");

    string message = "brackenfold::KVStore const & type is null";
    ContainerCheck.NullArgument(() => r.setKVStoreAt("n", null), message, "setKVStoreAt of null");
    ContainerCheck.NullArgument(() => r.getKVStoreAt("n", null), message, "getKVStoreAt with a null default");
    ContainerCheck.NullArgument(() => new KVStore((KVStore)null), message, "copy of null");
    Check.True(!nested.ContainsKey("n"), "nothing stored");
  }

  [Test]
  public static void DataValuesAreByteVectors() {
    var r = new KVStore();
    var bytes = new ByteVector();
    bytes.Add(1);
    bytes.Add(255);
    r.setDataAt("d", bytes);
    bytes.Add(3);
    ByteVector view = r.getDataAt("d");
    Check.Equal("1,255", string.Join(",", view), "setDataAt copies the bytes");
    view.Add(7);
    Check.Equal("1,255,7", string.Join(",", r.getDataAt("d")), "the view is the stored vector");
    Check.Equal(0, r.getDataAt("empty").Count, "absent without default: an empty vector");

    string message = "std::vector< uint8_t > const & type is null";
    ContainerCheck.NullArgument(() => r.getDataAt("n", null), message, "getDataAt with a null default");
    Check.Equal(IntPtr.Zero, ContainerNative.CSharp_BrackenfoldfSwigfcommon_KVStore_getDataAt__SWIG_0___(
        ContainerNative.Handle(r), "n", IntPtr.Zero), "a null result");
    Check.Throws<ArgumentNullException>(() => r.getIntAt("x"), "the report was pending");
    ContainerCheck.NullArgument(() => r.setDataAt("n", null), message, "setDataAt of null");
    var nine = new ByteVector();
    nine.Add(9);
    Check.Equal("9", string.Join(",", r.getDataAt("n", nine)), "the key was not added");
  }
}

}
