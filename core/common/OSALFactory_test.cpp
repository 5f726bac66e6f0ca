/*
 * Checks how the registry turns an interface type and a requested name into an object, and what it
 * logs or throws on the way. Most checks go through request(), which reduces an outcome to one
 * text: the tag of a recording creator, the class of the object, or the error. The recording
 * creators share g_calls, which is emptied before each test and each request. Creators belong to
 * the whole process, so tests replace or withdraw them with scoped objects that put the old
 * entries back. Tests that change the name table work on a private registry, which still uses the
 * process's creators.
 */
#include "core/common/OSALFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>
#include <boost/type_index.hpp>

#include "core/common/ISystemOp.h"
#include "core/common/KVStore.h"
#include "core/common/LogTestFixture.h"
#include "core/common/Logging.h"
#include "core/common/OSALTesting.h"
#include "core/hid/IScancode2HID.h"
#include "core/input/IMouseSource.h"
#include "core/input/IPointerInjector.h"
#include "core/ipc/IIPCServer.h"
#include "core/registrations/OSALRegistrations.h"
#include "platform/control.h"

using namespace brackenfold;

// A stand-in for a class requested under its own name; the registry knows a type
// by its name without namespace.
namespace {
// Serves as interface and as implementation in the recording creators, so it must stay concrete
// and default-constructible.
struct KeyboardSource {
    virtual ~KeyboardSource() = default;
};
// The tests register it under "IWidget::Dummy", the null-object name tried when the table gives an
// interface no implementation. It is concrete so that make_shared<IWidget>() can build it.
struct IWidget {
    virtual ~IWidget() = default;
};

// Gives the recording creators a mouse source they can build without arguments. The bodies do
// nothing because the tests look at which creator ran, not at what the object does.
struct FakeMouseSource final : IMouseSource {
    ~FakeMouseSource() = default;
    void registerTarget(const boost::shared_ptr<IMediaElement>&) override {}
    void start(const boost::shared_ptr<IInputContext>&) override {}
    void stop() override {}
    bool shouldUseClientCoords() override { return false; }
    void killFocus() override {}
    void mouseMove(int32_t, int32_t, int32_t) override {}
    void mouseLButton(bool, int32_t, int32_t, uint32_t, bool) override {}
    void mouseRButton(bool, int32_t, int32_t, bool) override {}
    void touchMove(int32_t, int32_t, uint32_t) override {}
    void touch(bool, int32_t, int32_t, uint32_t, bool) override {}
    void doRawMove(int32_t, int32_t) override {}
    void mouseWheel(bool, int32_t, int32_t, int32_t) override {}
};

// One run of a test creator. The arguments are kept as addresses, which lets a test tell the
// caller's own object from a copy; they are for comparing and must not be followed once the
// caller's objects are gone.
struct CreatorCall {
    std::string tag;
    std::string interfaceName;
    std::string implementationName;
    std::string requestedName;
    std::vector<const void*> arguments;
};
// Filled by the creators in the order they run. Nothing locks it, so the recording creators must
// not run on several threads at once; the concurrent test uses other classes for that reason.
std::vector<CreatorCall> g_calls;

// A creator that records its call and makes a Made.
template <class T, class Made, class... A>
OSALFactory::Creator<T, A...> recording(const std::string& tag)
{
    // The tag is captured by value because the creator lives on in the registry after recording()
    // returns. The arguments are taken by reference, so the addresses stored are those of the
    // objects that were passed in.
    return [tag](const std::string& interfaceName, const std::string& implementationName,
                 const std::string& requestedName, const A&... args) -> boost::shared_ptr<T> {
        // The pack expands in argument order: a creator for KVStore and InputFormat stores two
        // addresses, the KVStore first.
        g_calls.push_back({tag, interfaceName, implementationName, requestedName, {static_cast<const void*>(&args)...}});
        return boost::make_shared<Made>();
    };
}

// What a request received: the test creator that ran, the class of the object
// made by a registered creator, or the error.
template <class T, class... A>
std::string request(const char* requestedName, const A&... args)
{
    // Without this, a tag left by an earlier request would be reported for an object that a
    // registered creator made.
    g_calls.clear();
    try {
        // The requested name goes last, after the arguments meant for the constructor. It may be
        // null, as one of the cases below passes nullptr.
        const boost::shared_ptr<T> made = OSALFactory::instance().create<T>(args..., requestedName);
        // Has to come before the type query below, which dereferences the pointer.
        if (!made) return "empty";
        // The tag is checked before the class because several test creators make the same class:
        // RelativeMouseSource and AbsoluteMouseSource both build a FakeMouseSource and differ only
        // in their tags.
        if (!g_calls.empty()) return "creator " + g_calls.back().tag;
        // Gives the dynamic class with its namespace, such as "brackenfold::AndroidMouseReverser",
        // even though the pointer has the interface type. This needs T to be polymorphic.
        return boost::typeindex::type_id_runtime(*made).pretty_name();
    } catch (const std::runtime_error& error) {
        // Only runtime errors become text; an exception of another type leaves the function and
        // fails the test.
        return std::string("error ") + error.what();
    }
}

// g_calls is a global that outlives the fixture, so each test has to start by emptying it.
class OSALFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
};

