// The Win32 surface links by the names Windows gives it: C linkage, so hosts
// such as the C# tests import each call by its own name.
#include "platform/windows.h"

#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Names of the symbols a shared library defines and exports.
std::vector<std::string> exportedSymbols(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    if (header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > image.size())
        return names;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k) {
            if (symbols[k].st_shndx == SHN_UNDEF || symbols[k].st_name == 0) continue;
            names.push_back(image.data() + strings.sh_offset + symbols[k].st_name);
        }
    }
    return names;
}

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
    const std::vector<std::string> names = exportedSymbols(platformLibrary());
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_FALSE(name.size() > 2 && name.compare(0, 2, "_Z") == 0 && name[2] >= '0' && name[2] <= '9') << name;
}

}  // namespace
