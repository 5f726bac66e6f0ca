/*
 * Checks how a format is built from arguments and from a key-value record, and that the two forms
 * convert into each other without loss. A shared helper compares the four fields, so a value
 * landing in the wrong one fails by name.
 */
#include "core/input/InputFormat.h"

#include <gtest/gtest.h>

#include "core/common/KVStore.h"

using namespace brackenfold;

namespace {

void expectFormat(const InputFormat& f, uint32_t mouse, uint32_t keyboard, uint32_t touch, uint32_t flags)
{
    EXPECT_EQ(mouse, f.mouseType);
    EXPECT_EQ(keyboard, f.keyboardType);
    EXPECT_EQ(touch, f.touchType);
    EXPECT_EQ(flags, f.typeFlags);
}

TEST(InputFormatTest, ConstructorsAndTheirDefaults)
{
    expectFormat(InputFormat(), 0, 0, 0, 0);
    // With one argument keyboardType falls back to 2, whereas the constructor without arguments
    // gives 0.
    expectFormat(InputFormat(1), 1, 2, 0, 0);
    expectFormat(InputFormat(1, 3, 2, 1), 1, 3, 2, 1);
    expectFormat(InputFormat(KVStore()), 0, 0, 0, 0);
}

TEST(InputFormatTest, KeyValueFormRoundTrips)
{
    // Distinct values per field catch swapped keys; the last one needs all 32 bits.
    for (const InputFormat& original : {InputFormat(1, 2, 3, 4), InputFormat(0, 7, 2, 3),
                                        InputFormat(0x80000001u, 0, 0xFFFFFFFFu, 0x7FFFFFFFu)}) {
        KVStore record = original.getAsKVStore();
        // The record holds signed values: 0xFFFFFFFF is stored as -1 and must come back as
        // 0xFFFFFFFF.
        EXPECT_EQ(static_cast<int32_t>(original.mouseType), record.getIntAt("mouseType"));
        EXPECT_EQ(static_cast<int32_t>(original.keyboardType), record.getIntAt("keyboardType"));
        EXPECT_EQ(static_cast<int32_t>(original.touchType), record.getIntAt("touchType"));
        EXPECT_EQ(static_cast<int32_t>(original.typeFlags), record.getIntAt("typeFlags"));
        expectFormat(InputFormat(original.getAsKVStore()), original.mouseType, original.keyboardType,
                     original.touchType, original.typeFlags);
    }
}

TEST(InputFormatTest, ReadingARecordTakesOnlyItsOwnKeysAndLeavesItAlone)
{
    KVStore record;
    record.setIntAt("mouseType", 1);
    record.setIntAt("typeFlags", 2);
    record.setIntAt("other", 9);
    // A value of another type under the right key counts as absent, hence keyboardType 0 below.
    record.setStringAt("keyboardType", "not an int");
    expectFormat(InputFormat(record), 1, 0, 0, 2);

    // The record did not gain the Int keys it lacked.
    KVStore probe(record);
    // Had the constructor stored its default in the caller's record, this would give 0 instead of
    // -1.
    EXPECT_EQ(-1, probe.getIntAt("touchType", -1));
    EXPECT_EQ(-1, probe.getIntAt("keyboardType", -1));
    EXPECT_EQ("not an int", record.getStringAt("keyboardType"));
}

}  // namespace