// Logging to scratch folders, read back line by line.
class OSALLogTest : public brackenfold::testing::LogTestFixture {
protected:
    // Turns plain texts into the full lines expected under the BFREMOTE tag. The order is kept,
    // since the tests compare the whole list with what was logged.
    static std::vector<brackenfold::testing::LogLine> debugLevelLines(const std::vector<std::string>& texts)
    {
        std::vector<brackenfold::testing::LogLine> lines;
        for (const auto& text : texts) lines.push_back(brackenfold::testing::line("BFREMOTE", "debug", text));
        return lines;
    }
};

// Test creators under the names of the classes that other parts of the module
// build, and withdrawals of the names that must resolve to nothing here.
class OSALRequestTest : public OSALFactoryTest {
protected:
    // Passed by reference to the requests. Their addresses stay fixed for the whole test, which
    // the argument checks rely on.
    const KVStore config;
    const InputFormat format;

    // A creator is registered under the implementation's name, not the interface's. The types
    // after the made class must match the arguments of the request. The test framework builds a
    // new fixture for each test, so these registrations last for one test.
    ScopedOSALRegistration relative{"RelativeMouseSource", recording<IMouseSource, FakeMouseSource, KVStore>("RelativeMouseSource")};
    ScopedOSALRegistration absolute{"AbsoluteMouseSource", recording<IMouseSource, FakeMouseSource, KVStore>("AbsoluteMouseSource")};
    // The interface's own null object is enough as the made class here, because the recorded tag
    // already tells which creator ran.
    ScopedOSALRegistration deviceInfo{
        "WindowsBluetoothHIDDeviceClient",
        recording<IBluetoothHIDDeviceClient, IBluetoothHIDDeviceClient::Dummy, KVStore>("WindowsBluetoothHIDDeviceClient")};
    ScopedOSALRegistration device{"HIDDeviceClient",
                                  recording<IHIDDeviceClient, IHIDDeviceClient::Dummy, KVStore>("HIDDeviceClient")};
    ScopedOSALRegistration client{"BluetoothHIDClient",
                                  recording<IBluetoothHIDClient, IBluetoothHIDClient::Dummy, KVStore>("BluetoothHIDClient")};
    // Takes two arguments. A request for IInputSource with the KVStore alone therefore ends in an
    // error that names GenericInputSource, although a creator of that name is registered.
    ScopedOSALRegistration generic{"GenericInputSource",
                                   recording<IInputSource, IInputSource::Dummy, KVStore, InputFormat>("GenericInputSource")};
    ScopedOSALRegistration keyboard{"KeyboardSource",
                                    recording<KeyboardSource, KeyboardSource, KVStore, InputFormat>("KeyboardSource")};
    // Registered so that the case which requests this name has a working creator to choose. That
    // the request still gets KeyboardSource then shows how the name is treated, not that the
    // creator was absent.
    ScopedOSALRegistration otherKeyboard{
        "OtherKeyboardSource", recording<KeyboardSource, KeyboardSource, KVStore, InputFormat>("OtherKeyboardSource")};
    // With this name withdrawn, INetworkOptimizer falls back to its null object, while the three
    // names below end in an error. A withdrawal also works for a name that was not registered:
    // nothing is taken and nothing is put back.
    ScopedOSALWithdrawal optimizer{"NetworkOptimizer"};
    ScopedOSALWithdrawal injector{"WindowsPointerInjector"};
    ScopedOSALWithdrawal pipeServer{"WindowsPipeIPCServer"};
    ScopedOSALWithdrawal pipeEndpoint{"WindowsPipeIPCEndpoint"};
};

