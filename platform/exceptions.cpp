/*
 * Turns processor faults and RaiseException calls into exception records, hands them to one
 * process-wide filter and acts on its answer. A fault signal enters onFaultSignal, which either
 * passes it to the handler that was installed before or builds a record and a context for the
 * filter; the answer then resumes, ends or forwards. Thread names travel through RaiseException
 * too, into a map guarded by a lock. A separate thread can end the process when an armed time
 * limit passes; it has to be started before arming can take effect.
 */
#include "platform/exceptions.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/exceptions_control.h"
#include "platform/process.h"

namespace {

// ---------------------------------------------------------------- thread names

struct ThreadNames {
    std::mutex lock;
    std::unordered_map<DWORD, std::string> byId;
};

// Allocated once and never freed, so a thread that ends while the process is shutting down can
// still take the lock and erase its name.
ThreadNames& threadNames()
{
    static ThreadNames* names = new ThreadNames;
    return *names;
}

// Forgets the calling thread's name when it ends, so a reused id starts unnamed.
struct NameOwner {
    // Stays 0 until the thread names itself; the destructor then has nothing to erase.
    DWORD id = 0;
    ~NameOwner()
    {
        if (id == 0) return;
        ThreadNames& n = threadNames();
        std::lock_guard<std::mutex> guard(n.lock);
        n.byId.erase(id);
    }
};
thread_local NameOwner t_nameOwner;

// The kernel keeps 15 bytes; cut on a UTF-8 character boundary.
std::string kernelName(const std::string& name)
{
    if (name.size() <= 15) return name;
    // name[15] is the first byte that would be dropped. If it is a continuation byte (10xxxxxx),
    // the cut would split a character, so it moves back to that character's first byte: with a
    // two-byte character at bytes 14 and 15, the cut becomes 14.
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

void nameThread(const char* name, DWORD threadId)
{
    if (name == nullptr) return;
    DWORD self = GetCurrentThreadId();
    // An id of 0xFFFFFFFF stands for the calling thread.
    DWORD target = threadId == 0xFFFFFFFFu ? self : threadId;
    if (target != self) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%u", static_cast<unsigned>(target));
        if (::access(path, F_OK) != 0) return;  // not a thread of this process: a debugger ignores it
    }
    std::string full = name;
    {
        ThreadNames& n = threadNames();
        std::lock_guard<std::mutex> guard(n.lock);
        n.byId[target] = full;
    }
    std::string shortName = kernelName(full);
    // Thread-local data and sigaltstack act on the calling thread only, so the name's owner and
    // the alternate stack are set up just when a thread names itself. Another thread gets its
    // kernel name through its comm file, and a failure there leaves the full name in the map.
    if (target == self) {
        t_nameOwner.id = self;
        ::pthread_setname_np(::pthread_self(), shortName.c_str());
        bfp::ensureAlternateSignalStack();
    } else {
        char path[80];
        std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", static_cast<unsigned>(target));
        int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, shortName.data(), shortName.size());
            (void)ignored;
            ::close(fd);
        }
    }
}

// ------------------------------------------------------------ alternate stacks

constexpr size_t kAltStackSize = 256 * 1024;

struct AltStack {
    char* mapping = nullptr;
    size_t length = 0;
    ~AltStack()
    {
        if (!mapping) return;
        stack_t current{};
        // The usable stack starts one page above the mapping, past the guard page. It is switched
        // off only if it is still the one in force, and before munmap, since otherwise a later
        // signal on this thread would run on unmapped memory.
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == mapping + getpagesize()) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
        ::munmap(mapping, length);
    }
};
thread_local AltStack t_altStack;

// ------------------------------------------------------------ filter, signals

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kSignalCount = 4;

struct FilterState {
    std::mutex lock;  // installation only; the fault path reads atomics
    bool handlersInstalled = false;
    // The actions that were in place before ours, at the same index as kSignals. Faults are
    // forwarded to them, and removing the filter puts them back.
    struct sigaction saved[kSignalCount];
};

