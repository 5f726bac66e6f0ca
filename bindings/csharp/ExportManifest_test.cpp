// The module exports exactly the names of the committed manifest: the binding's
// registrations and wrappers, and nothing else.
#include "tests/support/ExportedSymbols.h"

#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using bftest::exportedSymbols;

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