TEST_F(OSALRequestTest, EachRequestReceivesWhatTheTableAndTheRegistrationsGiveIt)
{
    // Each case is run later, in the loop, so the lambdas may refer to the fixture's members. For
    // example, "absolute_mouse" is a context that maps IMouseSource to AbsoluteMouseSource, while
    // "" and "no_such_context" both end with the default, RelativeMouseSource.
    const struct {
        const char* what;
        std::function<std::string()> run;
        std::string expected;
    } cases[] = {
        {"mouse source, default", [&] { return request<IMouseSource>("", config); }, "creator RelativeMouseSource"},
        {"mouse source, absolute", [&] { return request<IMouseSource>("absolute_mouse", config); }, "creator AbsoluteMouseSource"},
        {"mouse source, unknown context", [&] { return request<IMouseSource>("no_such_context", config); },
         "creator RelativeMouseSource"},
        {"reverser, android", [&] { return request<IMouseReverser>("android", config); }, "brackenfold::AndroidMouseReverser"},
        {"reverser, ios", [&] { return request<IMouseReverser>("ios", config); }, "brackenfold::IMouseReverser::Dummy"},
        {"reverser, empty", [&] { return request<IMouseReverser>("", config); }, "brackenfold::IMouseReverser::Dummy"},
        {"reverser, unknown context", [&] { return request<IMouseReverser>("no_such_context", config); },
         "brackenfold::IMouseReverser::Dummy"},
        {"reverser, null name", [&] { return request<IMouseReverser>(nullptr, config); }, "brackenfold::IMouseReverser::Dummy"},
        {"reverser, by implementation name", [&] { return request<IMouseReverser>("AndroidMouseReverser", config); },
         "brackenfold::AndroidMouseReverser"},
        {"reverser, another interface's implementation", [&] { return request<IMouseReverser>("HIDDeviceClient", config); },
         "brackenfold::IMouseReverser::Dummy"},
        {"reverser, another interface's name", [&] { return request<IMouseReverser>("IHIDDeviceClient", config); },
         "brackenfold::IMouseReverser::Dummy"},
        {"remote mouse, android", [&] { return request<IRemoteMouseInfoProvider>("android", config); },
         "brackenfold::IRemoteMouseInfoProvider::Dummy"},
        {"remote mouse, ios", [&] { return request<IRemoteMouseInfoProvider>("ios", config); },
         "brackenfold::IRemoteMouseInfoProvider::Dummy"},
        {"remote mouse, empty", [&] { return request<IRemoteMouseInfoProvider>("", config); },
         "brackenfold::IRemoteMouseInfoProvider::Dummy"},
        {"device info", [&] { return request<IBluetoothHIDDeviceClient>("", config); }, "creator WindowsBluetoothHIDDeviceClient"},
        {"device client", [&] { return request<IHIDDeviceClient>("", config); }, "creator HIDDeviceClient"},
        {"bluetooth client", [&] { return request<IBluetoothHIDClient>("", config); }, "creator BluetoothHIDClient"},
        {"input source", [&] { return request<IInputSource>("", config, format); }, "creator GenericInputSource"},
        {"input source, generic pipeline", [&] { return request<IInputSource>("input_pipeline:generic", config, format); },
         "creator GenericInputSource"},
        {"input source, hid pipeline", [&] { return request<IInputSource>("input_pipeline:hid", config, format); },
         "creator GenericInputSource"},
        {"input source, pass-through", [&] { return request<IInputSource>("IInputSource::PassThrough", config, format); },
         "brackenfold::IInputSource::PassThrough"},
        {"input source, one argument", [&] { return request<IInputSource>("", config); },
         "error Could not find factory for GenericInputSource"},
        {"input target", [&] { return request<IInputTarget>("", config, format); }, "brackenfold::IInputTarget::Dummy"},
        {"keyboard source", [&] { return request<KeyboardSource>("", config, format); }, "creator KeyboardSource"},
        {"keyboard source, other implementation named", [&] { return request<KeyboardSource>("OtherKeyboardSource", config, format); },
         "creator KeyboardSource"},
        {"report converter", [&] { return request<HIDMediaReportConverter>("", config); },
         "brackenfold::HIDMediaReportConverter"},
        {"report converter, other implementation named", [&] { return request<HIDMediaReportConverter>("AndroidMouseReverser", config); },
         "brackenfold::HIDMediaReportConverter"},
        {"key translator", [&] { return request<IHIDKeyTranslator>("", config); }, "brackenfold::WindowsHIDKeyTranslator"},
        {"scan-code translator", [&] { return request<IScancode2HID>("", config); },
         "brackenfold::KeyTranslatorScancode2HID"},
        {"network optimizer", [&] { return request<INetworkOptimizer>("", config); }, "brackenfold::INetworkOptimizer::Dummy"},
        {"system operations", [&] { return request<ISystemOp>("", config); }, "brackenfold::windows_osal::WindowsSystemOp"},
        {"pointer injector", [&] { return request<IPointerInjector>("", config); },
         "error Could not find factory for WindowsPointerInjector"},
        {"pipe server", [&] { return request<IIPCServer>("", config); }, "error Could not find factory for WindowsPipeIPCServer"},
        {"pipe endpoint", [&] { return request<IIPCEndpoint>("", config); },
         "error Could not find factory for WindowsPipeIPCEndpoint"},
        {"native socket", [&] { return request<INativeSocket>("", config); }, "brackenfold::INativeSocket::Dummy"},
        {"acceptor", [&] { return request<IOsapiAcceptor>("", config); }, "brackenfold::IOsapiAcceptor::Dummy"},
        {"socket", [&] { return request<IOsapiSocket>("", config); }, "brackenfold::IOsapiSocket::Dummy"},
    };
    // EXPECT lets the remaining cases run after one fails, and the text in what tells which one it
    // was.
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.run()) << c.what;
}

