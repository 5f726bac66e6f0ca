/*
 * Checks the time conversions against known instants, inputs that must be refused, and time zones
 * written as POSIX TZ strings. The table tests convert each value and then convert the result
 * back, so a mistake in either direction shows. The zone tests change the TZ variable of the whole
 * process, which is why their fixture saves it beforehand and restores it afterwards.
 */
#include "platform/filetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/errors.h"

namespace {

unsigned long long ticks(const FILETIME& ft) { return static_cast<unsigned long long>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

FILETIME fileTime(unsigned long long value)
{
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

TEST(FileTime, SystemTimeBothWays)
{
    // Days of the week count from Sunday as 0, so 1 January 1601 is a Monday and 1 January 1970 a
    // Thursday. The third case adds 1234567 ticks, or 123.4567 ms, to a whole second.
    const struct {
        unsigned long long ticks;
        SYSTEMTIME st;  // year, month, day of week, day, hour, minute, second, ms
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {(1773500966ULL + 11644473600ULL) * 10000000ULL + 1234567, {2026, 3, 6, 14, 15, 9, 26, 123}},
        {(951782400ULL + 11644473600ULL) * 10000000ULL, {2000, 2, 2, 29, 0, 0, 0, 0}},  // a leap day
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        FILETIME ft = fileTime(c.ticks);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(c.st.wYear, st.wYear);
        EXPECT_EQ(c.st.wMonth, st.wMonth);
        EXPECT_EQ(c.st.wDayOfWeek, st.wDayOfWeek);
        EXPECT_EQ(c.st.wDay, st.wDay);
        EXPECT_EQ(c.st.wHour, st.wHour);
        EXPECT_EQ(c.st.wMinute, st.wMinute);
        EXPECT_EQ(c.st.wSecond, st.wSecond);
        EXPECT_EQ(c.st.wMilliseconds, st.wMilliseconds);
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        // SYSTEMTIME holds no ticks below a millisecond, so 1234567 extra ticks come back as
        // 1230000.
        EXPECT_EQ(c.ticks / 10000 * 10000, ticks(back));  // to the millisecond
    }
}

TEST(FileTime, Refusals)
{
    SYSTEMTIME st{};
    // One tick past the largest count that is accepted.
    FILETIME ft = fileTime(0x8000000000000000ULL);
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
    // In order: a year before 1601, month 13, 31 April, 29 February in a common year, hour 24 and
    // 1000 ms. The two impossible days pass the plain range check and are caught after timegm has
    // moved them into the next month.
    const SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0}, {2026, 13, 0, 1, 0, 0, 0, 0}, {2026, 4, 0, 31, 0, 0, 0, 0},
        {2026, 2, 0, 29, 0, 0, 0, 0},  {2026, 1, 0, 1, 24, 0, 0, 0}, {2026, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const SYSTEMTIME& s : bad) {
        SCOPED_TRACE(std::to_string(s.wYear) + "-" + std::to_string(s.wMonth) + "-" + std::to_string(s.wDay));
        EXPECT_FALSE(SystemTimeToFileTime(&s, &ft));
    }
    EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, &ft));
    EXPECT_FALSE(LocalFileTimeToFileTime(&ft, nullptr));
}

// The process's zone, switched for the test and back.
class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* zone = std::getenv("TZ");
        // Kept apart from the text so that TearDown can tell an unset TZ from an empty one.
        m_hadZone = zone != nullptr;
        // Copied, because the pointer from getenv may not survive the later setenv.
        if (zone) m_zone = zone;
    }
    // Runs after a failed assertion too, so a later test does not inherit the zone. tzset makes
    // the C library read the restored value.
    void TearDown() override
    {
        if (m_hadZone)
            ::setenv("TZ", m_zone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static void useZone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    bool m_hadZone = false;
    std::string m_zone;
};

TEST_F(ZoneTest, LocalTimeFollowsTheZoneAndItsSummerTime)
{
    const unsigned long long hour = 3600ULL * 10000000ULL;
    const unsigned long long winter = (1767225600ULL + 11644473600ULL) * 10000000ULL;  // 2026-01-01 00:00 UTC
    const unsigned long long summer = (1783036800ULL + 11644473600ULL) * 10000000ULL;  // 2026-07-03 00:00 UTC
    // POSIX offsets count westward: "XST-2" is two hours ahead of UTC and "YST5" five behind. The
    // CET rule starts summer time on the last Sunday of March and ends it on the last Sunday of
    // October, so one string gives +1 in January and +2 in July.
    const struct {
        const char* zone;
        unsigned long long utc;
        long long offsetHours;
    } cases[] = {
        {"UTC0", winter, 0},
        {"XST-2", winter, 2},
        {"YST5", winter, -5},
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, 1},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + (c.utc == summer ? " summer" : " winter"));
        useZone(c.zone);
        FILETIME utc = fileTime(c.utc), local{}, back{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        // Compared as signed numbers so that a negative offset subtracts.
        EXPECT_EQ(static_cast<long long>(c.utc) + c.offsetHours * static_cast<long long>(hour),
                  static_cast<long long>(ticks(local)));
        // Neither instant is near a clock change, so the local time names a single UTC time and
        // must convert back exactly.
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(c.utc, ticks(back));
    }
}

}  // namespace
