// The module exports exactly the names of the committed manifest: the binding's
// registrations and wrappers, and nothing else.
#include "tests/support/ExportedSymbols.h"

#include <elf.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using bftest::exportedSymbols;

// The names of the manifest in the order of the file, repeats included.
std::vector<std::string> manifestLines()
{
    // A file that cannot be opened yields no lines, so the result is empty; the tests check for
    // that before comparing.
    std::ifstream file(BF_EXPORT_MANIFEST);
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);) {
        // getline removes only the line feed, so a file with CRLF endings would otherwise leave a
        // carriage return on each name and match nothing.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        names.push_back(line);
    }
    return names;
}

// The set drops repeated names, so the check for duplicates works on manifestLines instead.
std::set<std::string> manifest()
{
    const std::vector<std::string> lines = manifestLines();
    return std::set<std::string>(lines.begin(), lines.end());
}

TEST(ExportManifest, ModuleExportsExactlyTheManifest)
{
    const std::set<std::string> expected = manifest();
    const std::set<std::string> actual = exportedSymbols(BF_MODULE_LIBRARY);
    // Without these two checks, an unreadable manifest and an unreadable library would both give
    // empty sets, which agree.
    ASSERT_FALSE(expected.empty()) << "cannot read " << BF_EXPORT_MANIFEST;
    ASSERT_FALSE(actual.empty()) << "cannot read the dynamic symbols of " << BF_MODULE_LIBRARY;

    // Comparing in both directions reports each differing name, and whether it is missing or
    // unexpected.
    for (const std::string& name : expected) EXPECT_TRUE(actual.count(name)) << "missing export " << name;
    for (const std::string& name : actual) EXPECT_TRUE(expected.count(name)) << "unexpected export " << name;
}

TEST(ExportManifest, NamesFollowTheBindingModules)
{
    // A wrapper carries its module's host namespace; a registration its module's name.
    const std::vector<std::string> prefixes = {
        "CSharp_BrackenfoldfSwigfcommon_", "CSharp_BrackenfoldfSwigfavstack_base_", "CSharp_BrackenfoldfSwigfaudio_",
        "CSharp_BrackenfoldfSwigfbluetooth_", "CSharp_BrackenfoldfSwigfinput_"};
    // CommonOsal has registrations but no prefix in the list above, so a wrapper carrying its
    // namespace would be reported as belonging to no module.
    const std::vector<std::string> modules = {"Common", "CommonOsal", "AVStackBase", "Audio", "Bluetooth", "Input"};
    const std::vector<std::string> registrations = {"SWIGRegisterExceptionCallbacks_",
                                                    "SWIGRegisterExceptionArgumentCallbacks_",
                                                    "SWIGRegisterStringCallback_", "SWIGRegisterWStringCallback_"};
    // Every module needs all four registrations, which makes 6 * 4 = 24 names such as
    // SWIGRegisterStringCallback_Audio.
    std::set<std::string> expectedRegistrations;
    for (const auto& module : modules)
        for (const auto& kind : registrations) expectedRegistrations.insert(kind + module);

    std::set<std::string> foundRegistrations;
    for (const std::string& name : exportedSymbols(BF_MODULE_LIBRARY)) {
        // Registrations have neither a module prefix nor the ___ ending, so they skip the wrapper
        // checks and are compared as a set at the end.
        if (name.rfind("SWIGRegister", 0) == 0) {
            foundRegistrations.insert(name);
            continue;
        }
        bool known = false;
        for (const auto& prefix : prefixes) known = known || name.rfind(prefix, 0) == 0;
        EXPECT_TRUE(known) << name << " belongs to no binding module";
        // The length is tested first because size() - 3 is unsigned and would wrap for a shorter
        // name.
        EXPECT_TRUE(name.size() > 3 && name.compare(name.size() - 3, 3, "___") == 0) << name << " does not end in ___";
    }
    EXPECT_EQ(foundRegistrations, expectedRegistrations);
}

TEST(ExportManifest, EachModuleHoldsItsNumberOfNames)
{
    // A wrapper belongs to the module of its prefix, a registration to the module
    // its suffix names. The numbers are the binding's whole export set: a name added
    // to or dropped from the list (and the library) changes one of them.
    struct Module {
        const char* name;
        const char* prefix;
        size_t names;
    };
    const std::vector<Module> modules = {
        {"Common", "CSharp_BrackenfoldfSwigfcommon_", 1620},
        {"CommonOsal", "CSharp_BrackenfoldfSwigfcommonosal_", 4},
        {"AVStackBase", "CSharp_BrackenfoldfSwigfavstack_base_", 221},
        {"Audio", "CSharp_BrackenfoldfSwigfaudio_", 30},
        {"Bluetooth", "CSharp_BrackenfoldfSwigfbluetooth_", 126},
        {"Input", "CSharp_BrackenfoldfSwigfinput_", 387},
    };
    // The sum of the numbers above: 1620 + 4 + 221 + 30 + 126 + 387. Both have to change together.
    const size_t total = 2388;

    const std::vector<std::string> lines = manifestLines();
    ASSERT_FALSE(lines.empty()) << "cannot read " << BF_EXPORT_MANIFEST;
    std::map<std::string, size_t> counted;
    std::set<std::string> seen;
    for (const std::string& name : lines) {
        // A repeated name is still counted below, so it also raises the number of its module.
        EXPECT_TRUE(seen.insert(name).second) << name << " is listed twice";
        const Module* owner = nullptr;
        for (const Module& m : modules) {
            const bool registration = name.rfind("SWIGRegister", 0) == 0;
            // For a registration the text after the last underscore must equal the module name, so
            // CommonOsal is not taken for Common. The prefixes end in an underscore, which keeps
            // common_ and commonosal_ apart in the same way.
            if (registration ? name.substr(name.rfind('_') + 1) == m.name : name.rfind(m.prefix, 0) == 0) owner = &m;
        }
        if (owner)
            ++counted[owner->name];
        else
            ADD_FAILURE() << name << " belongs to no binding module";
    }
    // Indexing the map yields 0 for a module without names, so an absent module is reported too.
    for (const Module& m : modules) EXPECT_EQ(counted[m.name], m.names) << "names of the module " << m.name;
    EXPECT_EQ(lines.size(), total) << "names in the manifest";
}

}  // namespace