TEST_F(OSALRequestTest, CreatorReceivesTheNamesAndTheCallersArgumentsAndMakesANewObjectEachTime)
{
    auto& registry = OSALFactory::instance();
    // Calls create directly because request() empties g_calls and would leave the record of the
    // second call only.
    const boost::shared_ptr<IMouseSource> first = registry.create<IMouseSource>(config, "absolute_mouse");
    const boost::shared_ptr<IMouseSource> second = registry.create<IMouseSource>(config, "absolute_mouse");
    // ASSERT stops the test here, since the lines below index into g_calls.
    ASSERT_EQ(2u, g_calls.size());
    // Both pointers are still held, so the first object's memory cannot have been reused and
    // different addresses mean two objects.
    EXPECT_NE(first, second);
    EXPECT_EQ("IMouseSource", g_calls[0].interfaceName);
    EXPECT_EQ("AbsoluteMouseSource", g_calls[0].implementationName);
    EXPECT_EQ("absolute_mouse", g_calls[0].requestedName);
    // Equal addresses show that the creator got the caller's own KVStore and not a copy.
    EXPECT_EQ(std::vector<const void*>{&config}, g_calls[0].arguments);

    // Makes index 0 refer to the next call again.
    g_calls.clear();
    registry.create<IInputSource>(config, format, "input_pipeline:generic");
    ASSERT_EQ(1u, g_calls.size());
    EXPECT_EQ("IInputSource", g_calls[0].interfaceName);
    EXPECT_EQ("GenericInputSource", g_calls[0].implementationName);
    // The creator sees the name as the caller wrote it, colon included, not the implementation it
    // led to.
    EXPECT_EQ("input_pipeline:generic", g_calls[0].requestedName);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ((std::vector<const void*>{&config, &format}), g_calls[0].arguments);
}

