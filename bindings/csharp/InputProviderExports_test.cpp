// The remote-mouse provider the host makes is released through its handle: the
// interface has no virtual destructor, so the handle must delete the object as the
// director it was made as (under ASan a deletion through the interface is a
// new-delete type mismatch, and the director's part would never be destroyed).
#include <dlfcn.h>

#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <gtest/gtest.h>

namespace {

struct Module {
    void* handle = dlopen(BF_MODULE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F find(const std::string& name) const
    {
        return reinterpret_cast<F>(dlsym(handle, ("CSharp_BrackenfoldfSwigfinput_" + name + "___").c_str()));
    }
};

typedef boost::signals2::signal<void(int, int)> TwoIntSignal;

TEST(InputProviderExports, LastHandleDestroysTheDirectorWithItsSignals)
{
    static const Module& module = *new Module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    auto make = module.find<void* (*)()>("new_IRemoteMouseInfoProvider");
    auto release = module.find<void (*)(void*)>("delete_IRemoteMouseInfoProvider");
    auto cursorMove = module.find<TwoIntSignal* (*)(void*)>("IRemoteMouseInfoProvider_onCursorMove_get");
    auto viewPort = module.find<TwoIntSignal* (*)(void*)>("IRemoteMouseInfoProvider_onCursorViewPortChanged_get");
    ASSERT_TRUE(make && release && cursorMove && viewPort);

    void* handle = make();
    ASSERT_NE(handle, nullptr);
    const auto token = boost::make_shared<int>(0);
    cursorMove(handle)->connect([token](int, int) {});
    viewPort(handle)->connect([token](int, int) {});
    EXPECT_EQ(3, token.use_count());
    release(handle);
    EXPECT_EQ(1, token.use_count()) << "the signals went with the object";
    release(nullptr);
}

}  // namespace
