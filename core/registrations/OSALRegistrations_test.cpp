/*
 * Checks the implementation registry that static initialisation has filled by the time the tests
 * run. One test walks the registration list and asks the registry for each entry; the rest obtain
 * null objects by name and pin down their return values, completion callbacks, frame forwarding
 * and debug traces. Many of them ask for a name that the list lacks, such as an empty one, and so
 * rely on the registry answering with the interface's null object. Trace checks first raise the
 * log level and empty the captured output, so they compare only what the calls after that point
 * wrote.
 */
#include "core/registrations/OSALRegistrations.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <boost/function/function_base.hpp>
#include <boost/make_shared.hpp>
#include <boost/type_index.hpp>

#include "core/common/LogTestFixture.h"
#include "core/common/Logging.h"
#include "core/common/OSALTesting.h"
#include "platform/control.h"

using namespace brackenfold;

namespace {

// A failing start value for the codes that callbacks overwrite. A default-constructed error_code
// already counts as success, so a callback that never stored its code would go unnoticed with it.
const boost::system::error_code kIoError = boost::system::errc::make_error_code(boost::system::errc::io_error);

// Stricter than testing the code for false: the category must be the system one as well, so a zero
// value in the generic category does not pass.
bool isSuccess(const boost::system::error_code& code)
{
    return code.value() == 0 && &code.category() == &boost::system::system_category();
}

using brackenfold::testing::line;

// Logging goes to scratch folders and is back at its load-time state after each test.
class RegistrationTest : public brackenfold::testing::LogTestFixture {
protected:
    // To be called right before the operations under test. The clear comes last, so output from
    // creating objects or from earlier steps is not counted.
    void captureLog()
    {
        set_log_level(LOG_LEVEL_DEBUG);
        bfsim_debug_clear();
    }