TEST_F(OSALLogTest, OneResolutionLogsItsSearchAndRetrievalAtDebugLevel)
{
    const KVStore config;
    // Must come before the request, since the lines checked here are logged at debug level.
    set_log_level(LOG_LEVEL_DEBUG);
    OSALFactory::instance().create<IMouseReverser>(config, "ios");

    // The trace shows two searches. The first treats the requested name "ios" as a key and finds
    // it in neither the ios context nor the default one. The second looks for the interface name,
    // finds it in ios at once and never reaches default. Retrieval then gets
    // 'IMouseReverser::Dummy' by name and logs that it returns it.
    const std::vector<std::string> texts = {
        "Entering function brackenfold::OSALFactory::lookupFactoryName",
        "Entering function brackenfold::OSALFactory::lookupFactoryNameByType",
        "OSALFactory::lookupFactoryName(): looking in ios for ios",
        "OSALFactory::lookupFactoryName(): looking in default for ios",
        "Leaving function brackenfold::OSALFactory::lookupFactoryNameByType",
        "Entering function brackenfold::OSALFactory::lookupFactoryNameByType",
        "OSALFactory::lookupFactoryName(): looking in ios for IMouseReverser",
        "OSALFactory::lookupFactoryName(): found IMouseReverser::Dummy",
        "Leaving function brackenfold::OSALFactory::lookupFactoryNameByType",
        "Leaving function brackenfold::OSALFactory::lookupFactoryName",
        "brackenfold::OSALFactory::retrieveFactory() 'IMouseReverser' - 'IMouseReverser::Dummy'",
        "brackenfold::OSALFactory::retrieveFactory() returning- 'IMouseReverser::Dummy'",
    };
    // Comparing whole lists makes an added, missing or reordered line fail, so a change to the
    // registry's logging has to be repeated here.
    EXPECT_EQ(debugLevelLines(texts), debugLinesOf("BFREMOTE"));
}

TEST_F(OSALLogTest, NullObjectFallBackLogsTheDefaultContextSearchesAndNoReturnLine)
{
    const KVStore config;
    set_log_level(LOG_LEVEL_DEBUG);
    OSALFactory::instance().create<IMouseReverser>(config, "");

    // With an empty name only the interface is searched for, and only in default. Nothing is
    // found, so retrieval starts with ''. It looks up that empty name, then
    // "IMouseReverser::Dummy", to see whether the table maps either to something else. Neither is
    // mapped, and the null object is made without a "returning" line.
    const std::vector<std::string> texts = {
        "Entering function brackenfold::OSALFactory::lookupFactoryName",
        "Entering function brackenfold::OSALFactory::lookupFactoryNameByType",
        "OSALFactory::lookupFactoryName(): looking in default for IMouseReverser",
        "Leaving function brackenfold::OSALFactory::lookupFactoryNameByType",
        "Leaving function brackenfold::OSALFactory::lookupFactoryName",
        "brackenfold::OSALFactory::retrieveFactory() 'IMouseReverser' - ''",
        "Entering function brackenfold::OSALFactory::lookupFactoryNameByType",
        "OSALFactory::lookupFactoryName(): looking in default for ",
        "Leaving function brackenfold::OSALFactory::lookupFactoryNameByType",
        "Entering function brackenfold::OSALFactory::lookupFactoryNameByType",
        "OSALFactory::lookupFactoryName(): looking in default for IMouseReverser::Dummy",
        "Leaving function brackenfold::OSALFactory::lookupFactoryNameByType",
    };
    EXPECT_EQ(debugLevelLines(texts), debugLinesOf("BFREMOTE"));
}

