/*
 * Simulates the COM basics on tables and counters of the process. A simulation registers a creator
 * for its class, and CoCreateInstance, on a thread that has called CoInitialize, looks the creator
 * up and lets it build the object. Initialisation is counted per thread, while the class table,
 * the chosen failures and the tracked task memory are shared under one lock. Atomic counters
 * beside them let tests see unbalanced initialisation and references still held.
 */
#include "platform/com.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/com_control.h"
#include "platform/control.h"
#include "platform/process.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

// Orders GUIDs field by field so that they can be map keys; the order has no other meaning, but
// two GUIDs are equivalent only when all fields match.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const
    {
        if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
        if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
        if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
        return false;
    }
};

// The lock guards all the other members. A failure code takes effect only if FAILED() holds for
// it, so S_OK, or a success code such as S_FALSE, means no failure.
struct ComState {
    std::mutex lock;
    std::map<GUID, bfp::ComClassCreator, GuidLess> classes;
    std::set<void*> taskMemory;
    HRESULT initializeFailure = S_OK;
    HRESULT createFailure = S_OK;
    bool stringFromGuidFails = false;
};

// Built on first use and never deleted, so calls during static initialisation or at process exit
// still find it.
ComState& state()
{
    static ComState* s = new ComState;
    return *s;
}

// The sum over all threads; t_initializeCount holds each thread's own share and decides the
// answers.
std::atomic<int> g_initializeBalance{0};
std::atomic<int> g_unmatchedUninitialize{0};
std::atomic<int> g_outstandingReferences{0};

// Successful CoInitialize calls of this thread not yet undone.
thread_local int t_initializeCount = 0;

[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&bfsim_com_reset), true);

}  // namespace

extern "C" {

HRESULT CoInitialize(LPVOID pvReserved)
{
    if (pvReserved) return E_INVALIDARG;
    {
        ComState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Leaves before anything is counted, so a failed call needs no CoUninitialize.
        if (FAILED(s.initializeFailure)) return s.initializeFailure;
    }
    ++g_initializeBalance;
    // The old count decides: 0 gives S_OK, 1 or more gives S_FALSE, and both raise it.
    return t_initializeCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void)
{
    // A surplus call is counted apart and leaves the balance alone; otherwise it could cancel out
    // a missing CoUninitialize on another thread.
    if (t_initializeCount == 0) {
        ++g_unmatchedUninitialize;
        return;
    }
    --t_initializeCount;
    --g_initializeBalance;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    if (t_initializeCount == 0) return CO_E_NOTINITIALIZED;
    bfp::ComClassCreator creator = nullptr;
    {
        ComState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (FAILED(s.createFailure)) return s.createFailure;
        auto it = s.classes.find(rclsid);
        // Registered classes count as in-process servers only: CLSCTX_ALL (0x17) includes that
        // bit, while CLSCTX_LOCAL_SERVER (0x4) alone is answered like an unknown class.
        if (it == s.classes.end() || (dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
        creator = it->second;
    }
    // Runs after the lock is released, because a creator that calls trackedTaskMemAlloc or
    // registerComClass would otherwise deadlock on the same non-recursive mutex.
    return creator(riid, ppv);
}

HRESULT PropVariantClear(PROPVARIANT* pvar)
{
    if (!pvar) return S_OK;
    switch (pvar->vt) {
    case VT_LPWSTR:
        CoTaskMemFree(pvar->pwszVal);
        break;
    case VT_LPSTR:
        CoTaskMemFree(pvar->pszVal);
        break;
    case VT_CLSID:
        CoTaskMemFree(pvar->puuid);
        break;
    // These kinds keep their value inside the union, so there is nothing to free.
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    // Also wipes the freed pointer, so clearing the same value twice frees nothing the second
    // time.
    PropVariantInit(pvar);
    return S_OK;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    // 32 hex digits, 4 hyphens and 2 braces make the 38.
    constexpr int kLength = 39;  // 38 characters and the NUL
    {
        ComState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.stringFromGuidFails) return 0;
    }
    if (!lpsz || cchMax < kLength) return 0;
    char text[kLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(rguid.Data1), static_cast<unsigned>(rguid.Data2),
                  static_cast<unsigned>(rguid.Data3), rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3],
                  rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    // The text is plain ASCII, so widening each character is enough; the last round copies the
    // NUL.
    for (int i = 0; i < kLength; ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
    return kLength;
}

// Ends the chosen failures and zeroes the unmatched count. Registered classes, tracked memory, the
// initialise balance and the reference sum stay, so leftovers of one test still show in the next.
void bfsim_com_reset(void)
{
    ComState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.initializeFailure = S_OK;
    s.createFailure = S_OK;
    s.stringFromGuidFails = false;
    g_unmatchedUninitialize = 0;
}

int bfsim_com_initialize_balance(void) { return g_initializeBalance.load(); }
int bfsim_com_unmatched_uninitialize_count(void) { return g_unmatchedUninitialize.load(); }
int bfsim_com_outstanding_references(void) { return g_outstandingReferences.load(); }

int bfsim_com_unfreed_task_memory(void)
{
    ComState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.taskMemory.size());
}

void bfsim_com_fail_initialize(int32_t hr)
{
    ComState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.initializeFailure = hr;
}

void bfsim_com_fail_create_instance(int32_t hr)
{
    ComState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.createFailure = hr;
}

void bfsim_com_fail_string_from_guid(int fail)
{
    ComState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.stringFromGuidFails = fail != 0;
}

}  // extern "C"

namespace bfp {

// Registering the same class again replaces its creator.
void registerComClass(const CLSID& clsid, ComClassCreator creator)
{
    ComState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.classes[clsid] = creator;
}

LPVOID trackedTaskMemAlloc(SIZE_T cb)
{
    void* p = CoTaskMemAlloc(cb);
    if (!p) return nullptr;
    ComState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.taskMemory.insert(p);
    return p;
}

// Erasing a pointer that was not tracked does nothing, so memory from a plain CoTaskMemAlloc may
// come through here too.
void noteTaskMemFree(LPVOID pv)
{
    if (!pv) return;
    ComState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.taskMemory.erase(pv);
}

// Counts the reference that m_count starts with, the one the creator hands out.
ComRefCount::ComRefCount() { ++g_outstandingReferences; }

ULONG ComRefCount::addRef()
{
    ++g_outstandingReferences;
    return ++m_count;
}

// The result comes from the atomic decrement itself, so with several threads releasing just one
// sees 0 and deletes. Created, addRef, release, release gives 1, 2, 1, 0.
ULONG ComRefCount::release()
{
    --g_outstandingReferences;
    return --m_count;
}

}  // namespace bfp