    // The arguments handed to create. Their types have to match the construction arguments in the
    // list: input sources and targets take the store and the format, the other interfaces
    // requested by these tests the store alone.
    const KVStore config;
    const InputFormat format;
};

// Deduces interface, class and argument types from a list entry and makes the same request a user
// would, with value-initialised arguments and the name last. The HIDEventsPacker entry, for
// example, becomes create<HIDEventsPacker>(KVStore(), InputFormat(), "HIDEventsPacker"). A failed
// ASSERT leaves only this function, so the caller goes on with the next entry.
template <class Interface, class Class, class... Args>
void expectResolvesToItsClass(const OSALRegistration<Interface, Class, Args...>& registration)
{
    SCOPED_TRACE(registration.name);
    const boost::shared_ptr<Interface> made = OSALFactory::instance().create<Interface>(Args()..., registration.name);
    ASSERT_TRUE(made);
    // A non-null result alone proves little, because a name without a registration can still yield
    // a null object. Comparing the dynamic type catches that, and comparing it as text makes a
    // failure readable.
    EXPECT_EQ(boost::typeindex::type_id<Class>().pretty_name(), boost::typeindex::type_id_runtime(*made).pretty_name());
}

TEST_F(RegistrationTest, EveryListedNameIsRegisteredAndResolvesToItsClass)
{
    std::set<std::string> listed;
    // The comma folds run over the tuple's entries in order: the first collects all the names, the
    // second then makes each object.
    std::apply(
        [&listed](const auto&... registration) {
            (listed.insert(registration.name), ...);
            (expectResolvesToItsClass(registration), ...);
        },
        osalRegistrations());
    const std::vector<std::string> registered = OSALFactoryTestAccess::registeredNames();
    // Equality works in both directions: a listed name missing from the registry fails, and so
    // does a registered name missing from the list. A registration added elsewhere in the test
    // program would therefore break this test. Sets ignore order and repeats.
    EXPECT_EQ(listed, std::set<std::string>(registered.begin(), registered.end()));
}

TEST_F(RegistrationTest, NullObjectsAnswerTheirNeutralValues)
{
    auto& registry = OSALFactory::instance();
    const auto socket = registry.create<INativeSocket>(config, "");
    const auto acceptor = registry.create<IOsapiAcceptor>(config, "");
    const auto osapiSocket = registry.create<IOsapiSocket>(config, "");
    const auto deviceInfo = registry.create<IBluetoothHIDDeviceClient>(config, "IBluetoothHIDDeviceClient::Dummy");
    const auto client = registry.create<IBluetoothHIDClient>(config, "IBluetoothHIDClient::Dummy");
    const auto systemOp = registry.create<ISystemOp>(config, "");
    const auto optimizer = registry.create<INetworkOptimizer>(config, "INetworkOptimizer::Dummy");
    // The list has no "ios" entry, so this yields the null reverser, which must leave movements
    // alone.
    const auto reverser = registry.create<IMouseReverser>(config, "ios");

    const INativeSocket::Result opened = socket->open();
    socket->close();
    const IOsapiAcceptor::AcceptResult accepted = acceptor->accept();
    acceptor->close();
    osapiSocket->close();
    // Stopping before starting and starting twice must both be harmless. These calls return
    // nothing to compare; the test only needs them to come back without throwing.
    optimizer->stop();
    optimizer->start();
    optimizer->start();
    optimizer->stop();
    systemOp->enable();
    systemOp->disable();
    deviceInfo->restoreLocalDeviceName();
    client->disconnect();
    // Both values are passed to the reverser as variables it could change, and the table below
    // expects them to be 7 and -3 still.
    int dx = 7, dy = -3;
    reverser->accelerate(dx, dy, SteadyClock::now());
    reverser->reverse(dx, dy);

    // Everything is widened to long long so that flags, status codes and coordinates fit one
    // table, with true as 1. A braced list is evaluated from top to bottom, so the order of the
    // rows matters: connect has already reported success when isConnected is asked and must still
    // answer 0.
    const struct {
        const char* what;
        long long actual;
        long long expected;
    } answers[] = {
        {"native socket: open status", opened.status, -1},
        {"native socket: open message is empty", opened.message.empty(), 1},
        {"native socket: second", socket->descriptor(), -1},
        {"native socket: third", socket->lastError(), -1},
        {"native socket: fifth", socket->available(), -1},
        {"native socket: sixth", socket->setOption(3, "value"), -1},
        {"acceptor: accept status", accepted.status, -1},
        {"acceptor: accept message is empty", accepted.message.empty(), 1},
        {"acceptor: accept object is empty", !accepted.socket, 1},
        {"acceptor: second", acceptor->listen(), -1},
        {"acceptor: third", acceptor->localPort(), -1},
        {"socket: first", osapiSocket->open(), -1},
        {"socket: second", osapiSocket->setOption(3, "value"), -1},
        {"socket: fourth", osapiSocket->localPort(), -1},
        {"socket: fifth", osapiSocket->remotePort(), -1},
        {"system op: third", systemOp->query(), -1},
        {"system op: third again", systemOp->query(), -1},
        {"device info: type is the relative mouse", deviceInfo->getHidType(), 2},
        {"device info: name not set", deviceInfo->setLocalDeviceName("PC"), 0},
        {"bluetooth client: connect succeeds", isSuccess(client->connect("AA:BB:CC:DD:EE:FF")), 1},
        {"bluetooth client: never connected", client->isConnected(), 0},
        {"bluetooth client: unplug succeeds", isSuccess(client->virtualCableUnplug()), 1},
        {"bluetooth client: name", client->getName().empty(), 1},
        {"reverser: dx unchanged", dx, 7},
        {"reverser: dy unchanged", dy, -3},
    };
    for (const auto& answer : answers) EXPECT_EQ(answer.expected, answer.actual) << answer.what;
}

TEST_F(RegistrationTest, SocketNullObjectsTraceOnlyTheirInterfaceDestructor)
{
    captureLog();
    // The reset destroys the object only if the returned pointer is its last owner, so finding the
    // destructor's trace also shows that the registry keeps no reference.
    OSALFactory::instance().create<INativeSocket>(config, "").reset();
    OSALFactory::instance().create<IOsapiAcceptor>(config, "").reset();
    OSALFactory::instance().create<IOsapiSocket>(config, "").reset();
    const std::string log = bfsim::debugOutput();
    for (const char* name : {"brackenfold::INativeSocket::~INativeSocket", "brackenfold::IOsapiAcceptor::~IOsapiAcceptor",
                             "brackenfold::IOsapiSocket::~IOsapiSocket"}) {
        EXPECT_NE(std::string::npos, log.find(std::string("Entering function ") + name)) << name;
        EXPECT_NE(std::string::npos, log.find(std::string("Leaving function ") + name)) << name;
    }
}

TEST_F(RegistrationTest, HIDDeviceClientNullObjectKeepsItsConnectedFlagAndNeverSignals)
{
    // Without this the address would not appear in the connect line expected below. It is set
    // before the capture starts.
    set_log_enable_private(true);
    const auto device = OSALFactory::instance().create<IHIDDeviceClient>(config, "IHIDDeviceClient::Dummy");
    int signalled = 0;
    device->onDisconnected.connect([&signalled](boost::system::error_code) { ++signalled; });
    EXPECT_FALSE(device->isConnected());

    captureLog();
    EXPECT_TRUE(isSuccess(device->connect("AA:BB:CC:DD:EE:FF")));
    EXPECT_TRUE(device->isConnected());
    const uint8_t report[9] = {1};
    device->sendReport(report, sizeof report);
    // Unplugging reports success but leaves the flag set; only disconnect clears it. Neither may
    // raise onDisconnected, which the counter checks at the end.
    EXPECT_TRUE(isSuccess(device->virtualCableUnplug()));
    EXPECT_TRUE(device->isConnected());
    device->disconnect();
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(0, signalled);

    // The whole list is compared, so the unplug and the isConnected queries must add no line of
    // their own. The length of 9 is the size of the report array, and the space after disconnect()
    // is part of the text.
    EXPECT_EQ((std::vector<brackenfold::testing::LogLine>{
                  line("ALL__BFREMOTE", "debug",
                       "brackenfold::IHIDDeviceClient::Dummy::connect() bluetoothAddress=AA:BB:CC:DD:EE:FF"),
                  line("BFREMOTE", "debug", "brackenfold::IHIDDeviceClient::Dummy::sendReport() length=9"),
                  line("BFREMOTE", "debug", "brackenfold::IHIDDeviceClient::Dummy::disconnect() "),
              }),
              debugLines());
}

// Relies on private logging being off in the load-time state that the fixture restores, so it must
// not enable it. Searching for the first two bytes also catches an address that is only partly
// masked.
TEST_F(RegistrationTest, HIDDeviceClientNullObjectKeepsTheAddressOutOfThePublicLog)
{
    const auto device = OSALFactory::instance().create<IHIDDeviceClient>(config, "");
    captureLog();
    device->connect("AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(std::string::npos, bfsim::debugOutput().find("AA:BB"));
}

// Records the frames it is given.
class FrameRecorder : public IMediaElement {
public:
    // Keeps bare addresses for identity checks and does not hold the frames alive. The test must
    // own them until it has compared, or a later frame could reuse an address.
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override { frames.push_back(frame.get()); }
    std::vector<const IMediaBuffer*> frames;
};

TEST_F(RegistrationTest, PassThroughDropsFramesUntilATargetIsRegisteredThenForwardsEachOnce)
{
    // The cast gives a null pointer if the registry made some other class, and the assertion below
    // then ends the test before it is used.
    const auto source = boost::dynamic_pointer_cast<IInputSource::PassThrough>(
        OSALFactory::instance().create<IInputSource>(config, format, "IInputSource::PassThrough"));
    ASSERT_TRUE(source);
    EXPECT_EQ("IInputSource::PassThrough", source->getName());
    const auto first = boost::make_shared<IMediaBuffer>();
    const auto second = boost::make_shared<IMediaBuffer>();

    // A fresh object already has a target, the null element, so getTarget is not null before the
    // first registration.
    ASSERT_TRUE(source->getTarget());
    EXPECT_EQ(boost::typeindex::type_id<IMediaElement::Dummy>(), boost::typeindex::type_id_runtime(*source->getTarget()));
    source->onFrame(first);  // dropped by the null element

    const auto recorder = boost::make_shared<FrameRecorder>();
    source->registerTarget(recorder);
    EXPECT_EQ(recorder, source->getTarget());
    source->onFrame(first);
    source->onFrame(second);
    EXPECT_EQ((std::vector<const IMediaBuffer*>{first.get(), second.get()}), recorder->frames);

    // Registering replaces the target instead of adding one: the recorder stays at its two frames
    // while the replacement receives one.
    const auto replacement = boost::make_shared<FrameRecorder>();
    source->registerTarget(replacement);
    source->onFrame(second);
    EXPECT_EQ(2u, recorder->frames.size());
    EXPECT_EQ(1u, replacement->frames.size());

    // A null target is accepted and also detaches the previous one, whose count therefore stays at
    // 1.
    source->registerTarget(boost::shared_ptr<IMediaElement>());
    source->onFrame(first);  // no target: dropped
    EXPECT_EQ(1u, replacement->frames.size());
}

TEST_F(RegistrationTest, StartWithCallbackOnNullElementsRunsStartThenReportsSuccess)
{
    auto& registry = OSALFactory::instance();
    const boost::shared_ptr<IMediaElement> elements[] = {
        boost::make_shared<IMediaElement::Dummy>(),
        registry.create<IInputSource>(config, format, "IInputSource::Dummy"),
        registry.create<IInputSource>(config, format, "IInputSource::PassThrough"),
        registry.create<IInputTarget>(config, format, ""),
        registry.create<IBluetoothHIDClient>(config, "IBluetoothHIDClient::Dummy"),
    };
    // The callback has to run exactly once and before start returns, since the count is checked
    // straight afterwards. An empty callback is not skipped: calling it throws bad_function_call.
    for (const auto& element : elements) {
        SCOPED_TRACE(boost::typeindex::type_id_runtime(*element).pretty_name());
        int calls = 0;
        boost::system::error_code seen = kIoError;
        element->start([&](const boost::system::error_code& code) {
            ++calls;
            seen = code;
        });
        EXPECT_EQ(1, calls);
        EXPECT_TRUE(isSuccess(seen));
        EXPECT_THROW(element->start(ErrorCodeCallback()), boost::bad_function_call);
    }
}

TEST_F(RegistrationTest, NullElementTracesItsOwnOperationsAndDropsFramesSilently)
{
    IMediaElement::Dummy element;
    captureLog();
    // The callback writes a line of its own to show its place in the trace: after the element's
    // own start has finished, but still inside the interface's start that takes the callback.
    element.start([](const boost::system::error_code&) { bfremote_log(LOG_LEVEL_DEBUG, "BFREMOTE", "callback"); });
    EXPECT_EQ((std::vector<brackenfold::testing::LogLine>{
                  line("BFREMOTE", "debug", "Entering function brackenfold::IMediaElement::start"),
                  line("BFREMOTE", "debug", "Entering function brackenfold::IMediaElement::Dummy::start"),
                  line("BFREMOTE", "debug", "Leaving function brackenfold::IMediaElement::Dummy::start"),
                  line("BFREMOTE", "debug", "callback"),
                  line("BFREMOTE", "debug", "Leaving function brackenfold::IMediaElement::start"),
              }),
              debugLinesOf("BFREMOTE"));

    // Clearing again lets the next check demand completely empty output, so dropping a frame may
    // not even leave an entry trace.
    bfsim_debug_clear();
    element.onFrame(boost::make_shared<IMediaBuffer>());
    EXPECT_EQ("", bfsim::debugOutput());

    element.stop();
    element.registerTarget(boost::make_shared<FrameRecorder>());
    element.refresh();
    element.flush();
    element.pause();
    const std::string log = bfsim::debugOutput();
    // Four operations trace under the null element's name, but pause is expected under the
    // interface's. Only presence is checked here, not order.
    for (const char* name : {"brackenfold::IMediaElement::Dummy::stop", "brackenfold::IMediaElement::Dummy::registerTarget",
                             "brackenfold::IMediaElement::Dummy::refresh", "brackenfold::IMediaElement::Dummy::flush",
                             "brackenfold::IMediaElement::pause"}) {
        EXPECT_NE(std::string::npos, log.find(std::string("Entering function ") + name)) << name;
    }
}

TEST_F(RegistrationTest, RemoteMouseInfoNullObjectCompletesAtOnceAndRejectsAnEmptyCallback)
{
    const auto provider = OSALFactory::instance().create<IRemoteMouseInfoProvider>(config, "android");
    for (const bool starting : {true, false}) {
        SCOPED_TRACE(starting ? "start" : "stop");
        int calls = 0;
        boost::system::error_code seen = kIoError;
        // Captures locals of this loop pass by reference, which works because the provider calls
        // it before start or stop returns and does not need it later.
        const auto callback = [&](boost::system::error_code code) {
            ++calls;
            seen = code;
        };
        if (starting) {
            provider->start(callback);
        } else {
            provider->stop(callback);
        }
        EXPECT_EQ(1, calls);
        EXPECT_TRUE(isSuccess(seen));
        EXPECT_THROW(starting ? provider->start(IRemoteMouseInfoProvider::Completion())
                              : provider->stop(IRemoteMouseInfoProvider::Completion()),
                     boost::bad_function_call);
    }
}

}  // namespace