TEST_F(OSALFactoryTest, BuiltInTableHasNineContextsAndFiftySevenEntriesSearchedAfterDefault)
{
    // A fresh registry holds just the built-in table, so contexts added to the process's registry
    // elsewhere cannot change the counts.
    const auto registry = OSALFactoryTestAccess::makeRegistry();
    const auto& table = OSALFactoryTestAccess::nameTable(*registry);
    std::set<std::string> contexts;
    // Sums the interfaces over all contexts: 31 in "default" and 26 in the other eight make 57.
    size_t entries = 0;
    for (const auto& context : table) {
        contexts.insert(context.first);
        entries += context.second.size();
    }
    // A set makes the comparison independent of the table's own order. "input_pipeline:hid" is not
    // among the contexts, which is why the request for it in the case table gets the default input
    // source.
    EXPECT_EQ((std::set<std::string>{"default", "android", "ios", "absolute_mouse", "input_pipeline:generic", "dx1",
                                     "shared", "generic_tcp", "generic_tcp_legacy"}),
              contexts);
    EXPECT_EQ(57u, entries);
    EXPECT_EQ(31u, table.at("default").size());
    EXPECT_EQ(std::list<std::string>{"default"}, OSALFactoryTestAccess::defaultContexts(*registry));
}

TEST_F(OSALFactoryTest, AddContextsMergesRemovesAndAppendsDefaultContexts)
{
    const KVStore config;
    const auto registry = OSALFactoryTestAccess::makeRegistry();
    // This and defaults refer to the registry's own containers, so they show the effect of each
    // addContexts call without being fetched again.
    const auto& table = OSALFactoryTestAccess::nameTable(*registry);
    const auto& defaults = OSALFactoryTestAccess::defaultContexts(*registry);

    // An existing context: only the named interface changes.
    registry->addContexts({{"android", {{"IMouseReverser", "IMouseReverser::Dummy"}}}}, {});
    EXPECT_EQ("IMouseReverser::Dummy", table.at("android").at("IMouseReverser"));
    // Entries of the context that the call did not name keep their implementation.
    EXPECT_EQ("RmiCursorServer", table.at("android").at("IRemoteMouseInfoProvider"));
    // Replacing an entry adds none, so the context still has three.
    EXPECT_EQ(3u, table.at("android").size());

    // A new context, searched after "default"; a name already present is appended again.
    registry->addContexts({{"extra", {{"IMouseReverser", "AndroidMouseReverser"}}}}, {"extra", "default", "extra"});
    // The list began as "default" and the three names were appended in the order given, duplicates
    // included.
    EXPECT_EQ((std::list<std::string>{"default", "extra", "default", "extra"}), defaults);
    // "default" has no entry for IMouseReverser, so the search goes on to "extra" and finds one
    // there. The private registry can make the object because creators are shared by the process.
    EXPECT_EQ("brackenfold::AndroidMouseReverser",
              boost::typeindex::type_id_runtime(*registry->create<IMouseReverser>(config, "")).pretty_name());

    // An empty context is a removal, from the table and from every place in the list.
    registry->addContexts({{"extra", {}}, {"ios", {}}}, {});
    EXPECT_EQ(0u, table.count("extra"));
    EXPECT_EQ(0u, table.count("ios"));
    // Both places of "extra" are gone and both of "default" remain. Removing "ios" changes nothing
    // here, as it was not in the list.
    EXPECT_EQ((std::list<std::string>{"default", "default"}), defaults);
    // With "extra" removed, the same request finds no entry and ends at the null object again.
    EXPECT_EQ("brackenfold::IMouseReverser::Dummy",
              boost::typeindex::type_id_runtime(*registry->create<IMouseReverser>(config, "")).pretty_name());
}

