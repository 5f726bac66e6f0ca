// Every error area reaches the host with a getErrorCode that makes codes of its
// own area (the objects themselves are made and freed in the C# tests).
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "core/errors/ErrorAreas.h"

namespace {

// Loaded once and never unloaded: what the module keeps until exit stays reachable.
struct Module {
    // RTLD_NOW resolves the module's undefined functions at load, so a missing one gives a null
    // handle here and not a crash at a later call.
    void* handle = dlopen(BF_MODULE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F find(const std::string& name) const
    {
        // The result is null for an unknown name, so callers check it before use. Nothing verifies
        // that F matches the real signature of the export.
        return reinterpret_cast<F>(dlsym(handle, name.c_str()));
    }
};

using GetErrorCode = boost::system::error_code* (*)(int);
using DeleteErrorCode = void (*)(boost::system::error_code*);

TEST(ErrorAreaExports, EveryAreaMakesCodesOfItsOwnCategory)
{
    static const Module& module = *new Module;
    // Stops here on a failed load, and dlerror gives the loader's reason.
    ASSERT_NE(module.handle, nullptr) << dlerror();
    const std::string prefix = "CSharp_BrackenfoldfSwigfcommon_";
    auto deleteCode = module.find<DeleteErrorCode>(prefix + "delete_error_code___");
    ASSERT_NE(deleteCode, nullptr);
    int areas = 0;

// Expanded once per area, with codes unused. Asking for base + 1 ties the value to the area, and
// the category name shows which area made it. The message must equal that of the same code made
// directly in the test. The module allocated the code, so its own export deletes it.
#define BF_CHECK_AREA_EXPORT(Area, base, codes)                                                             \
    {                                                                                                       \
        ++areas;                                                                                            \
        auto get = module.find<GetErrorCode>(prefix + #Area "_getErrorCode___");                            \
        ASSERT_NE(get, nullptr) << #Area " has no getErrorCode export";                                     \
        boost::system::error_code* code = get((base) + 1);                                                  \
        ASSERT_NE(code, nullptr);                                                                           \
        EXPECT_EQ(code->value(), (base) + 1) << #Area;                                                      \
        EXPECT_STREQ(code->category().name(), "struct brackenfold::" #Area);                                \
        EXPECT_EQ(code->message(), brackenfold::Area::getErrorCode((base) + 1).message()) << #Area;         \
        deleteCode(code);                                                                                   \
    }
    BF_ERROR_AREAS(BF_CHECK_AREA_EXPORT)
#undef BF_CHECK_AREA_EXPORT

    EXPECT_EQ(areas, 57);
    // The delete export has to accept null, as a delete expression does.
    deleteCode(nullptr);
}

}  // namespace
