// The Win32 surface links by the names Windows gives it: C linkage, so hosts
// such as the C# tests import each call by its own name.
#include "platform/windows.h"

#include <dlfcn.h>

#include <set>

#include "tests/support/ExportedSymbols.h"
#include <elf.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using bftest::exportedSymbols;

std::string platformLibrary()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&CloseHandle), &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

TEST(Win32Linkage, CallsResolveByTheirOwnNames)
{
    void* library = dlopen(platformLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(library) << dlerror();
    const struct {
        const char* name;
        const void* address;
    } calls[] = {
        {"CloseHandle", reinterpret_cast<const void*>(&CloseHandle)},
        {"GetLastError", reinterpret_cast<const void*>(&GetLastError)},
        {"WaitForSingleObject", reinterpret_cast<const void*>(&WaitForSingleObject)},
        {"RegOpenKeyExW", reinterpret_cast<const void*>(&RegOpenKeyExW)},
        {"SHGetKnownFolderPath", reinterpret_cast<const void*>(&SHGetKnownFolderPath)},
        {"CryptProtectData", reinterpret_cast<const void*>(&CryptProtectData)},
        {"_wsplitpath_s", reinterpret_cast<const void*>(&_wsplitpath_s)},
    };
    for (const auto& call : calls) EXPECT_EQ(call.address, dlsym(library, call.name)) << call.name;
    // A data symbol: the executable may hold a copy of it, so its value is compared.
    const auto* folder = static_cast<const KNOWNFOLDERID*>(dlsym(library, "FOLDERID_LocalAppData"));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(*folder == FOLDERID_LocalAppData);
    dlclose(library);
}

// A function declared at global scope without C linkage exports a mangled
// name "_Z<length><name>...": every Win32 declaration belongs inside extern "C",
// every helper in a namespace.
TEST(Win32Linkage, NoGlobalFunctionHasACxxName)
{
    const std::set<std::string> names = exportedSymbols(platformLibrary());
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_FALSE(name.size() > 2 && name.compare(0, 2, "_Z") == 0 && name[2] >= '0' && name[2] <= '9') << name;
}

}  // namespace
