/*
 * Checks the simulated COM basics through the public calls and compares the control counters after
 * each step: initialisation per thread, creation of the audio enumerator, clearing of PROPVARIANT
 * values and the text form of a GUID. The cases share process-wide counters and requested
 * failures, so each gives back what it takes and ends the failures it asked for. The first and
 * third also need the thread to start uninitialised.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <thread>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

TEST(Com, InitializeCountsPerThreadAndWantsOneUninitializeEach)
{
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(bfsim_com_initialize_balance(), 2);

    // Starts as a failure, so the check below cannot pass unless the thread really stored a
    // result.
    HRESULT other = E_FAIL;
    std::thread([&] {
        other = CoInitialize(nullptr);
        // Has to run on the same thread as its CoInitialize; the count of the main thread stays at
        // 2 meanwhile.
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK) << "another thread has its own count";

    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(bfsim_com_initialize_balance(), 0);
    EXPECT_EQ(bfsim_com_unmatched_uninitialize_count(), 0);
    // One call too many: the balance stays at 0 rather than going to -1, and the call is counted
    // as unmatched.
    CoUninitialize();
    EXPECT_EQ(bfsim_com_initialize_balance(), 0);
    EXPECT_EQ(bfsim_com_unmatched_uninitialize_count(), 1);
}

TEST(Com, InitializeRefusesAReservedArgumentAndFailsOnRequest)
{
    int reserved = 0;
    EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
    bfsim_com_fail_initialize(E_OUTOFMEMORY);
    EXPECT_EQ(CoInitialize(nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(bfsim_com_initialize_balance(), 0);
    bfsim_com_fail_initialize(0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "the failed call left the thread uninitialised";
    CoUninitialize();
}

TEST(Com, CreateInstanceNeedsAnInitialisedThreadAndAKnownClass)
{
    // Not null at the start, so the check below proves that the failing call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const CLSID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    // Not a real COM object; it only serves as an outer pointer that is not null.
    auto* outer = reinterpret_cast<IUnknown*>(&object);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, outer, CLSCTX_ALL, IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IAudioEndpointVolume, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    bfsim_com_fail_create_instance(E_ACCESSDENIED);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &object),
              E_ACCESSDENIED);
    bfsim_com_fail_create_instance(0);

    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &object),
              S_OK);
    EXPECT_EQ(bfsim_com_outstanding_references(), 1);
    auto* enumerator = static_cast<IMMDeviceEnumerator*>(object);
    // A second reference to the one object: the count goes from 1 to 2, then back over 1 to 0 with
    // the two Release calls.
    void* same = nullptr;
    EXPECT_EQ(enumerator->QueryInterface(IID_IUnknown, &same), S_OK);
    EXPECT_EQ(bfsim_com_outstanding_references(), 2);
    EXPECT_EQ(static_cast<IUnknown*>(same)->Release(), 1u);
    EXPECT_EQ(enumerator->Release(), 0u);
    EXPECT_EQ(bfsim_com_outstanding_references(), 0);
    CoUninitialize();
}

TEST(Com, PropVariantClearFreesTheTextAndEmptiesTheValue)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    // Room for three letters and the terminator. PropVariantClear has to free it.
    value.pwszVal = static_cast<LPWSTR>(bfp::trackedTaskMemAlloc(4 * sizeof(WCHAR)));
    std::wcscpy(value.pwszVal, L"abc");
    EXPECT_EQ(bfsim_com_unfreed_task_memory(), 1);
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(bfsim_com_unfreed_task_memory(), 0);

    value.vt = VT_UI4;
    value.ulVal = 7;
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);

    // An unknown type is refused and the value left as it was.
    value.vt = 999;
    EXPECT_EQ(PropVariantClear(&value), DISP_E_BADVARTYPE);
    EXPECT_EQ(value.vt, 999);
    EXPECT_EQ(PropVariantClear(nullptr), S_OK);
}

TEST(Com, StringFromGuidWritesTheBracedUpperCaseForm)
{
    // The text has 38 characters, braces and hyphens included; with the terminator that makes 39.
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(IID_IAudioEndpointVolume, text, 39), 39);
    EXPECT_EQ(std::wstring(text), L"{5CDF2C82-841E-4546-9722-0CF74078229A}");
    const GUID small = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 0xab}};
    EXPECT_EQ(StringFromGUID2(small, text, 39), 39);
    EXPECT_EQ(std::wstring(text), L"{00000001-0002-0003-0001-0203040506AB}");
    // A marker that shows whether a refused call wrote to the buffer.
    text[0] = L'x';
    EXPECT_EQ(StringFromGUID2(small, text, 38), 0);
    EXPECT_EQ(text[0], L'x');
    EXPECT_EQ(StringFromGUID2(small, nullptr, 39), 0);

    bfsim_com_fail_string_from_guid(1);
    EXPECT_EQ(StringFromGUID2(small, text, 39), 0);
    EXPECT_EQ(text[0], L'x');
    bfsim_com_reset();
    EXPECT_EQ(StringFromGUID2(small, text, 39), 39);
}

}  // namespace
