/*
 * Drives CExceptionHandler and checks it through two things it leaves behind, the record file and
 * the debug log. Most cases call the filter or an installed hook inside this process with a
 * made-up exception, then read the record back through the profile API from a temporary folder of
 * their own. Cases that have to end a process start this same binary again on
 * CrashChild.DISABLED_Run, choose the failure through an environment variable, and inspect the
 * child's end, its output and its record. The filter, the runtime hooks and the log belong to the
 * whole process, so the fixture resets the filter and log level and cases clear the log before
 * they look for absent lines. Operator new is replaced program-wide so that one case can count
 * allocations.
 */
#include "core/common/CExceptionHandler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/common/Logging.h"
#include "platform/control.h"
#include "platform/windows.h"
#include "tests/support/ChildProcess.h"

// Counts the allocations made through operator new while counting is on (all
// of this test program's allocations pass here).
namespace {
// Raised just around a measured stretch; atomic because operator new can run on several threads at
// once. The flag and the count need no ordering between them, so relaxed access is enough.
std::atomic<bool> g_countAllocations{false};
std::atomic<long> g_allocations{0};
// Gives null on failure and leaves it to the calling operator to throw or to pass the null on. A
// request for 0 bytes asks malloc for 1, because malloc(0) may return null, which would look like
// a failed allocation.
void* countedAllocation(std::size_t size)
{
    if (g_countAllocations.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
}  // namespace

// The default array form of new forwards here, so arrays are counted as well.
void* operator new(std::size_t size)
{
    if (void* p = countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
// Memory from the operators above comes from malloc, so the plain, sized and nothrow deletes are
// all replaced to hand it to free; leaving one to the library could pair malloc with a different
// release.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

// Outside the unnamed namespace: the compiler must not know every overrider.
namespace purecall {
// Makes a real pure virtual call: the constructor runs callPure() while the object's virtual table
// is still PureBase's, where the slot of pure() has no function.
struct PureBase {
    PureBase() { callPure(); }
    virtual ~PureBase() = default;
    virtual void pure() = 0;
    // During construction the object is a PureBase: through a pointer the compiler cannot
    // see through, the call reaches the pure virtual slot.
    __attribute__((noinline)) void callPure()
    {
        self = this;
        self->pure();
    }
    // The pointer itself is volatile, not the object it points to, so both the store and the load
    // in callPure() have to happen and the call cannot be resolved from what is known about this.
    static PureBase* volatile self;
};
PureBase* volatile PureBase::self = nullptr;
// Overrides pure() so that the class can be instantiated. The override is not what the constructor
// reaches, since the derived part is not yet in place when PureBase() runs.
struct PureDerived : PureBase {
    void pure() override {}
};
}  // namespace purecall

namespace {

// The running binary's file name, which is how the record file's name starts: "/build/bin/tests"
// gives "tests". With no slash, find_last_of returns npos, npos + 1 wraps to 0, and the whole path
// is returned.
std::string executableStem()
{
    char buffer[4096];
    // readlink adds no terminating NUL and returns -1 on failure, so the string is built from the
    // returned length, and a failure gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(path.find_last_of('/') + 1);
}

// Searches everything logged since the last bfsim_debug_clear(), so a check that a line is absent
// means something only after a clear.
bool logged(const std::string& text) { return bfsim::debugOutput().find(text) != std::string::npos; }

// Supplies a code address whose symbol the tests know. They take its address and do not call it;
// the attribute and the empty asm keep it a separate function with a body.
__attribute__((noinline)) int markerFunction(int x)
{
    asm volatile("");
    return x + 1;
}

// The installed process filter: swapped out and back in.
LPTOP_LEVEL_EXCEPTION_FILTER currentFilter()
{
    // SetUnhandledExceptionFilter returns the old filter only while setting another, so reading it
    // takes two calls, with no filter in place between them. Fetch the pointer before starting
    // threads that are to use it.
    LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(current);
    return current;
}

// Shows whether the handler passed an exception on. It is reset for each test, and again for each
// row of the table test.
int g_savedCalls = 0;
LONG WINAPI savedFilter(EXCEPTION_POINTERS*)
{
    ++g_savedCalls;
    return EXCEPTION_CONTINUE_EXECUTION;  // a marker no other step answers
}

// The least an exception needs for the filter: a code and an address, with the other record fields
// zero. The context is null, so the handler captures the stack itself. The pointers member refers
// to this object's own record, so a copy would still point into the original.
struct FakeException {
    EXCEPTION_RECORD record{};
    EXCEPTION_POINTERS pointers{&record, nullptr};
    explicit FakeException(DWORD code, const void* address = reinterpret_cast<const void*>(&markerFunction))
    {
        record.ExceptionCode = code;
        record.ExceptionAddress = const_cast<void*>(address);
    }
};

class CrashRecords : public ::testing::Test {
protected:
    // The temporary path has to be set before a handler builds its record path, or the record
    // would land outside this test's folder.
    void SetUp() override
    {
        bfsim_set_temp_path(folder.path().c_str());
        set_log_level(0);
        g_savedCalls = 0;
    }
    // Some cases install savedFilter beneath the handler, which gives it back when it is unset;
    // clearing the filter here keeps it from reaching the next test.
    void TearDown() override
    {
        set_log_level(6);
        SetUnhandledExceptionFilter(nullptr);
    }

    std::wstring get(const std::wstring& section, const std::wstring& key)
    {
        wchar_t buffer[4096];
        GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer, 4096, file.c_str());
        return buffer;
    }
    // A missing key reads as 0, so a check for a value such as 1 also proves that the key is
    // there.
    UINT getInt(const std::wstring& section, const std::wstring& key)
    {
        return GetPrivateProfileIntW(section.c_str(), key.c_str(), 0, file.c_str());
    }
    // The section's key names in file order, which the order checks depend on. A section that does
    // not exist gives an empty list.
    std::vector<std::wstring> keys(const std::wstring& section)
    {
        std::vector<wchar_t> buffer(32767);
        DWORD n = GetPrivateProfileSectionW(section.c_str(), buffer.data(), 32767, file.c_str());
        std::vector<std::wstring> names;
        // The API returns NUL-terminated items one after another, and n leaves out the final
        // closing NUL. For "A=1" and "B=22" n is 9: pos goes from 0 to 4 and then to 9, where the
        // loop ends.
        for (DWORD pos = 0; pos < n;) {
            std::wstring item(buffer.data() + pos);
            if (item.empty()) break;
            pos += static_cast<DWORD>(item.size()) + 1;
            names.push_back(item.substr(0, item.find(L'=')));
        }
        return names;
    }
    bool fileExists() { return access(bfp::wideToUtf8(file).c_str(), F_OK) == 0; }
    // Replaces the whole file. Binary mode writes the "\r\n" line ends exactly as given.
    void seed(const std::string& text)
    {
        std::ofstream out(bfp::wideToUtf8(file), std::ios::binary);
        out << text;
    }
    // Runs the filter on a handler that need not be installed, so the process's hooks stay as they
    // are; the record path therefore has to be built first.
    LONG record(CExceptionHandler& handler, DWORD code)
    {
        FakeException e(code);
        handler.BuildRecordPath();
        return handler.UnhandledExceptionFilter("test", &e.pointers);
    }

    // Must stay declared before file, whose initialiser reads folder.path(). The executable's name
    // is appended without a separator, so the path has to end with one.
    bftest::TempFolder folder;
    std::wstring file = bfp::utf8ToWide(folder.path() + executableStem() + ".dmpini");
};

// '#' stands for a digit.
bool fitsPattern(const std::wstring& text, const std::wstring& pattern)
{
    // Equal lengths make every index valid in both strings, and also reject unpadded numbers:
    // "7:05" does not fit "##:##".
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == L'#' ? !(text[i] >= L'0' && text[i] <= L'9') : text[i] != pattern[i]) return false;
    return true;
}

// The empty check is needed because find_first_not_of also returns npos for empty text. An "0x"
// prefix fails on its x, so callers strip it first.
bool isLowerHex(const std::wstring& text)
{
    return !text.empty() && text.find_first_not_of(L"0123456789abcdef") == std::wstring::npos;
}

// The record's form for addresses, padded to 16 digits: 0x4012AB becomes "0x00000000004012AB".
std::wstring upperHex16(const void* p)
{
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buffer;
}

TEST_F(CrashRecords, AFirstRecordHoldsEveryKeyInOrderWithItsFormats)
{
    bfsim_set_command_line("host.exe -L \"C:\\logs\"");
    CExceptionHandler handler(false, true);
    // Two bytes past the start, so the symbol has to be found for an address inside the function
    // and not just for its entry point.
    FakeException e(EXCEPTION_ACCESS_VIOLATION, reinterpret_cast<const char*>(&markerFunction) + 2);
    handler.BuildRecordPath();
    EXPECT_EQ(handler.UnhandledExceptionFilter("test", &e.pointers), EXCEPTION_EXECUTE_HANDLER);

    EXPECT_EQ(keys(L"general"), (std::vector<std::wstring>{L"first", L"max", L"last"}));
    EXPECT_EQ(getInt(L"general", L"first"), 1u);
    EXPECT_EQ(getInt(L"general", L"last"), 1u);
    EXPECT_EQ(getInt(L"general", L"max"), 100u);

    std::vector<std::wstring> names = keys(L"1");
    std::vector<std::wstring> identity = {L"Time",      L"Ticks",         L"AppTicks",       L"Version",
                                          L"CommandLine", L"ProcessId",   L"ExceptionCode",  L"ExceptionFlags",
                                          L"ExceptionAddress", L"ExceptionAddressSymbolInfo"};
    // Requires at least 14 keys, ten for identity and four frames, and stops here otherwise,
    // because the iterator ranges and indexes below would run past a shorter list.
    ASSERT_GT(names.size(), identity.size() + 3);
    EXPECT_EQ(std::vector<std::wstring>(names.begin(), names.begin() + 10), identity);
    // Without a context the frames are captured at the handler: the outermost is
    // StackTrace00, written last; the handler's own frame has the highest number.
    size_t frames = names.size() - identity.size();
    wchar_t highest[32];
    // Frames count from 00, so 14 keys mean 4 frames and a highest name of StackTrace03.
    std::swprintf(highest, 32, L"StackTrace%02zu", frames - 1);
    EXPECT_EQ(names[identity.size()], highest);
    EXPECT_EQ(names.back(), L"StackTrace00");
    EXPECT_NE(get(L"1", highest).find(L"CExceptionHandler::WriteStackTrace"), std::wstring::npos);

    EXPECT_TRUE(fitsPattern(get(L"1", L"Time"), L"####/##/## ##:##:##.###")) << bfp::wideToUtf8(get(L"1", L"Time"));
    // stoull throws when the text does not begin with a number, so this fails for a non-numeric
    // value too.
    EXPECT_GE(std::stoull(get(L"1", L"Ticks")), std::stoull(get(L"1", L"AppTicks")));
    EXPECT_EQ(get(L"1", L"Version"), L"0.0.0.0");
    EXPECT_EQ(get(L"1", L"CommandLine"), L"host.exe -L \"C:\\logs\"");
    EXPECT_EQ(getInt(L"1", L"ProcessId"), static_cast<UINT>(getpid()));
    EXPECT_EQ(get(L"1", L"ExceptionCode"), L"0xc0000005");
    EXPECT_EQ(get(L"1", L"ExceptionFlags"), L"0x00000000");
    EXPECT_EQ(get(L"1", L"ExceptionAddress"), upperHex16(e.record.ExceptionAddress));

    wchar_t exe[4096];
    DWORD n = GetModuleFileNameW(nullptr, exe, 4096);
    std::wstring info = get(L"1", L"ExceptionAddressSymbolInfo");
    // Everything before the module offset can be predicted. The offset and base depend on the
    // build and on where the module is loaded, so only their form is checked afterwards.
    std::wstring expectedStart = std::wstring(exe, n) + L"! (anonymous namespace)::markerFunction(int) - " +
                                 upperHex16(e.record.ExceptionAddress) + L", module offset(base): 0x";
    EXPECT_EQ(info.substr(0, expectedStart.size()), expectedStart) << bfp::wideToUtf8(info);
    std::wstring tail = info.substr(expectedStart.size());  // "<offset>(0x<base>)"
    size_t open = tail.find(L"(0x");
    ASSERT_NE(open, std::wstring::npos);
    EXPECT_TRUE(isLowerHex(tail.substr(0, open)));
    // For a tail of "1a2b(0x7f00)" the length is 12 and open is 4, so this takes 12 - 4 - 4 = 4
    // characters from index 7: "7f00", without the "(0x" and the closing bracket.
    EXPECT_TRUE(isLowerHex(tail.substr(open + 3, tail.size() - open - 4)));
    EXPECT_EQ(tail.back(), L')');

    for (const char* line : {"Entering function CExceptionHandler::UnhandledExceptionFilter",
                             "UnhandledExceptionFilter from test - PROCESS CRASHED!",
                             "(EXCEPTION DETAILS!!!) CExceptionHandler::WriteExceptionDetails: Version = 0.0.0.0",
                             "(EXCEPTION DETAILS!!!) CExceptionHandler::WriteExceptionDetails: Command line = host.exe",
                             "(EXCEPTION DETAILS!!!) CExceptionHandler::WriteExceptionDetails: Exception code = 0xc0000005",
                             "(STACK TRACE!!!) CExceptionHandler::WriteStackTrace: Address symbol info: ",
                             "(STACK TRACE!!!) CExceptionHandler::WriteStackTrace: 00: ",
                             "CExceptionHandler::UnhandledExceptionFilter() Terminating process",
                             "Leaving function CExceptionHandler::UnhandledExceptionFilter"})
        EXPECT_TRUE(logged(line)) << line;
}

TEST_F(CrashRecords, TheFilterAnswersByCodeTerminateFlagAndTheFilterBefore)
{
    // A native code with the terminate flag set is answered with 1 and never reaches the earlier
    // filter. Every other combination is passed on: with an earlier filter, its answer comes back;
    // with none, the hook still answers 1. Since 1 can come from either path, the call count and
    // the log line are needed to tell them apart.
    struct Row {
        DWORD code;
        bool terminate;
        bool saved;
        LONG answer;
        bool savedCalled;
        const char* line;
    } rows[] = {
        {EXCEPTION_ACCESS_VIOLATION, true, true, EXCEPTION_EXECUTE_HANDLER, false, "() Terminating process"},
        {EXCEPTION_ACCESS_VIOLATION, true, false, EXCEPTION_EXECUTE_HANDLER, false, "() Terminating process"},
        {0xE06D7363u, true, true, EXCEPTION_CONTINUE_EXECUTION, true,
         "() CLR exception continue search for an exception handler"},
        {0xE0434352u, true, false, EXCEPTION_EXECUTE_HANDLER, false,
         "() CLR exception continue search for an exception handler"},
        {EXCEPTION_ACCESS_VIOLATION, false, true, EXCEPTION_CONTINUE_EXECUTION, true, nullptr},
        {EXCEPTION_ACCESS_VIOLATION, false, false, EXCEPTION_EXECUTE_HANDLER, false, nullptr},
        {0xE0434F4Du, false, true, EXCEPTION_CONTINUE_EXECUTION, true, nullptr},
    };
    // Runs on across the rows, because the record file is kept and each row adds one record to it.
    UINT records = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.code << " terminate " << row.terminate << " saved "
                                        << row.saved);
        bfsim_debug_clear();
        g_savedCalls = 0;
        // Has to come before SetHandler(), which saves the filter it finds as the one to pass on
        // to and to give back.
        SetUnhandledExceptionFilter(row.saved ? savedFilter : nullptr);
        {
            CExceptionHandler handler(false, row.terminate);
            ASSERT_TRUE(handler.SetHandler());
            FakeException e(row.code);
            EXPECT_EQ(currentFilter()(&e.pointers), row.answer);
            EXPECT_EQ(g_savedCalls, row.savedCalled ? 1 : 0);
            EXPECT_EQ(getInt(L"general", L"last"), ++records);
            if (row.line) {
                EXPECT_TRUE(logged(row.line));
            } else {
                EXPECT_FALSE(logged("Terminating process") || logged("CLR exception"));
            }
        }
        EXPECT_EQ(currentFilter(), row.saved ? savedFilter : nullptr);  // given back on destruction
    }
}

TEST_F(CrashRecords, TheNextIndexTrimsToMaxAndRepairsTheGeneralSection)
{
    // The new index is last + 1, and first moves up until at most max records remain: first 1,
    // last 3, max 3 gives index 4 and keeps 2 to 4. A max of 0 or 5000 becomes 100, so after 150
    // records index 151 leaves 151 - 100 + 1 = 52 as the oldest. If first is above last, both
    // become the new index.
    struct Row {
        const char* what;
        std::string seeded;
        UINT first, last, max;
        std::vector<int> gone, kept;
    };
    std::string many = "[general]\r\nfirst=1\r\nlast=150\r\nmax=5000\r\n";
    // Each section gets one key, since keys() cannot tell an empty section from a missing one.
    for (int i = 1; i <= 150; ++i) many += "[" + std::to_string(i) + "]\r\nTime=t\r\n";
    std::vector<Row> rows = {
        {"max 3 with three records", "[general]\r\nfirst=1\r\nlast=3\r\nmax=3\r\n[1]\r\nA=1\r\n[2]\r\nA=1\r\n[3]\r\nA=1\r\n",
         2, 4, 3, {1}, {2, 3, 4}},
        {"max 1", "[general]\r\nfirst=5\r\nlast=5\r\nmax=1\r\n[5]\r\nA=1\r\n", 6, 6, 1, {5}, {6}},
        {"max 0", "[general]\r\nfirst=1\r\nlast=2\r\nmax=0\r\n[1]\r\nA=1\r\n[2]\r\nA=1\r\n", 1, 3, 100, {}, {1, 2, 3}},
        {"max 5000 with 150 records", many, 52, 151, 100, {1, 51}, {52, 150, 151}},
        {"first above last", "[general]\r\nfirst=10\r\nlast=3\r\nmax=100\r\n[3]\r\nA=1\r\n", 4, 4, 100, {}, {3, 4}},
        {"first above last, none yet", "[general]\r\nfirst=7\r\n", 1, 1, 100, {}, {1}},
        {"a section left under the new index", "[general]\r\nfirst=1\r\nlast=1\r\nmax=100\r\n[1]\r\nA=1\r\n[2]\r\nStale=1\r\n",
         1, 2, 100, {}, {1, 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        seed(row.seeded);
        CExceptionHandler handler(false, false);
        record(handler, EXCEPTION_ACCESS_VIOLATION);
        EXPECT_EQ(getInt(L"general", L"first"), row.first);
        EXPECT_EQ(getInt(L"general", L"last"), row.last);
        EXPECT_EQ(getInt(L"general", L"max"), row.max);
        // The listed numbers sit at the edges of the trimmed range, such as 51 gone and 52 kept,
        // where an index off by one would show.
        for (int g : row.gone) EXPECT_TRUE(keys(std::to_wstring(g)).empty()) << g;
        for (int k : row.kept) EXPECT_FALSE(keys(std::to_wstring(k)).empty()) << k;
        // Matters for the row that seeds [2] before record 2 is written: the new record has to
        // replace the old section, not add its keys to it.
        EXPECT_EQ(get(std::to_wstring(row.last), L"Stale"), L"");
        EXPECT_EQ(get(std::to_wstring(row.last), L"ExceptionCode"), L"0xc0000005");
    }
}

TEST_F(CrashRecords, ReadingBackGivesEachUnreportedNativeRecordOnce)
{
    CExceptionHandler handler(false, false);
    EXPECT_TRUE(handler.GetLatestCrashes().empty());
    EXPECT_FALSE(fileExists());  // nothing written without records

    record(handler, EXCEPTION_ACCESS_VIOLATION);
    record(handler, 0xE06D7363u);
    record(handler, EXCEPTION_INT_DIVIDE_BY_ZERO);
    bfsim_debug_clear();
    std::vector<std::wstring> lines = handler.GetLatestCrashes();
    std::vector<size_t> ends;
    // Collects the positions of the empty strings that close each record, so two of them mean two
    // records.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].empty()) ends.push_back(i);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends.back(), lines.size() - 1);
    EXPECT_EQ(lines[0].substr(0, 5), L"Time=");
    EXPECT_EQ(lines[ends[0] + 1].substr(0, 5), L"Time=");
    // Searching only up to the first terminator ties this code to the first record; the next
    // search begins at that terminator and so covers the second.
    EXPECT_NE(std::find(lines.begin(), lines.begin() + static_cast<long>(ends[0]), L"ExceptionCode=0xc0000005"),
              lines.begin() + static_cast<long>(ends[0]));
    EXPECT_NE(std::find(lines.begin() + static_cast<long>(ends[0]), lines.end(), L"ExceptionCode=0xc0000094"),
              lines.end());
    // One past last, which is 3. The skipped record 2 counts as dealt with, so the next call finds
    // nothing left to report.
    EXPECT_EQ(getInt(L"general", L"nextSend"), 4u);
    // The log prints the code as a signed 32-bit number: 0xE06D7363 is 3765269347, and minus
    // 4294967296 that is -529697949.
    EXPECT_TRUE(logged("CExceptionHandler::GetLatestCrashes() CLR exception -529697949 is ignored (index = 2)"));

    EXPECT_TRUE(handler.GetLatestCrashes().empty());
    EXPECT_EQ(getInt(L"general", L"nextSend"), 4u);
}

// Records longer than the first read-back buffer: one whose lines fill it to one
// character short of its end and then one more line (the list is cut where no
// room is left), one cut inside its last line, and one longer than the largest
// buffer, whose cut line is left out. The records after them are still read.
TEST_F(CrashRecords, ReadingBackRecordsLongerThanTheBufferGivesTheirLines)
{
    const size_t kBuffer = 32767;
    const std::string header = "[general]\r\nfirst=1\r\nlast=2\r\nmax=100\r\n";
    auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
    // The line is 2 + 32763 = 32765 characters, so its NUL is at index 32765 and one place is left
    // for the list's closing NUL. The list is then cut exactly between two lines and looks
    // complete, so a reader that only looked for a broken last line would lose B=1.
    const std::string shortOfEnd = "A=" + std::string(kBuffer - 1 - 3, 'v');  // its NUL ends at kBuffer - 2
    // The value alone is as long as the first buffer, so the line can be read whole only with a
    // larger one.
    const std::string past = "B=" + std::string(kBuffer, 'w');
    const std::string huge = "C=" + std::string(1024 * 1024, 'x');
    struct Case {
        const char* what;
        std::string record;
        std::vector<std::wstring> lines;
        bool warned;
    };
    const Case cases[] = {
        {"one short, then a line", shortOfEnd + "\r\nB=1\r\n", {wide(shortOfEnd), L"B=1"}, false},
        {"cut inside the last line", "A=1\r\n" + past + "\r\n", {L"A=1", wide(past)}, false},
        {"longer than the largest buffer", "A=1\r\n" + huge + "\r\n", {L"A=1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seed(header + "[1]\r\n" + c.record + "[2]\r\nTime=b\r\n");
        bfsim_debug_clear();
        CExceptionHandler handler;
        std::vector<std::wstring> expected = c.lines;
        // Record 2 follows in each case, showing that a long record neither stops the reading nor
        // runs into the next one.
        expected.insert(expected.end(), {L"", L"Time=b", L""});
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both lists on failure, with
        // lines of tens of thousands of characters.
        EXPECT_TRUE(handler.GetLatestCrashes() == expected);
        // Also holds for the record that was cut: it counts as reported and will not be read
        // again.
        EXPECT_EQ(getInt(L"general", L"nextSend"), 3u);
        EXPECT_EQ(logged("CExceptionHandler::GetLatestCrashes() record 1 is longer than 1048576 characters"), c.warned);
    }
}

// Each key written on its own would read and parse the whole file again: a
// record's cost would grow with the records before it.
TEST_F(CrashRecords, ARecordCostsTheSameFewAllocationsWhateverTheFileHolds)
{
    CExceptionHandler handler(false, false);
    // The counter is cleared before counting starts and read after it stops, so the result covers
    // one call of record(), including the building of its path.
    auto countRecord = [&] {
        g_allocations = 0;
        g_countAllocations = true;
        record(handler, EXCEPTION_ACCESS_VIOLATION);
        g_countAllocations = false;
        return g_allocations.load();
    };
    set_log_level(6);  // the log lines' own costs are not the record's
    long first = countRecord();
    // With the measured record before and the one after, this makes 1 + 40 + 1 = 42 records.
    for (int i = 0; i < 40; ++i) record(handler, EXCEPTION_ACCESS_VIOLATION);
    long later = countRecord();
    EXPECT_EQ(getInt(L"general", L"last"), 42u);
    RecordProperty("allocations_first_record", static_cast<int>(first));
    RecordProperty("allocations_42nd_record", static_cast<int>(later));
    std::printf("allocations per record: first %ld, 42nd %ld\n", first, later);
    // 41 records come before the last one, so even two more allocations for each of them would add
    // 82 and break the limit of 50. The next check bounds the cost of a single record.
    EXPECT_LT(later, first + 50);
    EXPECT_LT(first, 3000);
}

TEST_F(CrashRecords, ReadingBackStartsAtTheOldestKeptRecord)
{
    // nextSend lags behind first, as it does when records are trimmed before anyone reads them.
    // Reading has to start at the larger of the two, 5, because sections 2 to 4 no longer exist.
    seed("[general]\r\nfirst=5\r\nlast=6\r\nmax=2\r\nnextSend=2\r\n[5]\r\nTime=a\r\n[6]\r\nTime=b\r\n");
    CExceptionHandler handler;
    EXPECT_EQ(handler.GetLatestCrashes(), (std::vector<std::wstring>{L"Time=a", L"", L"Time=b", L""}));
    EXPECT_EQ(getInt(L"general", L"nextSend"), 7u);
}

TEST_F(CrashRecords, TwoReadersAtOnceShareTheRecordsBetweenThem)
{
    CExceptionHandler writer(false, false);
    for (int i = 0; i < 6; ++i) record(writer, EXCEPTION_ACCESS_VIOLATION);
    // Counts terminators across both readers. A record given to both would push the sum above 6
    // and a lost one would leave it below; how the six are divided between the readers is left
    // open.
    std::atomic<int> reported{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            // Each thread has its own instance, so nothing in the object can keep the two apart;
            // reading the records and moving nextSend must exclude readers that use other
            // instances.
            CExceptionHandler reader;
            for (const auto& line : reader.GetLatestCrashes())
                if (line.empty()) ++reported;
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(reported.load(), 6);
}

TEST_F(CrashRecords, OneThreadsInstanceHoldsTheHooksUntilItIsUnsetOnThatThread)
{
    CExceptionHandler first;
    ASSERT_TRUE(first.SetHandler());
    // Tries on a fresh thread, and unsets there as well, because the mutex belongs to the thread
    // that took it. The join makes the result ready before it is returned.
    auto trySet = [](CExceptionHandler& h) {
        bool result = false;
        std::thread([&] {
            result = h.SetHandler();
            if (result) h.UnsetHandler();
        }).join();
        return result;
    };
    CExceptionHandler second;
    EXPECT_FALSE(trySet(second));
    EXPECT_TRUE(logged("CExceptionHandler::SetHandler: Another instance of the object already set the handler"));
    first.UnsetHandler();
    EXPECT_TRUE(trySet(second));

    // Unset on another thread gives the hooks back but not the mutex: the owner
    // thread keeps it until it ends.
    std::atomic<bool> installed{false}, finish{false};
    CExceptionHandler remote;
    std::thread owner([&] {
        // The thread then waits for finish so that it stays alive: a thread that ends abandons its
        // mutex, and the refusal checked below would not happen.
        installed = remote.SetHandler();
        while (!finish) Sleep(1);
    });
    while (!installed) Sleep(1);
    remote.UnsetHandler();
    EXPECT_EQ(currentFilter(), nullptr);
    CExceptionHandler late;
    EXPECT_FALSE(late.SetHandler());
    finish = true;
    // Joining makes sure that the owner has ended, and so has let go of the mutex, before the next
    // attempt.
    owner.join();
    EXPECT_TRUE(late.SetHandler());  // abandoned by its owner
}

// Replaces the recording with a count and a fixed answer, which shows which instance a hook
// reached without writing a file.
struct Counting : CExceptionHandler {
    explicit Counting(LONG answer) : m_answer(answer) {}
    LONG UnhandledExceptionFilter(const char*, EXCEPTION_POINTERS*) override
    {
        ++calls;
        return m_answer;
    }
    int calls = 0;
    LONG m_answer;
};

TEST_F(CrashRecords, InstancesOnOneThreadFormAStack)
{
    SetUnhandledExceptionFilter(savedFilter);
    std::terminate_handler terminateBefore = std::get_terminate();
    std::new_handler newBefore = std::get_new_handler();
    // Both answer "continue search", so a call that went down through each instance in turn would
    // show in lower.calls.
    Counting lower(EXCEPTION_CONTINUE_SEARCH), upper(EXCEPTION_CONTINUE_SEARCH);
    ASSERT_TRUE(lower.SetHandler());
    ASSERT_TRUE(upper.SetHandler());
    FakeException e(EXCEPTION_ACCESS_VIOLATION);
    // The top one answers; passing on reaches the filter from before, once.
    EXPECT_EQ(currentFilter()(&e.pointers), EXCEPTION_CONTINUE_EXECUTION);
    EXPECT_EQ(upper.calls, 1);
    // Passing on skips the instance beneath and goes straight to the filter from before the whole
    // stack.
    EXPECT_EQ(lower.calls, 0);
    EXPECT_EQ(g_savedCalls, 1);

    upper.UnsetHandler();
    currentFilter()(&e.pointers);
    EXPECT_EQ(lower.calls, 1);
    EXPECT_EQ(upper.calls, 1);

    // Removing the lower one of two leaves the upper one in charge.
    ASSERT_TRUE(upper.SetHandler());
    lower.UnsetHandler();
    currentFilter()(&e.pointers);
    EXPECT_EQ(upper.calls, 2);
    EXPECT_EQ(lower.calls, 1);

    // The lower instance is already gone, so the upper one has to give back what the lower had
    // saved. Restoring what it found itself at installation would put the lower instance's hooks
    // back.
    upper.UnsetHandler();
    EXPECT_EQ(currentFilter(), savedFilter);
    EXPECT_EQ(std::get_terminate(), terminateBefore);
    EXPECT_EQ(std::get_new_handler(), newBefore);
    EXPECT_EQ(_get_purecall_handler(), nullptr);
    EXPECT_EQ(_get_invalid_parameter_handler(), nullptr);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// std::get_unexpected is marked deprecated; a wrapper of its own limits the silenced warning to
// this one call.
std::unexpected_handler unexpectedHook() { return std::get_unexpected(); }
#pragma GCC diagnostic pop

TEST_F(CrashRecords, EachRuntimeHookWritesOneRecordWithoutExceptionDetails)
{
    // The first four hooks are called as plain functions, so the test can go on only because they
    // return or, for the new handler, throw. The fifth is reached through a library call that
    // rejects its null path and returns EINVAL.
    struct Hook {
        const char* source;
        std::function<void()> fire;
    } hooks[] = {
        {"CExceptionHandler::_TerminateHandler", [] { std::get_terminate()(); }},
        {"CExceptionHandler::_UnexpectedHandler", [] { unexpectedHook()(); }},
        {"CExceptionHandler::_NewHandler", [] { EXPECT_THROW(std::get_new_handler()(), std::bad_alloc); }},
        {"CExceptionHandler::_PureCallHandler", [] { _get_purecall_handler()(); }},
        {"CExceptionHandler::_InvalidParameterHandler",
         [] {
             wchar_t name[8];
             EXPECT_EQ(_wsplitpath_s(nullptr, nullptr, 0, nullptr, 0, name, 8, nullptr, 0), EINVAL);
         }},
    };
    CExceptionHandler handler;
    ASSERT_TRUE(handler.SetHandler());
    UINT records = 0;
    for (const auto& hook : hooks) {
        SCOPED_TRACE(hook.source);
        bfsim_debug_clear();
        hook.fire();
        std::wstring index = std::to_wstring(++records);
        EXPECT_EQ(getInt(L"general", L"last"), records);
        EXPECT_TRUE(logged(std::string("UnhandledExceptionFilter from ") + hook.source + " - PROCESS CRASHED!"));
        EXPECT_TRUE(logged("CExceptionHandler::WriteExceptionDetails: No exception pointers"));
        EXPECT_TRUE(logged("(STACK TRACE!!!) CExceptionHandler::WriteStackTrace: No crash address available"));
        // These hooks have no exception pointers to read, so the record has no code, while the
        // process id and a stack captured at the handler are still written.
        EXPECT_EQ(get(index, L"ExceptionCode"), L"");
        EXPECT_NE(get(index, L"ProcessId"), L"");
        EXPECT_NE(get(index, L"StackTrace00"), L"");
    }
    // The log is cleared at the start of each round, so after the loop it holds only the last
    // hook's lines; this check needs the invalid-parameter hook to stay last in the table.
    EXPECT_TRUE(logged("CExceptionHandler::_InvalidParameterHandler: Expression: path != nullptr, Function: "
                       "_wsplitpath_s, file: "));
}

TEST_F(CrashRecords, FailuresOnSeveralThreadsAtOnceGetARecordEach)
{
    CExceptionHandler handler(false, false);
    ASSERT_TRUE(handler.SetHandler());
    // Fetched once before the threads start, because reading the filter removes it for a moment.
    // It is then called from threads that did not install it.
    LPTOP_LEVEL_EXCEPTION_FILTER hook = currentFilter();
    // Four different codes, so each record can be matched to the thread that caused it.
    const DWORD codes[] = {0xC0000005u, 0xC0000094u, 0xC000001Du, 0xC0000006u};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (DWORD code : codes) {
        threads.emplace_back([&, code] {
            FakeException e(code);
            ++ready;
            // Spins until all four threads have arrived, so that their calls to the hook overlap
            // as much as possible.
            while (ready < 4) {
            }
            hook(&e.pointers);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(getInt(L"general", L"last"), 4u);
    std::set<std::wstring> seen;
    for (int i = 1; i <= 4; ++i) {
        auto names = keys(std::to_wstring(i));
        // A key that is missing or appears twice would mean that the records of two threads were
        // mixed or written over each other.
        EXPECT_EQ(std::count(names.begin(), names.end(), L"ExceptionCode"), 1) << i;
        EXPECT_EQ(std::count(names.begin(), names.end(), L"Time"), 1) << i;
        seen.insert(get(std::to_wstring(i), L"ExceptionCode"));
    }
    // Four distinct codes in four records show that no failure was lost or recorded twice.
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(CrashRecords, AFolderThatCannotBeMadeGivesNoRecordButStillAnAnswer)
{
    std::string blocker = folder.path() + "plain-file";
    // The unnamed stream closes at the end of the statement, so a regular file stands where the
    // path below needs a folder, and "sub" cannot be created beneath it.
    std::ofstream(blocker) << "x";
    bfsim_set_temp_path((blocker + "/sub/").c_str());
    CExceptionHandler handler(false, true);
    FakeException e(EXCEPTION_ACCESS_VIOLATION);
    handler.BuildRecordPath();
    EXPECT_EQ(handler.UnhandledExceptionFilter("test", &e.pointers), EXCEPTION_EXECUTE_HANDLER);
    EXPECT_TRUE(logged("CExceptionHandler::UnhandledExceptionFilter() Cannot verify dump file path " + blocker +
                       "/sub/" + executableStem() + ".dmpini"));
    // The path is checked before the crash is announced, so this line is missing when no record
    // can be written.
    EXPECT_FALSE(logged("PROCESS CRASHED"));
}

TEST_F(CrashRecords, TextFromOutsideCannotAddKeysOrSections)
{
    // Written as it stands, this text would open a second [general] section with first=99. Each CR
    // and each LF becomes one space, so "\r\n" turns into two spaces and the lone "\n" into one.
    bfsim_set_command_line("host.exe\r\n[general]\r\nfirst=99\nx");
    CExceptionHandler handler(false, false);
    record(handler, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(getInt(L"general", L"first"), 1u);
    EXPECT_EQ(get(L"1", L"CommandLine"), L"host.exe  [general]  first=99 x");
}

TEST_F(CrashRecords, TheVersionIsTheExecutablesFileVersion)
{
    EXPECT_EQ(CExceptionHandler::GetVersion(), L"0.0.0.0");
    // 65535 is the largest value a 16-bit version part can hold. The next call has to show the new
    // numbers, although GetVersion() was already called once with the old ones.
    bfsim_version_set(nullptr, 10, 0, 22621, 65535);
    EXPECT_EQ(CExceptionHandler::GetVersion(), L"10.0.22621.65535");
    CExceptionHandler handler(false, false);
    record(handler, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(get(L"1", L"Version"), L"10.0.22621.65535");
}

// ----------------------------------------------------- crashes in a child



TEST(CrashChild, DISABLED_Run)
{
    // The body of the child process, not a check of its own: the DISABLED_ prefix keeps it out of
    // ordinary runs, and CrashChildren::run starts it by name with both environment variables set,
    // which it requires.
    std::string mode = std::getenv("BF_CHILD_MODE");
    bfsim_set_temp_path(std::getenv("BF_CRASH_DIR"));
    set_log_level(0);
    // Shortens the 10-second limit to 300 ms so that the blocked case ends soon; it has to be set
    // before the crash.
    if (mode == "hang") brackenfold::crashtest::setWatchdogTimeout(300);
    // Allocated and never deleted, so the hooks are still installed while the process is going
    // down.
    static CExceptionHandler* handler = new CExceptionHandler(false, true);
    ASSERT_TRUE(handler->SetHandler());
    if (mode == "crash" || mode == "hang") CExceptionHandler::Crash();
    // Thrown on a thread of its own because an exception that leaves a thread's function calls
    // std::terminate, while one thrown in the test body could be caught by the test framework.
    if (mode == "throw") std::thread([] { throw std::runtime_error("escaped"); }).join();
    if (mode == "purecall") purecall::PureDerived d;
    if (mode == "terminateHandler") {
        // Gives the hooks back first, so that the free function set next is the terminate handler
        // that runs, not the instance's own.
        handler->UnsetHandler();
        std::set_terminate(brackenfold::terminateHandler);
        std::thread([] { throw std::runtime_error("escaped"); }).join();
    }
}

class CrashChildren : public CrashRecords {
protected:
    // The child writes into this test's folder, so get(), getInt() and keys() read its record
    // here. Its log has to be looked for in the returned output, as logged() sees only this
    // process's log.
    bftest::ChildResult run(const std::string& mode)
    {
        return bftest::runSelf("CrashChild.DISABLED_Run",
                               {bftest::crashAsanOptions(), "BF_CHILD_MODE=" + mode, "BF_CRASH_DIR=" + folder.path(),
                                "BF_DEBUG_STDERR=1"});
    }
};

TEST_F(CrashChildren, ANullWriteLeavesOneSymbolisedRecordThatTheNextRunReadsBack)
{
    auto child = run("crash");
    ASSERT_TRUE(child.signaled) << child.output;
    // The child still ends with the signal of the fault itself, although the filter answered that
    // the process should be ended.
    EXPECT_EQ(child.signal, SIGSEGV);
    EXPECT_NE(child.output.find("Entering function CExceptionHandler::Crash"), std::string::npos);
    EXPECT_NE(child.output.find(
                  "UnhandledExceptionFilter from CExceptionHandler::_UnhandledExceptionFilter - PROCESS CRASHED!"),
              std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("CExceptionHandler::UnhandledExceptionFilter() Terminating process"), std::string::npos);

    EXPECT_EQ(getInt(L"general", L"first"), 1u);
    EXPECT_EQ(getInt(L"general", L"last"), 1u);
    EXPECT_EQ(getInt(L"general", L"max"), 100u);
    std::vector<std::wstring> names = keys(L"1");
    // Here the fault comes with a context, so the frames are walked from the faulting instruction
    // outwards and StackTrace00 comes first, the reverse of the order in a record made without
    // one.
    std::vector<std::wstring> expected = {L"Time",      L"Ticks",         L"AppTicks",       L"Version",
                                          L"CommandLine", L"ProcessId",   L"ExceptionCode",  L"ExceptionFlags",
                                          L"ExceptionAddress", L"ExceptionAddressSymbolInfo", L"StackTrace00",
                                          L"StackTrace01"};
    ASSERT_GE(names.size(), expected.size()) << child.output;
    EXPECT_EQ(std::vector<std::wstring>(names.begin(), names.begin() + 12), expected);
    EXPECT_EQ(get(L"1", L"ExceptionCode"), L"0xc0000005");
    // Shows that the record comes from the child and not from this process.
    EXPECT_NE(getInt(L"1", L"ProcessId"), static_cast<UINT>(getpid()));
    EXPECT_NE(get(L"1", L"CommandLine").find(L"--gtest_filter=CrashChild.DISABLED_Run"), std::wstring::npos);
    // Frame 0 is the faulting instruction, frame 1 its caller.
    EXPECT_NE(get(L"1", L"ExceptionAddressSymbolInfo").find(L"! (anonymous namespace)::writeThroughNull() - 0x"),
              std::wstring::npos)
        << bfp::wideToUtf8(get(L"1", L"ExceptionAddressSymbolInfo"));
    EXPECT_EQ(get(L"1", L"StackTrace00"), get(L"1", L"ExceptionAddressSymbolInfo"));
    EXPECT_NE(get(L"1", L"StackTrace01").find(L"! CExceptionHandler::Crash() - 0x"), std::wstring::npos);

    CExceptionHandler host;
    std::vector<std::wstring> lines = host.GetLatestCrashes();
    ASSERT_FALSE(lines.empty());
    // Each record ends with one empty string, so a count of 1 means that exactly one record was
    // handed over.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L""), 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"ExceptionCode=0xc0000005"), lines.end());
    EXPECT_TRUE(host.GetLatestCrashes().empty());
}

TEST_F(CrashChildren, AnUncaughtExceptionOrAPureCallLeavesExactlyOneRecord)
{
    for (const char* mode : {"throw", "purecall"}) {
        SCOPED_TRACE(mode);
        // Empties the file for each mode, so the index starts again at 1 and a leftover record
        // cannot pass for a new one.
        seed("");
        auto child = run(mode);
        EXPECT_TRUE(child.signaled) << child.output;
        EXPECT_EQ(child.signal, SIGABRT);
        std::string source = std::string(mode) == "throw" ? "_TerminateHandler" : "_PureCallHandler";
        EXPECT_NE(child.output.find("UnhandledExceptionFilter from CExceptionHandler::" + source), std::string::npos)
            << child.output;
        EXPECT_EQ(getInt(L"general", L"last"), 1u);
        // The abort that follows the hook must not be recorded as a second failure.
        EXPECT_TRUE(keys(L"2").empty());
        EXPECT_EQ(get(L"1", L"ExceptionCode"), L"");
        EXPECT_NE(get(L"1", L"StackTrace00"), L"");
    }
}

TEST_F(CrashChildren, TheTerminateHandlerLogsTheExceptionInFlightAndAborts)
{
    auto child = run("terminateHandler");
    EXPECT_TRUE(child.signaled) << child.output;
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_NE(child.output.find("Entering function brackenfold::terminateHandler"), std::string::npos);
    size_t line = child.output.find("brackenfold::terminateHandler() ***CRITICAL*** Unhandled exception. ");
    ASSERT_NE(line, std::string::npos) << child.output;
    // The search starts at the handler's own line, so the same text earlier in the output does not
    // count.
    EXPECT_NE(child.output.find("escaped", line), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("std::runtime_error", line), std::string::npos) << child.output;
}

TEST_F(CrashChildren, AHandlerBlockedOnTheRecordFileIsEndedByTheWatchdog)
{
    // This process holds the lock on the record file for the child's whole run, so the child's
    // handler blocks when it comes to write.
    int lock = bfsim_profile_lock(bfp::wideToUtf8(file).c_str());
    ASSERT_GE(lock, 0);
    auto child = run("hang");
    // Released as soon as the child is done and before the checks, so the file is free again
    // whatever they find.
    bfsim_profile_unlock(lock);
    EXPECT_FALSE(child.timedOut);
    EXPECT_TRUE(child.exited) << child.output;
    // A normal exit with code 1 is the watchdog's doing; a crash that ran its course would have
    // ended in a signal. The 20 seconds allowed below leave ample room above the 300 ms limit for
    // a slow machine.
    EXPECT_EQ(child.exitCode, 1);
    EXPECT_LT(child.seconds, 20.0);
    EXPECT_NE(child.output.find("did not finish in time"), std::string::npos) << child.output;
    // The exception the handler could not record, written without the allocator.
    EXPECT_NE(child.output.find("(exception code 0xc0000005 at 0x"), std::string::npos) << child.output;
}

}  // namespace
