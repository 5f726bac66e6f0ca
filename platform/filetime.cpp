/*
 * Converts times by way of Unix seconds: the two halves of a FILETIME are joined into one tick
 * count, divided down to seconds, moved by the distance between the epochs and handed to the C
 * library's calendar functions. The local-time pair instead shifts the tick count by the zone's
 * offset. Outputs are written after the checks have passed, so a refused call leaves them as they
 * were.
 */
#include "platform/filetime.h"

#include <ctime>

#include "platform/errors.h"

namespace {

const long long kTicksPerSecond = 10000000LL;
const long long kEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
const unsigned long long kMaxTicks = 0x7FFFFFFFFFFFFFFFULL;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
unsigned long long ticksOf(const FILETIME* ft)
{
    return static_cast<unsigned long long>(ft->dwHighDateTime) << 32 | ft->dwLowDateTime;
}

void setTicks(LPFILETIME ft, unsigned long long ticks)
{
    ft->dwLowDateTime = static_cast<DWORD>(ticks);
    ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// The local zone's offset from UTC, in seconds, at a UTC instant.
long long zoneOffsetAt(long long unixSeconds)
{
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm parts {};
    // A failed lookup counts as no offset, so the time is then treated as UTC.
    if (!::localtime_r(&t, &parts)) return 0;
    return parts.tm_gmtoff;
}

BOOL invalid()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime)
{
    if (!lpFileTime || !lpSystemTime) return invalid();
    const unsigned long long ticks = ticksOf(lpFileTime);
    if (ticks > kMaxTicks) return invalid();
    // Negative for dates before 1970: zero ticks give -11644473600.
    const long long seconds = static_cast<long long>(ticks / kTicksPerSecond) - kEpochSeconds;
    time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    // The tick limit alone is not enough, because kMaxTicks itself falls in the year 30828.
    if (!::gmtime_r(&t, &parts) || parts.tm_year + 1900 > 30827) return invalid();
    lpSystemTime->wYear = static_cast<WORD>(parts.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(parts.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(parts.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(parts.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(parts.tm_sec);
    // The remainder is the fraction of a second in ticks: 1234567 / 10000 gives 123 ms and the
    // rest is dropped.
    lpSystemTime->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime)
{
    if (!lpSystemTime || !lpFileTime) return invalid();
    const SYSTEMTIME& st = *lpSystemTime;
    // The day is checked against 31 for every month here; wDayOfWeek is ignored.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 ||
        st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
        return invalid();
    struct tm parts {};
    parts.tm_year = st.wYear - 1900;
    parts.tm_mon = st.wMonth - 1;
    parts.tm_mday = st.wDay;
    parts.tm_hour = st.wHour;
    parts.tm_min = st.wMinute;
    parts.tm_sec = st.wSecond;
    // timegm normalises the fields in place: 29 February 2026 becomes 1 March, so tm_mday turns
    // from 29 into 1 and no longer matches.
    const long long seconds = static_cast<long long>(::timegm(&parts));
    if (parts.tm_mday != st.wDay) return invalid();  // 31 April and the like
    setTicks(lpFileTime, static_cast<unsigned long long>((seconds + kEpochSeconds) * kTicksPerSecond +
                                                         st.wMilliseconds * 10000LL));
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime)
{
    if (!lpFileTime || !lpLocalFileTime) return invalid();
    const unsigned long long ticks = ticksOf(lpFileTime);
    const long long offset = zoneOffsetAt(static_cast<long long>(ticks / kTicksPerSecond) - kEpochSeconds);
    // A negative offset wraps as unsigned and the addition wraps back, so -5 hours does subtract
    // five hours.
    setTicks(lpLocalFileTime, ticks + static_cast<unsigned long long>(offset * kTicksPerSecond));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime)
{
    if (!lpLocalFileTime || !lpFileTime) return invalid();
    const unsigned long long ticks = ticksOf(lpLocalFileTime);
    // The first lookup treats the local time as UTC to get a near offset, the second uses the
    // corrected instant. With a zone at +2, local 02:00 leads to 00:00 UTC and its offset is the
    // one applied.
    const long long localSeconds = static_cast<long long>(ticks / kTicksPerSecond) - kEpochSeconds;
    // The offset in effect at the UTC instant the local time names.
    const long long offset = zoneOffsetAt(localSeconds - zoneOffsetAt(localSeconds));
    setTicks(lpFileTime, ticks - static_cast<unsigned long long>(offset * kTicksPerSecond));
    return TRUE;
}
