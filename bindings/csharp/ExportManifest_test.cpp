// The module exports exactly the names of the committed manifest: the binding's
// registrations and wrappers, and nothing else.
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Names of the symbols a shared library defines and exports (its dynamic symbol table).
std::set<std::string> exportedSymbols(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    if (header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > image.size())
        return names;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; ++k) {
            const Elf64_Sym& symbol = symbols[k];
            const int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
            if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT && ELF64_ST_VISIBILITY(symbol.st_other) != STV_PROTECTED)
                continue;
            names.insert(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

std::set<std::string> manifest()
{
    std::ifstream file(BF_EXPORT_MANIFEST);
    std::set<std::string> names;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        names.insert(line);
    }
    return names;
}

TEST(ExportManifest, ModuleExportsExactlyTheManifest)
{
    const std::set<std::string> expected = manifest();
    const std::set<std::string> actual = exportedSymbols(BF_MODULE_LIBRARY);
    ASSERT_FALSE(expected.empty()) << "cannot read " << BF_EXPORT_MANIFEST;
    ASSERT_FALSE(actual.empty()) << "cannot read the dynamic symbols of " << BF_MODULE_LIBRARY;

    for (const std::string& name : expected) EXPECT_TRUE(actual.count(name)) << "missing export " << name;
    for (const std::string& name : actual) EXPECT_TRUE(expected.count(name)) << "unexpected export " << name;
}

TEST(ExportManifest, NamesFollowTheBindingModules)
{
    // A wrapper carries its module's host namespace; a registration its module's name.
    const std::vector<std::string> prefixes = {
        "CSharp_BrackenfoldfSwigfcommon_", "CSharp_BrackenfoldfSwigfavstack_base_", "CSharp_BrackenfoldfSwigfaudio_",
        "CSharp_BrackenfoldfSwigfbluetooth_", "CSharp_BrackenfoldfSwigfinput_"};
    const std::vector<std::string> modules = {"Common", "CommonOsal", "AVStackBase", "Audio", "Bluetooth", "Input"};
    const std::vector<std::string> registrations = {"SWIGRegisterExceptionCallbacks_",
                                                    "SWIGRegisterExceptionArgumentCallbacks_",
                                                    "SWIGRegisterStringCallback_", "SWIGRegisterWStringCallback_"};
    std::set<std::string> expectedRegistrations;
    for (const auto& module : modules)
        for (const auto& kind : registrations) expectedRegistrations.insert(kind + module);

    std::set<std::string> foundRegistrations;
    for (const std::string& name : exportedSymbols(BF_MODULE_LIBRARY)) {
        if (name.rfind("SWIGRegister", 0) == 0) {
            foundRegistrations.insert(name);
            continue;
        }
        bool known = false;
        for (const auto& prefix : prefixes) known = known || name.rfind(prefix, 0) == 0;
        EXPECT_TRUE(known) << name << " belongs to no binding module";
        EXPECT_TRUE(name.size() > 3 && name.compare(name.size() - 3, 3, "___") == 0) << name << " does not end in ___";
    }
    EXPECT_EQ(foundRegistrations, expectedRegistrations);
}

}  // namespace