FilterState& filterState()
{
    static FilterState* s = new FilterState;
    return *s;
}

// Atomic so that the signal handler can read it without taking FilterState's lock, which the
// interrupted thread might itself hold.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};

int signalIndex(int sig)
{
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig) return i;
    return -1;
}

DWORD exceptionCodeFor(int sig, int code)
{
    switch (sig) {
    case SIGSEGV:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return code == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    // The default case covers FPE_INTDIV along with codes not listed.
    case SIGFPE:
        switch (code) {
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV: return EXCEPTION_FLT_INVALID_OPERATION;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        }
    default:
        return 0;
    }
}

// Fills the integer registers, instruction pointer and flags; the other CONTEXT fields keep the
// zeros the caller gave them.
void contextFromSignal(const ucontext_t* uc, CONTEXT* ctx)
{
    const greg_t* g = uc->uc_mcontext.gregs;
    ctx->Rax = static_cast<DWORD64>(g[REG_RAX]);
    ctx->Rcx = static_cast<DWORD64>(g[REG_RCX]);
    ctx->Rdx = static_cast<DWORD64>(g[REG_RDX]);
    ctx->Rbx = static_cast<DWORD64>(g[REG_RBX]);
    ctx->Rsp = static_cast<DWORD64>(g[REG_RSP]);
    ctx->Rbp = static_cast<DWORD64>(g[REG_RBP]);
    ctx->Rsi = static_cast<DWORD64>(g[REG_RSI]);
    ctx->Rdi = static_cast<DWORD64>(g[REG_RDI]);
    ctx->R8 = static_cast<DWORD64>(g[REG_R8]);
    ctx->R9 = static_cast<DWORD64>(g[REG_R9]);
    ctx->R10 = static_cast<DWORD64>(g[REG_R10]);
    ctx->R11 = static_cast<DWORD64>(g[REG_R11]);
    ctx->R12 = static_cast<DWORD64>(g[REG_R12]);
    ctx->R13 = static_cast<DWORD64>(g[REG_R13]);
    ctx->R14 = static_cast<DWORD64>(g[REG_R14]);
    ctx->R15 = static_cast<DWORD64>(g[REG_R15]);
    ctx->Rip = static_cast<DWORD64>(g[REG_RIP]);
    ctx->EFlags = static_cast<DWORD>(g[REG_EFL]);
}

// Writes the registers back so that returning from the signal handler resumes with what the filter
// left there. The flags are not written back and stay as they were at the fault.
void contextToSignal(const CONTEXT* ctx, ucontext_t* uc)
{
    greg_t* g = uc->uc_mcontext.gregs;
    g[REG_RAX] = static_cast<greg_t>(ctx->Rax);
    g[REG_RCX] = static_cast<greg_t>(ctx->Rcx);
    g[REG_RDX] = static_cast<greg_t>(ctx->Rdx);
    g[REG_RBX] = static_cast<greg_t>(ctx->Rbx);
    g[REG_RSP] = static_cast<greg_t>(ctx->Rsp);
    g[REG_RBP] = static_cast<greg_t>(ctx->Rbp);
    g[REG_RSI] = static_cast<greg_t>(ctx->Rsi);
    g[REG_RDI] = static_cast<greg_t>(ctx->Rdi);
    g[REG_R8] = static_cast<greg_t>(ctx->R8);
    g[REG_R9] = static_cast<greg_t>(ctx->R9);
    g[REG_R10] = static_cast<greg_t>(ctx->R10);
    g[REG_R11] = static_cast<greg_t>(ctx->R11);
    g[REG_R12] = static_cast<greg_t>(ctx->R12);
    g[REG_R13] = static_cast<greg_t>(ctx->R13);
    g[REG_R14] = static_cast<greg_t>(ctx->R14);
    g[REG_R15] = static_cast<greg_t>(ctx->R15);
    g[REG_RIP] = static_cast<greg_t>(ctx->Rip);
}

bool endsWith(const char* text, const char* tail)
{
    size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && std::strcmp(text + n - m, tail) == 0;
}

