/*
 * Checks how modules are named, found by address or by name, loaded and freed, and how the system
 * folder is answered. The expected path of the executable comes straight from /proc/self/exe, so
 * the library is held against the kernel's own answer. Tests of simulated modules register one,
 * call through it and unregister it at the end, since a registration is process-wide and outlasts
 * a reset. Before many failing calls the last error is set to 0, so that a value left by an
 * earlier call cannot pass for the expected one.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

// readlink adds no NUL, so the length it returns bounds the text. A failed call gives an empty
// string.
std::wstring executablePath()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? bfp::utf8ToWide(std::string(buf, static_cast<size_t>(n))) : std::wstring();
}

// The string is built from the returned count, so a failed look-up, which answers 0, gives an
// empty string rather than whatever the buffer held.
std::wstring fileNameOf(HMODULE module)
{
    wchar_t buf[2048];
    DWORD n = GetModuleFileNameW(module, buf, 2048);
    return std::wstring(buf, n);
}

// With the FROM_ADDRESS flag the name parameter carries a plain address, hence the cast.
// UNCHANGED_REFCOUNT takes no reference, so the caller owes no FreeLibrary. A failure becomes
// null.
HMODULE moduleFromAddress(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

// Exists for its address, which lies in the test executable and not in the shared library.
void functionInTheExecutable() {}

TEST(ModuleFileName, FromAnAddressNamesTheLibraryThatHoldsIt)
{
    HMODULE library = moduleFromAddress(reinterpret_cast<const void*>(&GetLastError));
    ASSERT_NE(library, nullptr);
    std::wstring path = fileNameOf(library);
    // 16 is the length of "libbfplatform.so". The size is asserted first because a shorter path
    // would make the start of substr wrap round and throw.
    ASSERT_GE(path.size(), 16u);
    EXPECT_EQ(path.substr(path.size() - 16), L"libbfplatform.so") << bfp::wideToUtf8(path);
    EXPECT_EQ(path[0], L'/');
    EXPECT_NE(path, executablePath());
}

// Four routes must agree on the executable: a null module, its handle, an address inside it, and a
// null name with no flags.
TEST(ModuleFileName, ExecutableFromNullOrFromAnAddressInIt)
{
    std::wstring exe = executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(fileNameOf(nullptr), exe);
    EXPECT_EQ(fileNameOf(GetModuleHandleW(nullptr)), exe);
    HMODULE fromAddress = moduleFromAddress(reinterpret_cast<const void*>(&functionInTheExecutable));
    ASSERT_NE(fromAddress, nullptr);
    EXPECT_EQ(fileNameOf(fromAddress), exe);
    HMODULE byName = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(0, nullptr, &byName));
    EXPECT_EQ(byName, GetModuleHandleW(nullptr));
}

TEST(ModuleFileName, TooSmallBufferGetsTheCutName)
{
    std::wstring exe = executablePath();
    wchar_t buf[8];
    SetLastError(0);
    // With room for 8, 7 characters and the NUL are written, yet the answer is 8, the buffer size.
    // That and the last error tell a cut name from a whole one.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 8), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(buf), exe.substr(0, 7));

    char narrow[8];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, 8), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(narrow), bfp::wideToUtf8(exe).substr(0, 7));

    SetLastError(0);
    // With size 0 there is no room even for a NUL. The answer is still the buffer size, here 0, so
    // the last error is what shows the reason.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // Exactly the name and its NUL fits.
    std::wstring exact(exe.size() + 1, L'x');
    // Starts from a non-zero error to prove that a successful call sets ERROR_SUCCESS itself and
    // does not just leave the old value.
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), static_cast<DWORD>(exact.size())), exe.size());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(exact.c_str()), exe);
    char narrowExact[4096];
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrowExact, sizeof narrowExact), bfp::wideToUtf8(exe).size());
    EXPECT_EQ(std::string(narrowExact), bfp::wideToUtf8(exe));
}

TEST(ModuleFileName, AddressOutsideEveryModuleIsNotFound)
{
    // An anonymous mapping is a valid address that no loaded file backs, so the look-up fails for
    // want of a module and not for a bad pointer.
    void* mapped = ::mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // A non-null start value shows that the failing call clears the output.
    HMODULE module = reinterpret_cast<HMODULE>(0x1);
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(mapped), &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(module, nullptr);
    ::munmap(mapped, 1 << 16);

    SetLastError(0);
    // The unknown module is reported even though the buffer size is 0 too: the module is judged
    // before the buffer.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1000), nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    // The missing output pointer wins over the unknown name, which alone would give
    // ERROR_MOD_NOT_FOUND.
    EXPECT_FALSE(GetModuleHandleExW(0, L"none.dll", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

intptr_t answer() { return 42; }

TEST(SimulatedModules, EntryPointsAreFoundByCaseInsensitiveName)
{
    bfp::registerSimulatedModule(L"testmod.dll", {{"Answer", &answer}, {"Absent", nullptr}});
    HMODULE h = GetModuleHandleW(L"TESTMOD.DLL");
    ASSERT_NE(h, nullptr);
    // The folder is dropped and case ignored, so the load must give the very handle that the
    // look-up by bare name gave.
    EXPECT_EQ(LoadLibraryExW(L"C:\\Windows\\System32\\TestMod.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), h);
    FARPROC f = GetProcAddress(h, "Answer");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(), 42);
    EXPECT_EQ(fileNameOf(h), L"C:\\Windows\\System32\\testmod.dll");
    EXPECT_TRUE(FreeLibrary(h));

    // One failing look-up: the module and entry name to ask for, and the last error it must leave.
    struct Miss {
        HMODULE module;
        const char* name;
        DWORD error;
    };
    const Miss misses[] = {
        {h, "Absent", ERROR_PROC_NOT_FOUND},
        {h, "answer", ERROR_PROC_NOT_FOUND},  // entry point names are exact
        {h, nullptr, ERROR_PROC_NOT_FOUND},
        {nullptr, "Answer", ERROR_MOD_NOT_FOUND},
    };
    for (const auto& m : misses) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(m.module, m.name), nullptr);
        // A null name is replaced before printing, since streaming a null char pointer is
        // undefined.
        EXPECT_EQ(GetLastError(), m.error) << (m.name ? m.name : "(null)");
    }

    bfp::unregisterSimulatedModule(L"testmod.dll");
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(L"testmod.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryW(L"testmod.dll"), nullptr);
    // The old handle is kept on purpose: once the module is unregistered, its entry points must no
    // longer be reachable through it.
    EXPECT_EQ(GetProcAddress(h, "Answer"), nullptr);
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x10)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

// An index out of range gives an empty text, which the caller can compare like any other path.
std::string loadedPath(int index)
{
    char path[512];
    bfsim_module_loaded_path(index, path, sizeof path);
    return path;
}

// The free callback is a plain function without a context argument, so its count has to be a
// global. The test that uses it sets it to 0 first.
int freed = 0;
void onFree() { ++freed; }

TEST(SimulatedModules, LoadsRecordTheirPathsAndFreesAreCountedPerModule)
{
    freed = 0;
    bfp::registerSimulatedModule(L"counted.dll", {{"Answer", &answer}}, &onFree);
    HMODULE byPath = LoadLibraryW(L"C:\\Windows\\System32\\Counted.dll");
    HMODULE bare = LoadLibraryW(L"counted.dll");  // found by base name, as before
    ASSERT_NE(nullptr, byPath);
    EXPECT_EQ(byPath, bare);
    EXPECT_EQ(nullptr, LoadLibraryExW(L"missing.dll", nullptr, 0));
    // The failed load counts as well. The exact 3 needs an empty record at the start, and other
    // tests in this program load modules too.
    ASSERT_EQ(3, bfsim_module_load_count());
    EXPECT_EQ("C:\\Windows\\System32\\Counted.dll", loadedPath(0));
    EXPECT_EQ("counted.dll", loadedPath(1));
    EXPECT_EQ("missing.dll", loadedPath(2));
    EXPECT_EQ("", loadedPath(3));

    EXPECT_TRUE(FreeLibrary(byPath));
    EXPECT_TRUE(FreeLibrary(bare));
    // A handle that names no module fails and must add nothing to either count, which both stay at
    // 2.
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x10)));
    EXPECT_EQ(2, bfsim_module_free_count("COUNTED.DLL"));
    EXPECT_EQ(2, freed);
    EXPECT_EQ(0, bfsim_module_free_count("other.dll"));

    bfsim_module_reset();
    EXPECT_EQ(0, bfsim_module_load_count());
    EXPECT_EQ(0, bfsim_module_free_count("counted.dll"));
    EXPECT_NE(nullptr, GetModuleHandleW(L"counted.dll")) << "the reset keeps the modules";
    bfp::unregisterSimulatedModule(L"counted.dll");
}

TEST(SystemDirectory, AnswersTheSystemFolderOrTheSizeNeededOrTheChosenFailure)
{
    const std::wstring expected = L"C:\\Windows\\System32";
    wchar_t buffer[MAX_PATH];
    EXPECT_EQ(expected.size(), GetSystemDirectoryW(buffer, MAX_PATH));
    EXPECT_EQ(expected, buffer);
    wchar_t small[4] = L"xyz";
    // The folder has 19 characters, so the size needed is 20 with the NUL. The buffer of 4 must
    // keep its "xyz": unlike a module's file name, this text is not cut.
    EXPECT_EQ(expected.size() + 1, GetSystemDirectoryW(small, 4));
    EXPECT_EQ(std::wstring(L"xyz"), small);
    EXPECT_EQ(expected.size() + 1, GetSystemDirectoryW(nullptr, 0));

    bfsim_module_fail_system_directory(ERROR_ACCESS_DENIED);
    SetLastError(0);
    // The buffer is large enough, so the 0 can come only from the chosen failure.
    EXPECT_EQ(0u, GetSystemDirectoryW(buffer, MAX_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

}  // namespace
