/*
 * Looks up functions of the test program itself, whose names and addresses are known, through the
 * symbol, module and capture calls. The Symbols fixture opens a session around each of its tests,
 * and one separate test checks the calls without a session. The small functions that are looked up
 * or captured are kept out of line, so that each has a symbol and a stack frame of its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

// A local symbol: only the file's own symbol table knows it.
__attribute__((noinline)) int localFunction(int x)
{
    // An empty asm counts as a side effect, which keeps the compiler from dropping or folding
    // calls to the function.
    asm volatile("");
    return x * 3 + 1;
}

// SYMBOL_INFOW ends in a one-character array, so the storage adds room for 256 more characters
// behind it.
struct Sym {
    alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + 256 * sizeof(WCHAR)] = {};
    SYMBOL_INFOW* info()
    {
        auto* s = reinterpret_cast<SYMBOL_INFOW*>(storage);
        s->SizeOfStruct = sizeof(SYMBOL_INFOW);
        // Set only while it is 0, so a smaller limit chosen by a test survives later calls of
        // info().
        if (s->MaxNameLen == 0) s->MaxNameLen = 256;
        return s;
    }
};

class Symbols : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SymInitialize(GetCurrentProcess(), nullptr, TRUE)); }
    // Matches the SymInitialize of SetUp, so the session count returns to where it was.
    void TearDown() override { SymCleanup(GetCurrentProcess()); }
};

TEST_F(Symbols, NameLocalFunctionsOfTheExecutableWithTheirModule)
{
    // Four bytes into the function, to show that an inner address finds the symbol and reports its
    // distance from the start.
    DWORD64 address = reinterpret_cast<DWORD64>(&localFunction) + 4;
    Sym sym;
    DWORD64 displacement = 0;
    ASSERT_TRUE(SymFromAddrW(GetCurrentProcess(), address, &displacement, sym.info()));
    EXPECT_EQ(std::wstring(sym.info()->Name), L"(anonymous namespace)::localFunction(int)");
    EXPECT_EQ(displacement, 4u);
    EXPECT_EQ(sym.info()->Address, reinterpret_cast<DWORD64>(&localFunction));

    IMAGEHLP_MODULEW64 module{};
    module.SizeOfStruct = sizeof module;
    ASSERT_TRUE(SymGetModuleInfoW64(GetCurrentProcess(), address, &module));
    wchar_t exe[4096];
    DWORD n = GetModuleFileNameW(nullptr, exe, 4096);
    EXPECT_EQ(std::wstring(module.ImageName), std::wstring(exe, n));
    EXPECT_EQ(std::wstring(module.ModuleName), L"platform_tests");
    EXPECT_LE(module.BaseOfImage, address);
    EXPECT_GT(module.BaseOfImage + module.ImageSize, address);
    EXPECT_EQ(SymGetModuleBase64(GetCurrentProcess(), address), module.BaseOfImage);

    // The options outlive the test, so the flag is put back at the end.
    SymSetOptions(SymGetOptions() & ~SYMOPT_UNDNAME);
    ASSERT_TRUE(SymFromAddrW(GetCurrentProcess(), address, nullptr, sym.info()));
    EXPECT_EQ(std::wstring(sym.info()->Name), L"_ZN12_GLOBAL__N_113localFunctionEi");
    SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME);
}

TEST_F(Symbols, CutALongNameToTheBufferAndReportItsLength)
{
    Sym sym;
    sym.info()->MaxNameLen = 8;
    ASSERT_TRUE(SymFromAddrW(GetCurrentProcess(), reinterpret_cast<DWORD64>(&localFunction), nullptr, sym.info()));
    // Seven characters and the NUL fill the 8 places.
    EXPECT_EQ(std::wstring(sym.info()->Name), L"(anonym");
    EXPECT_EQ(sym.info()->NameLen, std::wstring(L"(anonymous namespace)::localFunction(int)").size());
}

TEST_F(Symbols, FailForAddressesOutsideEveryModuleAndForLines)
{
    // The stack belongs to no loaded object, so its addresses have neither symbol nor module.
    int onTheStack = 0;
    DWORD64 address = reinterpret_cast<DWORD64>(&onTheStack);
    Sym sym;
    EXPECT_FALSE(SymFromAddrW(GetCurrentProcess(), address, nullptr, sym.info()));
    IMAGEHLP_MODULEW64 module{};
    module.SizeOfStruct = sizeof module;
    EXPECT_FALSE(SymGetModuleInfoW64(GetCurrentProcess(), address, &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    IMAGEHLP_LINEW64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD lineDisplacement = 0;
    EXPECT_FALSE(SymGetLineFromAddrW64(GetCurrentProcess(), reinterpret_cast<DWORD64>(&localFunction),
                                       &lineDisplacement, &line));
}

TEST(SymbolsUninitialised, FailWithAnInvalidHandle)
{
    Sym sym;
    // Cleared first, so the error checked below must come from the call.
    SetLastError(0);
    EXPECT_FALSE(SymFromAddrW(GetCurrentProcess(), reinterpret_cast<DWORD64>(&localFunction), nullptr, sym.info()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SymInitialize(reinterpret_cast<HANDLE>(0x1234), nullptr, TRUE));
}

__attribute__((noinline)) WORD captureHere(PVOID* frames)
{
    WORD n = RtlCaptureStackBackTrace(0, 16, frames, nullptr);
    // Keeps the compiler from turning the capture into a tail call, which would remove this
    // function's frame. The next function does the same.
    asm volatile("");
    return n;
}

__attribute__((noinline)) DWORD64 returnAddressOfCapture(PVOID* frames, WORD* n)
{
    *n = captureHere(frames);
    DWORD64 here = reinterpret_cast<DWORD64>(__builtin_return_address(0));
    asm volatile("");
    return here;
}

TEST_F(Symbols, CaptureStartsInTheCallersFrame)
{
    PVOID frames[16];
    WORD n = 0;
    returnAddressOfCapture(frames, &n);
    // At least captureHere, returnAddressOfCapture and the test body must be there.
    ASSERT_GE(n, 3);
    Sym sym;
    ASSERT_TRUE(SymFromAddrW(GetCurrentProcess(), reinterpret_cast<DWORD64>(frames[0]), nullptr, sym.info()));
    // Position 0 means the name starts with this text; anything may follow it.
    EXPECT_EQ(std::wstring(sym.info()->Name).find(L"(anonymous namespace)::captureHere(void**)"), 0u);
    ASSERT_TRUE(SymFromAddrW(GetCurrentProcess(), reinterpret_cast<DWORD64>(frames[1]), nullptr, sym.info()));
    // An optimised build may name a clone ("... [clone .isra.0]").
    EXPECT_EQ(std::wstring(sym.info()->Name).find(L"(anonymous namespace)::returnAddressOfCapture(void**, unsigned short*)"),
              0u);
    // Called directly from the test body, so skipping one frame starts at the body's own caller.
    WORD skipped = RtlCaptureStackBackTrace(1, 16, frames, nullptr);
    EXPECT_GT(skipped, 0);
}

}  // namespace
