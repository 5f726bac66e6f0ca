/*
 * Tests thread naming, the exception filter, fault signals and the crash watchdog. Naming and
 * filter calls run in this process. Cases that crash or end a process run in a child: a parent
 * test starts this same program on a DISABLED_ test, picks the behaviour through BF_CHILD_MODE,
 * and then checks the exit status and the printed text. In the child, runFault triggers one fault
 * and reportingFilter prints what the filter was given, so the strings printed there and searched
 * for in the parent must change together.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/control.h"
#include "platform/windows.h"
#include "tests/support/ChildProcess.h"

namespace {

// ------------------------------------------------------------- thread names

void nameThread(const char* name, DWORD threadId = 0xFFFFFFFFu)
{
    struct {
        DWORD type;
        LPCSTR name;
        DWORD threadId;
        DWORD flags;
    } info{0x1000, name, threadId, 0};
    ULONG_PTR arguments[3];
    // On x86-64 the struct takes 24 bytes, the same as three ULONG_PTR: type and padding, the name
    // pointer, then thread id and flags together. RaiseException reads the words back in that
    // layout.
    std::memcpy(arguments, &info, sizeof arguments);
    RaiseException(MS_VC_EXCEPTION, 0, 3, arguments);
}

TEST(ThreadNameException, KeepsTheFullNameOfTheCallingThread)
{
    std::string seen, seenByControl;
    std::thread([&] {
        // Longer than the 15 bytes the kernel keeps, so a match shows that the name comes from the
        // map and not from the kernel.
        nameThread("BluetoothHIDClientManagerIoThread");
        seen = bfp::threadName();
        char buffer[64];
        size_t n = bfsim_thread_name(0, buffer, sizeof buffer);
        seenByControl.assign(buffer, n);
    }).join();
    EXPECT_EQ(seen, "BluetoothHIDClientManagerIoThread");
    EXPECT_EQ(seenByControl, "BluetoothHIDClientManagerIoThread");
}

TEST(ThreadNameException, NamesAnotherThreadByIdAndForgetsANameWhenItsThreadEnds)
{
    DWORD workerId = 0;
    std::atomic<bool> named{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        workerId = GetCurrentThreadId();
        // Naming itself first gives the worker a NameOwner with its id, whose destructor erases
        // the entry when the thread ends. The named flag makes sure the rename from outside comes
        // second.
        nameThread("OwnName");
        named = true;
        while (!done) Sleep(1);
    });
    while (!named) Sleep(1);
    nameThread("RenamedFromOutside", workerId);
    EXPECT_EQ(bfp::threadName(workerId), "RenamedFromOutside");
    EXPECT_EQ(bfp::threadName(), "");  // the caller was not named
    done = true;
    worker.join();
    // The name must be gone once join returns, since the worker's thread-local destructors have
    // run by then.
    EXPECT_EQ(bfp::threadName(workerId), "");
}

TEST(ThreadNameException, GivesANamedThreadAnAlternateSignalStackOnlyWhereNoneIsSet)
{
    stack_t before{}, after{};
    std::thread([&] {
        // Read before naming, because a sanitizer build may already have given the new thread an
        // alternate stack. The check below depends on which case applies.
        sigaltstack(nullptr, &before);
        nameThread("Worker");
        sigaltstack(nullptr, &after);
    }).join();
    EXPECT_FALSE(after.ss_flags & SS_DISABLE);
    if (!(before.ss_flags & SS_DISABLE)) {
        EXPECT_EQ(after.ss_sp, before.ss_sp);  // an existing one is kept
    } else {
        EXPECT_GE(after.ss_size, 64u * 1024u);
    }
}

// ----------------------------------------------------------- RaiseException

EXCEPTION_RECORD g_seen;
CONTEXT g_seenContext;
int g_filterCalls = 0;

LONG WINAPI continueFilter(EXCEPTION_POINTERS* info)
{
    // Copies the record and context, since both live on the stack of RaiseException and are gone
    // after it returns.
    ++g_filterCalls;
    g_seen = *info->ExceptionRecord;
    g_seenContext = *info->ContextRecord;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Kept out of line so that the return address RaiseException sees lies in this function and the
// test can compare it with the function's start.
__attribute__((noinline)) void raiseFrom()
{
    ULONG_PTR arguments[2] = {7, 9};
    RaiseException(0xE0001234u, 0, 2, arguments);
    // Gives the function something to do after the call, so the compiler cannot turn it into a
    // tail call and the return address stays inside raiseFrom.
    asm volatile("");
}

TEST(RaiseException, GoesToTheFilterWithTheCallersAddressAndContinuesWhenToldTo)
{
    g_filterCalls = 0;
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(continueFilter);
    raiseFrom();
    // The earlier filter goes back before the assertions, because a failed ASSERT leaves the test
    // and would otherwise keep continueFilter installed for later ones.
    SetUnhandledExceptionFilter(previous);
    ASSERT_EQ(g_filterCalls, 1);
    EXPECT_EQ(g_seen.ExceptionCode, 0xE0001234u);
    EXPECT_EQ(g_seen.ExceptionFlags, 0u);
    ASSERT_EQ(g_seen.NumberParameters, 2u);
    EXPECT_EQ(g_seen.ExceptionInformation[0], 7u);
    EXPECT_EQ(g_seen.ExceptionInformation[1], 9u);
    auto address = reinterpret_cast<uintptr_t>(g_seen.ExceptionAddress);
    auto function = reinterpret_cast<uintptr_t>(&raiseFrom);
    EXPECT_GE(address, function);
    // 256 bytes is a generous bound on the size of raiseFrom, as its real end is not known here.
    EXPECT_LT(address, function + 256);
    EXPECT_EQ(g_seenContext.Rip, address);
}

TEST(SetUnhandledExceptionFilter, ReturnsTheFilterBeforeAndPutsTheSignalHandlersBack)
{
    struct sigaction before {}, during {}, after {};
    sigaction(SIGSEGV, nullptr, &before);
    // Expects that no filter is installed at this point, so each test that sets one has to put the
    // former back.
    EXPECT_EQ(SetUnhandledExceptionFilter(continueFilter), nullptr);
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), continueFilter);
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_NE(reinterpret_cast<void*>(during.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
    EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
    EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
}

// ------------------------------------------------------ faults in a child

volatile int g_zero = 0;
// Volatile, so the compiler cannot work out the division by zero or the endless recursion in
// advance and remove the fault.
volatile int g_numerator = 1000;
volatile bool g_keepRecursing = true;

// The fault functions stay out of line so that each has its own address and symbol. The sanitizers
// are off here, as their checks would report the bad access before the processor raises the
// signal.
__attribute__((noinline, no_sanitize("address", "undefined"))) void faultRead()
{
    // The pointer itself is volatile too, which hides its value from the compiler. Address 0x10
    // lies in the unmapped first page, so reading it raises SIGSEGV.
    volatile int* volatile p = reinterpret_cast<int*>(0x10);
    (void)*p;
}
__attribute__((noinline, no_sanitize("address", "undefined"))) void faultWrite()
{
    volatile int* volatile p = reinterpret_cast<int*>(0x20);
    *p = 1;
}
__attribute__((noinline, no_sanitize("address", "undefined"))) void faultIllegal() { __builtin_trap(); }
__attribute__((noinline, no_sanitize("address", "undefined"))) void faultDivide()
{
    volatile int quotient = g_numerator / g_zero;
    (void)quotient;
}
char* g_busMapping = nullptr;
__attribute__((noinline, no_sanitize("address", "undefined"))) void faultBus()
{
    // The page is mapped but the file has no byte behind it, so the read raises SIGBUS and not
    // SIGSEGV. The cause is not alignment, hence EXCEPTION_IN_PAGE_ERROR.
    volatile char c = *g_busMapping;  // past the end of an empty file
    (void)c;
}
__attribute__((noinline, no_sanitize("address", "undefined"))) int faultOverflow(int depth)
{
    // Each level uses at least 2 KiB of stack, so the overflow comes quickly. Adding frame[0]
    // after the inner call keeps the recursion from becoming a loop that uses no stack.
    volatile char frame[2048];
    frame[0] = static_cast<char>(depth);
    if (g_keepRecursing) return faultOverflow(depth + 1) + frame[0];
    return frame[0];
}

// Start of the function about to fault. runFault sets it just before the call, and the filter uses
// it to print inside=1 or inside=0.
uintptr_t g_faultFunction = 0;

void say(const std::string& text)
{
    ssize_t ignored = write(1, text.data(), text.size());
    (void)ignored;
}

std::string symbolAt(DWORD64 address)
{
    // SYMBOL_INFOW ends in the start of its name array, so room for 512 more characters follows
    // the struct, matching MaxNameLen.
    alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + 512 * sizeof(WCHAR)] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = 512;
    if (!SymFromAddrW(GetCurrentProcess(), address, nullptr, symbol)) return "?";
    return bfp::wideToUtf8(symbol->Name);
}

LONG WINAPI reportingFilter(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD& r = *info->ExceptionRecord;
    auto address = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
    char line[256];
    std::snprintf(line, sizeof line, "code=0x%08x params=%u p0=%llu inside=%d\n", r.ExceptionCode,
                  r.NumberParameters, static_cast<unsigned long long>(r.ExceptionInformation[0]),
                  address >= g_faultFunction && address < g_faultFunction + 512 ? 1 : 0);
    say(line);
    STACKFRAME64 frame{};
    frame.AddrPC.Offset = info->ContextRecord->Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    std::string frames;
    // Two steps are enough to see the faulting function and its caller.
    for (int i = 0; i < 2; ++i) {
        if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame,
                         info->ContextRecord, nullptr, SymFunctionTableAccess64, SymGetModuleBase64, nullptr))
            break;
        frames += " f" + std::to_string(i) + "=" + symbolAt(frame.AddrPC.Offset);
    }
    say("frames:" + frames + "\n");
    const char* answer = std::getenv("BF_FILTER_ANSWER");
    // Without the variable the answer is EXCEPTION_EXECUTE_HANDLER, so the child dies from the
    // original signal and the parent can check which one it was.
    return answer ? std::atoi(answer) : EXCEPTION_EXECUTE_HANDLER;
}

sigjmp_buf g_escape;
void savedHandler(int, siginfo_t*, void*)
{
    say("saved handler ran\n");
    // Leaves the handler without returning, since a return would run the faulting instruction
    // again. The sigsetjmp calls save the signal mask, so the jump also unblocks the signal.
    siglongjmp(g_escape, 1);
}

__attribute__((noinline)) void runFault(const std::string& mode)
{
    if (mode == "read") { g_faultFunction = reinterpret_cast<uintptr_t>(&faultRead); faultRead(); }
    if (mode == "write") { g_faultFunction = reinterpret_cast<uintptr_t>(&faultWrite); faultWrite(); }
    if (mode == "illegal") { g_faultFunction = reinterpret_cast<uintptr_t>(&faultIllegal); faultIllegal(); }
    if (mode == "divide") { g_faultFunction = reinterpret_cast<uintptr_t>(&faultDivide); faultDivide(); }
    if (mode == "bus") { g_faultFunction = reinterpret_cast<uintptr_t>(&faultBus); faultBus(); }
    if (mode == "overflow") { g_faultFunction = reinterpret_cast<uintptr_t>(&faultOverflow); faultOverflow(0); }
}

TEST(FaultChild, DISABLED_Run)
{
    std::string mode = std::getenv("BF_CHILD_MODE") ? std::getenv("BF_CHILD_MODE") : "";
    SymInitialize(GetCurrentProcess(), nullptr, TRUE);
    if (mode == "bus") {
        char name[] = "/tmp/bfbusXXXXXX";
        int fd = mkstemp(name);
        // The file has no name from here on but lives as long as the descriptor or the mapping, so
        // nothing is left behind when the child crashes. It is still empty, which is what faultBus
        // needs.
        unlink(name);
        g_busMapping = static_cast<char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    }
    if (mode == "raise") {
        RaiseException(0xE000002Au, 0, 0, nullptr);  // no filter: the process ends with the code
        return;
    }
    if (mode == "generated" || mode == "continue") {
        // Has to come before SetUnhandledExceptionFilter, which then keeps this handler as the
        // saved one. Installed afterwards, it would replace the fault handler and the filter would
        // never be asked.
        struct sigaction runtime {};
        runtime.sa_sigaction = savedHandler;
        runtime.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &runtime, nullptr);
    }
    SetUnhandledExceptionFilter(reportingFilter);
    if (mode == "generated") {
        // Code made at run time, as a managed runtime's: mov rax, [0]; ret
        static const unsigned char code[] = {0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0, 0xC3};
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        std::memcpy(page, code, sizeof code);
        // The anonymous page belongs to no loaded object, so the fault skips reportingFilter and
        // goes to savedHandler, which jumps back here with 1.
        if (sigsetjmp(g_escape, 1) == 0) reinterpret_cast<void (*)()>(page)();
        say("survived\n");
        return;
    }
    if (mode == "continue") {
        if (sigsetjmp(g_escape, 1) == 0) runFault("read");
        say("survived\n");
        return;
    }
    runFault(mode);
}

struct FaultCase {
    const char* mode;
    int signal;
    DWORD code;
    const char* function;
};

TEST(FaultSignals, BecomeExceptionsWithTheirCodeAndTheFaultingAddress)
{
    const FaultCase cases[] = {
        {"read", SIGSEGV, EXCEPTION_ACCESS_VIOLATION, "faultRead"},
        {"write", SIGSEGV, EXCEPTION_ACCESS_VIOLATION, "faultWrite"},
        {"illegal", SIGILL, EXCEPTION_ILLEGAL_INSTRUCTION, "faultIllegal"},
        {"divide", SIGFPE, EXCEPTION_INT_DIVIDE_BY_ZERO, "faultDivide"},
        {"bus", SIGBUS, EXCEPTION_IN_PAGE_ERROR, "faultBus"},
        {"overflow", SIGSEGV, EXCEPTION_ACCESS_VIOLATION, "faultOverflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto child = bftest::runSelf("FaultChild.DISABLED_Run",
                                     {bftest::crashAsanOptions(), std::string("BF_CHILD_MODE=") + c.mode});
        ASSERT_TRUE(child.started);
        // The child must die by the signal itself and not by a plain exit, which shows that
        // dieWithSignal kept the original cause.
        EXPECT_TRUE(child.signaled) << child.output;
        EXPECT_EQ(child.signal, c.signal) << child.output;
        char expected[64];
        std::snprintf(expected, sizeof expected, "code=0x%08x", c.code);
        EXPECT_NE(child.output.find(expected), std::string::npos) << child.output;
        EXPECT_NE(child.output.find("inside=1"), std::string::npos) << child.output;
        // Frame 0 of the walk is the faulting instruction, frame 1 its caller.
        EXPECT_NE(child.output.find(std::string("f0=(anonymous namespace)::") + c.function), std::string::npos)
            << child.output;
        // A trap ends its function: the return address of its call may lie past the caller's end.
        if (std::string(c.mode) != "overflow" && std::string(c.mode) != "illegal") {
            EXPECT_NE(child.output.find("f1=(anonymous namespace)::runFault"), std::string::npos) << child.output;
        }
        if (std::string(c.mode) == "read") {
            // The first parameter is the access kind: 0 for a read here, 1 for the write below.
            EXPECT_NE(child.output.find("params=2 p0=0"), std::string::npos) << child.output;
        }
        if (std::string(c.mode) == "write") {
            EXPECT_NE(child.output.find("params=2 p0=1"), std::string::npos);
        }
    }
}

TEST(FaultSignals, GoToTheSavedHandlerWithoutTheFilterForGeneratedCodeOrWhenTheFilterPassesThemOn)
{
    auto generated = bftest::runSelf("FaultChild.DISABLED_Run", {bftest::crashAsanOptions(), "BF_CHILD_MODE=generated"});
    EXPECT_TRUE(generated.exited && generated.exitCode == 0) << generated.output;
    EXPECT_NE(generated.output.find("saved handler ran"), std::string::npos) << generated.output;
    EXPECT_NE(generated.output.find("survived"), std::string::npos) << generated.output;
    // Only reportingFilter prints "code=", so its absence proves the filter was not called.
    EXPECT_EQ(generated.output.find("code="), std::string::npos) << generated.output;

    auto passedOn = bftest::runSelf("FaultChild.DISABLED_Run",
                                    {bftest::crashAsanOptions(), "BF_CHILD_MODE=continue", "BF_FILTER_ANSWER=0"});
    EXPECT_TRUE(passedOn.exited && passedOn.exitCode == 0) << passedOn.output;
    EXPECT_NE(passedOn.output.find("code=0xc0000005"), std::string::npos) << passedOn.output;
    EXPECT_NE(passedOn.output.find("saved handler ran"), std::string::npos) << passedOn.output;
}

TEST(RaiseException, WithNoFilterEndsTheProcessWithTheCode)
{
    auto child = bftest::runSelf("FaultChild.DISABLED_Run", {bftest::crashAsanOptions(), "BF_CHILD_MODE=raise"});
    EXPECT_TRUE(child.exited) << child.output;
    // An exit status keeps only the low 8 bits, so 0xE000002A arrives as 0x2A.
    EXPECT_EQ(child.exitCode, 0x2A) << child.output;
}

// ------------------------------------------------------------------ watchdog

TEST(WatchdogChild, DISABLED_Run)
{
    std::string mode = std::getenv("BF_CHILD_MODE") ? std::getenv("BF_CHILD_MODE") : "";
    bfp::prepareCrashWatchdog();
    bfp::armCrashWatchdog(100, 7);
    if (mode == "disarm") {
        bfp::disarmCrashWatchdog();
        // Sleeps well past the 100 ms limit, so a watchdog that ignored the disarm would have
        // ended the process before the text is printed.
        Sleep(400);
        say("still running\n");
        return;
    }
    // Far longer than the limit; the parent's check for less than 5 seconds tells a watchdog exit
    // from the end of this sleep.
    Sleep(10000);
}

TEST(CrashWatchdog, EndsTheProcessWhenNotDisarmedInTime)
{
    auto hung = bftest::runSelf("WatchdogChild.DISABLED_Run", {"BF_CHILD_MODE=hang"});
    EXPECT_TRUE(hung.exited) << hung.output;
    EXPECT_EQ(hung.exitCode, 7);
    EXPECT_LT(hung.seconds, 5.0);
    EXPECT_NE(hung.output.find("did not finish in time"), std::string::npos) << hung.output;

    auto disarmed = bftest::runSelf("WatchdogChild.DISABLED_Run", {"BF_CHILD_MODE=disarm"});
    EXPECT_TRUE(disarmed.exited && disarmed.exitCode == 0) << disarmed.output;
    EXPECT_NE(disarmed.output.find("still running"), std::string::npos);
}

TEST(TerminateProcess, RefusesAnotherProcess)
{
    // Clears the last error, so the value checked below must come from the refused call.
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(reinterpret_cast<HANDLE>(0x1234), 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