TEST_F(OSALFactoryTest, LastRegistrationWinsAndReplacedOrWithdrawnCreatorsAreFreed)
{
    const KVStore config;
    auto& registry = OSALFactory::instance();
    // Counts living creators: each one holds a copy of this pointer, so the use count is one for
    // the variable itself plus one for each creator still stored.
    const auto token = boost::make_shared<int>(0);
    // The outer lambda refers to token, while the inner one copies it. That copy is what ties the
    // count to the creator's lifetime.
    auto creatorTagged = [&token](const char* tag) -> OSALFactory::Creator<IWidget, KVStore> {
        return [tag, token](const std::string&, const std::string&, const std::string&, const KVStore&) {
            // Only the tag matters to request(), so the names and arguments stay empty.
            g_calls.push_back({tag, "", "", "", {}});
            return boost::make_shared<IWidget>();
        };
    };
    {
        // Sets aside whatever the name had before and clears away what the test leaves registered,
        // even when a check fails.
        ScopedOSALWithdrawal scope("IWidget::Dummy");
        registry.registerFactory("IWidget::Dummy", creatorTagged("first"));
        registry.registerFactory("IWidget::Dummy", creatorTagged("second"));
        // One count belongs to token and one to the second creator; keeping the first as well
        // would make it three.
        EXPECT_EQ(2, token.use_count());  // the first creator was freed when replaced
        // The table has no entry for IWidget, so the request gets here through the null-object
        // name "IWidget::Dummy".
        EXPECT_EQ("creator second", request<IWidget>("", config));

        registry.unregisterFactory("IWidget::Dummy");
        EXPECT_EQ(1, token.use_count());
        // The message ends with the empty name found for the interface, not with the null-object
        // name that was tried last.
        EXPECT_EQ("error Could not find factory for ", request<IWidget>("", config));
        registry.unregisterFactory("IWidget::Dummy");  // not registered: nothing happens
    }
    {
        ScopedOSALWithdrawal scope("IWidget::Dummy");
        {
            // Lives in an inner block so that its destructor withdraws the creator while the
            // checks below can still observe it.
            OSALFactory::Registrar registrar("IWidget::Dummy", creatorTagged("registrar"));
            EXPECT_EQ("creator registrar", request<IWidget>("", config));
        }
        // Checked before the outer scope ends, because that scope also erases the name and would
        // hide a registrar that had not done so.
        EXPECT_EQ(1, token.use_count());
        EXPECT_EQ("error Could not find factory for ", request<IWidget>("", config));
    }
}

TEST_F(OSALLogTest, RegisteringAndWithdrawingLogNothing)
{
    // Trace instead of debug, so that finer lines would be caught too.
    set_log_level(LOG_LEVEL_TRACE);
    {
        ScopedOSALWithdrawal scope("IWidget::Dummy");
        // Destroyed before the withdrawal above it, so registering, withdrawing and putting the
        // old entry back have all happened when the output is read.
        OSALFactory::Registrar registrar("IWidget::Dummy", recording<IWidget, IWidget, KVStore>("widget"));
    }
    EXPECT_EQ("", bfsim::debugOutput());
}