// Faults in the first 64 KiB are calls or jumps through a null pointer made by
// native code. Elsewhere, an instruction pointer outside every loaded object is
// code generated at run time, and so is the code of a managed runtime's
// precompiled images ("<assembly>.dll.so", "<assembly>.exe.so"), which fault on
// purpose for their null checks.
bool isNativeCode(DWORD64 ip)
{
    if (ip < 0x10000) return true;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(ip), &info) == 0 || info.dli_fname == nullptr) return false;
    return !endsWith(info.dli_fname, ".dll.so") && !endsWith(info.dli_fname, ".exe.so");
}

// The default action for the signal: it is pending on return from the handler.
void dieWithSignal(int sig)
{
    // The default action must be in place before the signal is sent. The handler's mask blocks all
    // of kSignals, so the signal waits until the handler returns and then ends the process with
    // the original signal as its cause.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), sig);
}

void forwardToSaved(int sig, siginfo_t* info, void* uctx)
{
    // The handler is installed for kSignals only, so the index is in range here.
    int index = signalIndex(sig);
    struct sigaction saved = filterState().saved[index];
    // Ignoring a fault would run it again for ever: both take the default action.
    if (saved.sa_handler == SIG_DFL || saved.sa_handler == SIG_IGN) {
        dieWithSignal(sig);
    } else if (saved.sa_flags & SA_SIGINFO) {
        saved.sa_sigaction(sig, info, uctx);
    } else {
        saved.sa_handler(sig);
    }
}

void onFaultSignal(int sig, siginfo_t* info, void* uctx)
{
    // The interrupted code may be about to read errno, so it is put back on each path that
    // returns.
    int savedErrno = errno;
    auto* uc = static_cast<ucontext_t*>(uctx);
    CONTEXT context{};
    contextFromSignal(uc, &context);
    LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    // Decided before any record is built: with no filter, or for code that handles its own faults,
    // the earlier handler gets the signal with its original context.
    if (filter == nullptr || !isNativeCode(context.Rip)) {
        forwardToSaved(sig, info, uctx);
        errno = savedErrno;
        return;
    }
    EXCEPTION_RECORD record{};
    record.ExceptionCode = exceptionCodeFor(sig, info->si_code);
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    if (sig == SIGSEGV) {
        greg_t err = uc->uc_mcontext.gregs[REG_ERR];
        record.NumberParameters = 2;
        // The x86 page-fault error code gives the kind of access: bit 0x10, an instruction fetch,
        // is tested first and gives 8; bit 0x2, a write, gives 1; a read gives 0. An error code of
        // 0x6 therefore reports 1.
        record.ExceptionInformation[0] = (err & 0x10) ? 8 : ((err & 0x2) ? 1 : 0);
        record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
    }
    EXCEPTION_POINTERS pointers{&record, &context};
    LONG answer = filter(&pointers);
    if (answer == EXCEPTION_CONTINUE_EXECUTION) {
        // Resumes at the Rip the filter left in the context. If the filter changed nothing, the
        // faulting instruction runs again.
        contextToSignal(&context, uc);
    } else if (answer == EXCEPTION_EXECUTE_HANDLER) {
        dieWithSignal(sig);
    } else {
        forwardToSaved(sig, info, uctx);
    }
    errno = savedErrno;
}

void installSignalHandlers(FilterState& s)
{
    struct sigaction action {};
    action.sa_sigaction = onFaultSignal;
    // SA_ONSTACK moves the handler to the thread's alternate stack. Without it a stack overflow
    // would leave the handler no room to run.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // A fault while the handler runs takes the default action.
    for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
    // Call only with s.lock held and handlersInstalled false: a second run would store our own
    // handler in saved, and forwarding a fault would then call itself.
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &s.saved[i]);
    s.handlersInstalled = true;
}

void restoreSignalHandlers(FilterState& s)
{
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &s.saved[i], nullptr);
    s.handlersInstalled = false;
}

// ------------------------------------------------------------------- watchdog

