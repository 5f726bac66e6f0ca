// COM basics: per-thread initialisation, creation of the classes that the
// simulations offer, IUnknown, PROPVARIANT and GUID texts.
//
// CoInitialize counts per thread, as on Windows: the first call on a thread
// answers S_OK, every further one S_FALSE, and each successful call (S_OK or
// S_FALSE) wants its own CoUninitialize on the same thread. CoCreateInstance
// needs an initialised thread (CO_E_NOTINITIALIZED otherwise) and knows only the
// classes a simulation has registered (REGDB_E_CLASSNOTREG otherwise).
// platform/com_control.h shows the balance and makes the calls fail.
#pragma once

#include <atomic>

#include "platform/errors.h"
#include "platform/types.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

#define CO_E_NOTINITIALIZED (static_cast<HRESULT>(0x800401F0L))
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154L))
#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110L))
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106L))
#define DISP_E_BADVARTYPE (static_cast<HRESULT>(0x80020008L))
#define E_NOTFOUND HRESULT_FROM_WIN32(1168L)  // ERROR_NOT_FOUND

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

extern const IID IID_IUnknown;  // {00000000-0000-0000-C000-000000000046}
extern const GUID GUID_NULL;

// The base of every COM interface. Reference counts are strict: each AddRef and
// each reference handed out (by QueryInterface, a creator or a getter) wants one
// Release; the object goes with the last one.
class IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;  // objects go through Release, never delete
};
typedef IUnknown* LPUNKNOWN;

// PROPVARIANT: the kinds the simulations hand out. PropVariantClear frees what
// the value owns (the text of VT_LPWSTR and VT_LPSTR, with CoTaskMemFree) and
// leaves VT_EMPTY; a type it does not know is DISP_E_BADVARTYPE and stays as it is.
typedef unsigned short VARTYPE;
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BOOL = 11,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
};
typedef short VARIANT_BOOL;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LONGLONG hVal;
        ULONGLONG uhVal;
        VARIANT_BOOL boolVal;
        LPSTR pszVal;
        LPWSTR pwszVal;
        CLSID* puuid;
    };
} PROPVARIANT;
typedef PROPVARIANT* LPPROPVARIANT;
typedef const PROPVARIANT* REFPROPVARIANT;

inline void PropVariantInit(PROPVARIANT* pvar)
{
    pvar->vt = VT_EMPTY;
    pvar->wReserved1 = pvar->wReserved2 = pvar->wReserved3 = 0;
    pvar->uhVal = 0;
}

typedef struct _tagpropertykey {
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;

inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u

extern "C" {

// pvReserved must be null (E_INVALIDARG otherwise).
HRESULT CoInitialize(LPVOID pvReserved);
// Undoes one successful CoInitialize of the calling thread; on a thread without
// one it does nothing (the control API counts such calls).
void CoUninitialize(void);
// Aggregation is not offered (CLASS_E_NOAGGREGATION for a non-null outer).
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT PropVariantClear(PROPVARIANT* pvar);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns the characters
// written with the terminating NUL (39), or 0 when lpsz is null, cchMax is
// smaller than that, or the control API makes it fail.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

}  // extern "C"

namespace bfp {

// A simulation's class: the creator answers riid with a new reference in *ppv.
using ComClassCreator = HRESULT (*)(REFIID riid, void** ppv);
void registerComClass(const CLSID& clsid, ComClassCreator creator);

// Task memory that a simulation hands out (ids, property texts) is tracked until
// CoTaskMemFree frees it, so tests can see what the module forgot to free.
LPVOID trackedTaskMemAlloc(SIZE_T cb);
void noteTaskMemFree(LPVOID pv);  // called by CoTaskMemFree

// The reference count of a simulated COM object, with a process-wide sum of the
// references still held on simulated objects (com_control.h reports it).
class ComRefCount {
public:
    ComRefCount();
    ULONG addRef();
    ULONG release();  // the caller deletes the object when it returns 0

private:
    std::atomic<ULONG> m_count{1};
};

}  // namespace bfp