TEST_F(OSALFactoryTest, FailedRequestRaisesARuntimeErrorThatCarriesWhereItWasThrown)
{
    const KVStore config;
    // An interface with neither a creator nor a null object.
    ScopedOSALWithdrawal none("IScancode2HID");
    // Caught by hand because the checks need the exception object itself and not just its type.
    try {
        OSALFactory::instance().create<IScancode2HID>(config, "");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Could not find factory for ", error.what());
        // boost::exception is a separate base of the thrown object and unrelated to runtime_error,
        // so only a dynamic_cast can get from one to the other.
        const auto* info = dynamic_cast<const boost::exception*>(&error);
        ASSERT_NE(nullptr, info);
        // The stored value is itself a const char*, hence the pointer to a pointer. The result is
        // null when the exception carries no such information.
        const char* const* function = boost::get_error_info<boost::throw_function>(*info);
        ASSERT_NE(nullptr, function);
        // Searches for a part of the text because compilers spell the full function signature
        // differently.
        EXPECT_NE(std::string::npos, std::string(*function).find("OSALFactory::retrieveFactory"));
    }
}

TEST_F(OSALFactoryTest, NullObjectNameMappedToANameWithoutCreatorFailsWithThatName)
{
    const KVStore config;
    const auto registry = OSALFactoryTestAccess::makeRegistry();
    // Adds one entry to the existing "default" context. The request then goes from IWidget, which
    // has no entry, to "IWidget::Dummy", and from there to "GhostWidget", for which no creator
    // exists.
    registry->addContexts({{"default", {{"IWidget::Dummy", "GhostWidget"}}}}, {});
    try {
        registry->create<IWidget>(config, "");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        // The error names the mapped implementation, where an unmapped null object leaves the name
        // empty.
        EXPECT_STREQ("Could not find factory for GhostWidget", error.what());
    }
}

TEST_F(OSALFactoryTest, InterfaceNameIsTheTypeNameAfterItsLastColon)
{
    EXPECT_STREQ("IMouseSource", osalTypeName<IMouseSource>());
    // Only the last part survives, so a nested class loses the name of its outer class as well as
    // the namespace.
    EXPECT_STREQ("Dummy", osalTypeName<IMouseReverser::Dummy>());
    EXPECT_STREQ("WindowsSystemOp", osalTypeName<windows_osal::WindowsSystemOp>());
    EXPECT_STREQ("IWidget", osalTypeName<IWidget>());  // in an anonymous namespace
    // A name without a colon is kept whole, and one that ends in a colon leaves an empty string.
    EXPECT_EQ("int", osal_detail::shortTypeName("int"));
    EXPECT_EQ("", osal_detail::shortTypeName("brackenfold::"));
}

TEST_F(OSALFactoryTest, ConcurrentRequestsFromManyThreadsEachGetTheirObject)
{
    constexpr int kThreads = 8;
    constexpr int kRequests = 200;
    // Atomic because all the threads may add to it; they count failures here and the main thread
    // does the one check.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied since the loop changes it while the thread runs. wrong can be captured by
        // reference because it outlives the joins.
        threads.emplace_back([&wrong, t] {
            // Each thread has its own arguments, so the threads share only the registry and its
            // creators.
            const KVStore config;
            const InputFormat format;
            auto& registry = OSALFactory::instance();
            for (int i = 0; i < kRequests; ++i) {
                // Mixes the two kinds at any moment: at i = 0, thread 0 asks for a reverser and
                // thread 1 for an input source. Each thread makes 100 requests of each kind.
                if ((t + i) % 2 == 0) {
                    const auto reverser = registry.create<IMouseReverser>(config, "android");
                    // The cast gives null for an empty pointer as well as for an object of another
                    // class, so one test covers both.
                    if (!boost::dynamic_pointer_cast<AndroidMouseReverser>(reverser)) ++wrong;
                } else {
                    const auto source = registry.create<IInputSource>(config, format, "IInputSource::PassThrough");
                    if (!boost::dynamic_pointer_cast<IInputSource::PassThrough>(source)) ++wrong;
                }
            }
        });
    }
    // Needed before wrong is read, and because destroying a thread that is still joinable ends the
    // process.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