uint64_t monotonicMillis()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345. The monotonic clock keeps
    // deadlines unaffected by changes to the wall clock.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

struct Watchdog {
    // Posted at each arming, so the thread sleeps without polling while nothing is armed.
    sem_t wake;
    std::atomic<bool> running{false};
    std::atomic<bool> armed{false};
    std::atomic<uint64_t> deadline{0};
    std::atomic<UINT> exitCode{1};
    std::atomic<bool> hasException{false};
    std::atomic<DWORD> code{0};
    std::atomic<uintptr_t> address{0};
    std::once_flag started;
    Watchdog() { ::sem_init(&wake, 0, 0); }
};

Watchdog& watchdog()
{
    // Never freed, because the detached thread uses it for as long as the process lives.
    static Watchdog* w = new Watchdog;
    return *w;
}

size_t appendText(char* line, size_t n, const char* text)
{
    while (*text) line[n++] = *text++;
    return n;
}

// "0x" and exactly `digits` hexadecimal digits.
size_t appendHex(char* line, size_t n, uint64_t value, int digits)
{
    line[n++] = '0';
    line[n++] = 'x';
    // Highest digit first, padded with zeros: 0x2A with 8 digits gives 0x0000002a. Bits above the
    // requested digits are dropped.
    for (int i = digits - 1; i >= 0; --i) line[n++] = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
    return n;
}

