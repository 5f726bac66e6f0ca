/*
 * Checks that an address comes out the same whichever way it is put in, and that having no address
 * stays apart from the all-zero address. A table of texts is run through both text constructors
 * and the narrow assignment, while the other tests cover numbers, raw bytes, comparison and
 * copying. Results are read back through the public text, number and emptiness accessors, so the
 * bytes and the stored text are both checked.
 */
#include "core/common/CMacAddress.h"

#include <gtest/gtest.h>

#include <string>

using brackenfold::CMacAddress;

namespace {

struct ParseCase {
    const char* text;
    const wchar_t* expectedText;  // L"" for the empty address
    uint64_t expectedValue;
};

// Pairs are taken by position, not by separator. In "AABBCCDDEEFF" they sit at indexes 0-1, 3-4,
// 6-7 and 9-10, giving AA, BC, DD and EF; a fifth would need index 13 of a 12-character text, so
// the last two bytes stay zero.
const ParseCase kParseCases[] = {
    {"aa:bb:cc:dd:ee:ff", L"AA:BB:CC:DD:EE:FF", 0xAABBCCDDEEFFull},
    {"AA-BB-CC-DD-EE-FF", L"AA:BB:CC:DD:EE:FF", 0xAABBCCDDEEFFull},
    {"01x23y45z67_89 aB", L"01:23:45:67:89:AB", 0x0123456789ABull},  // any separator
    {"AA:BB", L"AA:BB:00:00:00:00", 0xAABB00000000ull},
    {"AA:BB:C", L"AA:BB:00:00:00:00", 0xAABB00000000ull},             // lone last digit ignored
    {"A", L"00:00:00:00:00:00", 0},                                   // no complete first pair
    {"AABBCCDDEEFF", L"AA:BC:DD:EF:00:00", 0xAABCDDEF0000ull},        // positions 2, 5, 8 are separators
    {"11:22:33:44:55:66:77:88", L"11:22:33:44:55:66", 0x112233445566ull},
    {"AA:GG:CC:DD:EE:FF", L"", 0},
    {" AA:BB:CC:DD:EE:FF", L"", 0},
    {"AA:BB:CC:DD:EE:FG", L"", 0},                                    // bad digit in the last pair
    {"", L"00:00:00:00:00:00", 0},
};

}  // namespace

TEST(CMacAddress, ParsesNarrowAndWideTextAlike)
{
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.text);
        std::string narrow(c.text);
        std::wstring wide(narrow.begin(), narrow.end());
        CMacAddress fromNarrow(narrow);
        CMacAddress fromWide(wide);
        // Starts from a set address with nonzero bytes, so anything the assignment failed to
        // replace would show up.
        CMacAddress assigned(uint64_t{0x010203040506});
        assigned = narrow;
        for (const CMacAddress* a : {&fromNarrow, &fromWide, &assigned}) {
            EXPECT_EQ(a->getStdStringAddress(), std::wstring(c.expectedText));
            EXPECT_EQ(a->getUllAddress(), c.expectedValue);
            EXPECT_EQ(a->isEmpty(), c.expectedText[0] == L'\0');
        }
    }
}

// The literal is split after \xFF11 because a hexadecimal escape takes in every hex digit that
// follows, and the next character is a 1.
TEST(CMacAddress, WideCharacterOutsideAsciiIsNotADigit)
{
    // A full-width digit must not pass as '1'.
    CMacAddress a(std::wstring(L"\xFF11" L"1:22:33:44:55:66"));
    EXPECT_TRUE(a.isEmpty());
}

TEST(CMacAddress, NumberRoundTripsThroughTextAndBytes)
{
    // These values all fit in 48 bits, so the round trip has to be exact.
    const uint64_t values[] = {0, 1, 0xAABBCCDDEEFFull, 0xFFFFFFFFFFFFull, 0x0000A0B0C0D0E0F0ull};
    for (uint64_t v : values) {
        SCOPED_TRACE(v);
        CMacAddress fromValue(v);
        EXPECT_FALSE(fromValue.isEmpty());
        EXPECT_EQ(fromValue.getUllAddress(), v);
        CMacAddress fromText(fromValue.getStdStringAddress());
        EXPECT_EQ(fromText.getUllAddress(), v);
        EXPECT_EQ(fromText, fromValue);
    }
    // The type is spelled out because a plain 0 also converts to a null pointer, which would make
    // the constructor call ambiguous.
    CMacAddress zero(uint64_t{0});
    EXPECT_EQ(zero.getStdStringAddress(), L"00:00:00:00:00:00");

    // Bits above 47 are dropped.
    CMacAddress high(uint64_t{0xFFFF123456789ABCull});
    EXPECT_EQ(high.getUllAddress(), 0x123456789ABCull);
    EXPECT_EQ(high.getStdStringAddress(), L"12:34:56:78:9A:BC");

    const uint8_t bytes[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    CMacAddress fromBytes(bytes);
    EXPECT_EQ(fromBytes.getStdStringAddress(), L"00:1A:7D:DA:71:13");
    EXPECT_EQ(fromBytes.getUllAddress(), 0x001A7DDA7113ull);
}

TEST(CMacAddress, EmptyIsDistinctFromAllZero)
{
    CMacAddress empty;
    CMacAddress nullBytes(static_cast<const uint8_t*>(nullptr));
    CMacAddress zeroText(std::string(""));
    CMacAddress zeroValue(uint64_t{0});

    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.getStdStringAddress(), L"");
    EXPECT_EQ(empty.getUllAddress(), 0u);
    EXPECT_TRUE(nullBytes.isEmpty());
    EXPECT_FALSE(zeroText.isEmpty());

    EXPECT_TRUE(empty == nullBytes);
    EXPECT_FALSE(empty != nullBytes);
    EXPECT_TRUE(zeroText == zeroValue);
    EXPECT_FALSE(empty == zeroText);
    // Both sides hold six zero bytes and differ only in their text, so the test runs in both
    // operand orders to cover an empty left and an empty right side.
    EXPECT_TRUE(empty != zeroValue);
    EXPECT_TRUE(zeroValue != empty);
    EXPECT_TRUE(CMacAddress(uint64_t{1}) != zeroValue);
}

TEST(CMacAddress, AssignmentsReplaceTheWholeValue)
{
    CMacAddress a(uint64_t{0x112233445566});
    // AA is stored before the first Z is rejected, so this also shows that a partly read address
    // is not kept.
    a = std::wstring(L"AA:ZZ");  // a bad parse empties a set address
    EXPECT_TRUE(a.isEmpty());
    a = uint64_t{0x0102};
    EXPECT_EQ(a.getStdStringAddress(), L"00:00:00:00:01:02");
    a = static_cast<const uint8_t*>(nullptr);
    EXPECT_TRUE(a.isEmpty());

    CMacAddress source(std::string("de:ad:be:ef:00:01"));
    CMacAddress copy(source);
    CMacAddress assigned;
    assigned = source;
    EXPECT_EQ(copy.getStdStringAddress(), L"DE:AD:BE:EF:00:01");
    EXPECT_EQ(assigned, source);
    // The braces make this an object; with parentheses the line would declare a function.
    CMacAddress emptyCopy{CMacAddress()};
    EXPECT_TRUE(emptyCopy.isEmpty());
}
