#include "core/common/KVStore.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using brackenfold::KVStore;

// Each kind: an absent key with a default returns and stores it; a second
// default is ignored; the key-only getter stores the kind's zero value.
TEST(KVStore, GettersStoreTheDefaultForEveryKind)
{
    KVStore kv;
    EXPECT_EQ(kv.getBoolAt("b", true), true);
    EXPECT_EQ(kv.getBoolAt("b", false), true);
    EXPECT_EQ(kv.getIntAt("i", 5), 5);
    EXPECT_EQ(kv.getIntAt("i", 7), 5);
    EXPECT_EQ(kv.getStringAt("s", "one"), "one");
    EXPECT_EQ(kv.getStringAt("s", "two"), "one");
    EXPECT_EQ(kv.getWStringAt("w", L"\x263A"), L"\x263A");
    EXPECT_EQ(kv.getWStringAt("w", L"x"), L"\x263A");
    KVStore inner;
    inner.setIntAt("depth", 1);
    EXPECT_EQ(kv.getKVStoreAt("k", inner).getIntAt("depth"), 1);
    EXPECT_EQ(kv.getKVStoreAt("k", KVStore()).getIntAt("depth"), 1);
    auto object = boost::make_shared<int>(42);
    EXPECT_EQ(kv.getContextAt("c", object), object);
    EXPECT_EQ(kv.getContextAt("c", boost::shared_ptr<void>()), object);
    EXPECT_EQ(kv.getDataAt("d", {1, 2, 3}), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(kv.getDataAt("d", {9}), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(kv.getFloatAt("f", 1.5f), 1.5f);
    EXPECT_EQ(kv.getFloatAt("f", 2.5f), 1.5f);

    KVStore zero;
    EXPECT_EQ(zero.getBoolAt("b"), false);
    EXPECT_EQ(zero.getIntAt("i"), 0);
    EXPECT_EQ(zero.getStringAt("s"), "");
    EXPECT_EQ(zero.getWStringAt("w"), L"");
    EXPECT_TRUE(zero.getKVStoreMap().count("k") == 0);
    EXPECT_EQ(zero.getKVStoreAt("k").getKVStoreMap().size(), 0u);
    EXPECT_EQ(zero.getContextAt("c"), nullptr);
    EXPECT_TRUE(zero.getDataAt("d").empty());
    EXPECT_EQ(zero.getFloatAt("f"), 0.0f);
    // The zero values were stored: later defaults do not show.
    EXPECT_EQ(zero.getBoolAt("b", true), false);
    EXPECT_EQ(zero.getIntAt("i", 9), 0);
    EXPECT_EQ(zero.getStringAt("s", "x"), "");
    EXPECT_EQ(zero.getWStringAt("w", L"x"), L"");
    EXPECT_EQ(zero.getKVStoreMap().count("k"), 1u);
    EXPECT_EQ(zero.getContextAt("c", object), nullptr);
    EXPECT_TRUE(zero.getDataAt("d", {1}).empty());
    EXPECT_EQ(zero.getFloatAt("f", 3.0f), 0.0f);
}

TEST(KVStore, KindsAreIndependentAndSettersOverwrite)
{
    KVStore kv;
    kv.setStringAt("x", "text");
    EXPECT_EQ(kv.getBoolAt("x", true), true);  // only the String map had "x"
    EXPECT_EQ(kv.getStringAt("x"), "text");
    kv.setIntAt("x", 3);
    kv.setIntAt("x", 4);
    kv.setStringAt("x", "other");
    EXPECT_EQ(kv.getIntAt("x"), 4);
    EXPECT_EQ(kv.getStringAt("x"), "other");
    EXPECT_EQ(kv.getBoolAt("x"), true);

    kv.setIntAt("", -1);  // the empty key is a key like any other
    EXPECT_EQ(kv.getIntAt("", 8), -1);

    // References from getters write through.
    kv.getDataAt("bytes").push_back(7);
    EXPECT_EQ(kv.getDataAt("bytes"), (std::vector<uint8_t>{7}));
}

TEST(KVStore, CopiesAreDeepExceptForContexts)
{
    KVStore original;
    original.getKVStoreAt("nested").setIntAt("n", 1);
    auto shared = boost::make_shared<int>(10);
    original.setContextAt("ctx", shared);

    KVStore copy(original);
    copy.getKVStoreAt("nested").setIntAt("n", 2);
    *boost::static_pointer_cast<int>(copy.getContextAt("ctx")) = 11;
    EXPECT_EQ(original.getKVStoreAt("nested").getIntAt("n"), 1);
    EXPECT_EQ(*shared, 11);

    KVStore assigned;
    assigned.setIntAt("stale", 1);
    assigned = original;
    EXPECT_EQ(assigned.getIntAt("stale", 99), 99);  // replaced, not merged
    EXPECT_EQ(assigned.getKVStoreAt("nested").getIntAt("n"), 1);
    assigned = assigned;
    EXPECT_EQ(assigned.getKVStoreAt("nested").getIntAt("n"), 1);

    // A read before a copy shows in the copy: reading stored the default.
    KVStore reader;
    reader.getIntAt("x", 5);
    KVStore afterRead(reader);
    EXPECT_EQ(afterRead.getIntAt("x", 0), 5);
}

TEST(KVStore, NestedRecordsCanBeStoredFromInsideThemselves)
{
    KVStore kv;
    kv.getKVStoreAt("a").getKVStoreAt("b").setStringAt("leaf", "value");
    // Replacing "a" by its own child must not read the child after freeing it.
    kv.setKVStoreAt("a", kv.getKVStoreAt("a").getKVStoreAt("b"));
    EXPECT_EQ(kv.getKVStoreAt("a").getStringAt("leaf"), "value");
    EXPECT_EQ(kv.getKVStoreAt("a").getKVStoreMap().count("b"), 0u);

    kv.getKVStoreMap().erase("a");
    EXPECT_EQ(kv.getKVStoreMap().size(), 0u);
}