void watchdogLoop(Watchdog* w)
{
    for (;;) {
        // sem_wait also returns when a signal interrupts it, so it is repeated until a post is
        // really taken.
        while (::sem_wait(&w->wake) != 0) {
        }
        // Once armed, both the flag and the deadline are read again about every 5 ms, so a disarm
        // ends this loop and the thread goes back to the semaphore.
        while (w->armed.load()) {
            if (monotonicMillis() >= w->deadline.load()) {
                // Only async-signal-safe calls: the handler may be stuck inside the
                // allocator or holding any lock.
                char line[160];
                size_t n = appendText(line, 0, "crash handler did not finish in time: ending the process");
                if (w->hasException.load()) {
                    n = appendText(line, n, " (exception code ");
                    n = appendHex(line, n, w->code.load(), 8);
                    n = appendText(line, n, " at ");
                    n = appendHex(line, n, w->address.load(), 16);
                    n = appendText(line, n, ")");
                }
                line[n++] = '\n';
                ssize_t ignored = ::write(2, line, n);
                (void)ignored;
                ::_exit(static_cast<int>(w->exitCode.load()));
            }
            timespec pause{0, 5 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    FilterState& s = filterState();
    std::lock_guard<std::mutex> guard(s.lock);
    // The filter is stored before the handlers go in, so the first fault they catch already finds
    // it. On removal it is cleared first, and a fault arriving before the old handlers are back is
    // forwarded.
    LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
    if (filter && !s.handlersInstalled) installSignalHandlers(s);
    if (!filter && s.handlersInstalled) restoreSignalHandlers(s);
    // Covers the calling thread only; other threads need their own call.
    if (filter) bfp::ensureAlternateSignalStack();
    return previous;
}

void RaiseException(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments)
{
    // The record is passed as three 64-bit words. The low half of the first is the type, the
    // second is the name pointer and the low half of the third is the thread id, hence the casts
    // to DWORD.
    if (code == MS_VC_EXCEPTION && count == 3 && arguments && static_cast<DWORD>(arguments[0]) == 0x1000) {
        nameThread(reinterpret_cast<const char*>(arguments[1]), static_cast<DWORD>(arguments[2]));
        return;
    }
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = __builtin_return_address(0);
    // More than 15 arguments, or a null array, gives a record with no parameters instead of a
    // shortened list.
    record.NumberParameters = (arguments && count <= EXCEPTION_MAXIMUM_PARAMETERS) ? count : 0;
    for (DWORD i = 0; i < record.NumberParameters; ++i) record.ExceptionInformation[i] = arguments[i];
    CONTEXT context{};
    // With a frame pointer on x86-64, frame[0] holds the caller's saved Rbp and frame[1] the
    // return address, so frame + 2 is the caller's Rsp once this call has returned. A stack walk
    // from this context therefore starts in the caller; the remaining registers stay zero.
    auto* frame = static_cast<DWORD64*>(__builtin_frame_address(0));
    context.Rip = reinterpret_cast<DWORD64>(__builtin_return_address(0));
    context.Rbp = frame[0];
    context.Rsp = reinterpret_cast<DWORD64>(frame + 2);
    EXCEPTION_POINTERS pointers{&record, &context};
    LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    LONG answer = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
    // A non-continuable exception ends the process even when the filter asks to go on.
    if (answer == EXCEPTION_CONTINUE_EXECUTION && !(flags & EXCEPTION_NONCONTINUABLE)) return;
    TerminateProcess(GetCurrentProcess(), code);
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::_exit(static_cast<int>(uExitCode));
}

namespace bfp {

std::string threadName() { return threadName(GetCurrentThreadId()); }

std::string threadName(DWORD threadId)
{
    ThreadNames& n = threadNames();
    std::lock_guard<std::mutex> guard(n.lock);
    auto it = n.byId.find(threadId);
    // Returns a copy made under the lock, so it stays valid if the thread ends and its entry is
    // erased.
    return it == n.byId.end() ? std::string() : it->second;
}

void ensureAlternateSignalStack()
{
    stack_t current{};
    // Any stack already in force is kept, including one installed by a runtime or a sanitizer.
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    if (t_altStack.mapping) return;
    size_t page = static_cast<size_t>(getpagesize());
    // One extra page for the guard: with 4096-byte pages, 262144 + 4096 = 266240 bytes. Stacks
    // grow downwards, so the guard lies at the low end, where an overrun faults instead of
    // overwriting other memory.
    size_t length = kAltStackSize + page;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    ::mprotect(mapping, page, PROT_NONE);  // guard page below the stack
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(mapping, length);
        return;
    }
    // Recorded only after the stack is in force, so the destructor never sees a mapping that was
    // already released.
    t_altStack.mapping = static_cast<char*>(mapping);
    t_altStack.length = length;
}

void prepareCrashWatchdog()
{
    Watchdog& w = watchdog();
    // Runs once however many callers there are. Starting a thread allocates memory, which a crash
    // handler must not rely on, so this belongs in normal start-up.
    std::call_once(w.started, [&w] {
        std::thread(watchdogLoop, &w).detach();
        w.running = true;
    });
}

void armCrashWatchdog(DWORD milliseconds, UINT exitCode)
{
    Watchdog& w = watchdog();
    w.exitCode = exitCode;
    // Arming clears the exception of an earlier run, so setCrashWatchdogException has to be called
    // after it. The deadline and exit code are stored before armed, so a thread that sees the flag
    // also sees them.
    w.hasException = false;
    w.deadline = monotonicMillis() + milliseconds;
    w.armed = true;
    ::sem_post(&w.wake);
}

void disarmCrashWatchdog() { watchdog().armed = false; }

void setCrashWatchdogException(DWORD code, const void* address)
{
    Watchdog& w = watchdog();
    w.code = code;
    w.address = reinterpret_cast<uintptr_t>(address);
    // Set last, so the watchdog thread does not print a code or address that has yet to be stored.
    w.hasException = true;
}

}  // namespace bfp

extern "C" size_t bfsim_thread_name(unsigned int threadId, char* buffer, size_t size)
{
    std::string name = threadId == 0 ? bfp::threadName() : bfp::threadName(threadId);
    if (buffer && size > 0) {
        // Leaves room for the terminator: a 9-byte name with size 5 copies 4 bytes and still
        // returns 9. A result of size or more tells the caller the name was cut; a null buffer
        // just asks for the length.
        size_t n = name.size() < size - 1 ? name.size() : size - 1;
        std::memcpy(buffer, name.data(), n);
        buffer[n] = '\0';
    }
    return name.size();
}
