/*
 * Exercises the simulated Bluetooth calls from both sides: the control functions set up radios and
 * phones, the Windows calls act as the PC, and the assertions compare results, last errors and
 * phone flags. A blocking pairing runs on a thread of its own in Pairing while the test thread
 * plays the user, and Listener receives the authentication requests on the callback thread under
 * its own lock. Timed cases switch the clock to manual, wait until the blocked call is pending on
 * it, and then advance it, in that order. The fixture supplies one radio and compares the open
 * handle count around each of its tests; the address and tray window tests at the end run without
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

constexpr uint64_t kRadio = 0x001A7DDA7113ull;
constexpr uint64_t kPhone = 0x123456789ABCull;
constexpr uint64_t kOther = 0xA0B1C2D3E4F5ull;
constexpr int kRealWaitMillis = 10000;  // only so that a broken simulation fails instead of hanging

// The size must be filled in because the calls refuse a record whose dwSize is wrong. Address 0
// serves as a blank output record, and in registerFor it makes the registration cover all phones.
BLUETOOTH_DEVICE_INFO deviceRecord(uint64_t address = 0)
{
    BLUETOOTH_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    info.Address.ullLong = address;
    return info;
}

// The multiplier counts inquiry units of 1280 ms, so 3 gives 3840 ms. A value of 49 is refused
// with ERROR_INVALID_PARAMETER.
BLUETOOTH_DEVICE_SEARCH_PARAMS searchRecord(bool authenticated, bool remembered, bool unknown, bool connected,
                                            bool inquiry, UCHAR multiplier = 0)
{
    BLUETOOTH_DEVICE_SEARCH_PARAMS p;
    std::memset(&p, 0, sizeof p);
    p.dwSize = sizeof p;
    p.fReturnAuthenticated = authenticated;
    p.fReturnRemembered = remembered;
    p.fReturnUnknown = unknown;
    p.fReturnConnected = connected;
    p.fIssueInquiry = inquiry;
    p.cTimeoutMultiplier = multiplier;
    return p;
}

// The addresses a search returns, in order; the search handle is closed.
std::vector<uint64_t> search(const BLUETOOTH_DEVICE_SEARCH_PARAMS& params, DWORD* firstError = nullptr)
{
    std::vector<uint64_t> found;
    BLUETOOTH_DEVICE_INFO info = deviceRecord();
    HBLUETOOTH_DEVICE_FIND find = BluetoothFindFirstDevice(&params, &info);
    // A search without matches gives a null handle instead of an empty list, so there is nothing
    // to close. The error is stored on this path alone; a caller's variable keeps its value when a
    // device is found.
    if (!find) {
        if (firstError) *firstError = GetLastError();
        return found;
    }
    do {
        found.push_back(info.Address.ullLong);
        // Starting each step from a fresh record restores dwSize and keeps fields of the previous
        // device from passing as those of the next.
        info = deviceRecord();
    } while (BluetoothFindNextDevice(find, &info));
    // The last error has to be read before the close, which is another API call and could replace
    // it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(BluetoothFindDeviceClose(find));
    return found;
}

// The callback side of a registration: records each request and, when told,
// holds the callback until released.
struct Listener {
    // Guards the fields below while a callback may be running. Tests read them without it once
    // they have waited for the callback to return.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<BLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS> requests;
    // Parallel to requests: entry i is the thread on which request i arrived.
    std::vector<std::thread::id> threads;
    // Set this before registering; a callback that has already passed its wait is not held any
    // more.
    bool hold = false;
    bool inside = false;
    // When set, the callback closes this registration itself and keeps the result in
    // unregisteredInside. It must be assigned before a request is raised.
    HBLUETOOTH_AUTHENTICATION_REGISTRATION unregisterInside = nullptr;
    BOOL unregisteredInside = FALSE;

    static BOOL CALLBACK callback(LPVOID param, PBLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS request)
    {
        auto* self = static_cast<Listener*>(param);
        std::unique_lock<std::mutex> guard(self->lock);
        // The whole record is copied, so the test can examine it after the callback has returned.
        self->requests.push_back(*request);
        self->threads.push_back(std::this_thread::get_id());
        self->inside = true;
        self->changed.notify_all();
        // Waiting gives up the lock, which lets waitInside and release take it while the callback
        // is held. With hold false it returns at once.
        self->changed.wait(guard, [&] { return !self->hold; });
        if (self->unregisterInside) self->unregisteredInside = BluetoothUnregisterAuthentication(self->unregisterInside);
        self->inside = false;
        // The return value is not the answer to the request; a pairing stays open until respond is
        // called or something else ends it.
        return FALSE;
    }
    // Dependable with hold set: a callback that is not held can set inside and clear it again
    // before this thread wakes. Returns false after 10 seconds of real time.
    bool waitInside()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(kRealWaitMillis), [&] { return inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        hold = false;
        changed.notify_all();
    }
};

// The registration keeps a raw pointer to the listener, so the listener has to outlive it. The
// check is an EXPECT because an ASSERT cannot be used in a function that returns a value; on
// failure the caller may get null.
HBLUETOOTH_AUTHENTICATION_REGISTRATION registerFor(Listener& listener, uint64_t address = 0)
{
    BLUETOOTH_DEVICE_INFO device = deviceRecord(address);
    HBLUETOOTH_AUTHENTICATION_REGISTRATION registration = nullptr;
    EXPECT_EQ(BluetoothRegisterForAuthenticationEx(&device, &registration, &Listener::callback, &listener),
              static_cast<DWORD>(ERROR_SUCCESS));
    return registration;
}

DWORD respond(uint64_t address, BLUETOOTH_AUTHENTICATION_METHOD method, uint32_t value, bool negative)
{
    BLUETOOTH_AUTHENTICATE_RESPONSE response;
    std::memset(&response, 0, sizeof response);
    response.bthAddressRemote.ullLong = address;
    response.authMethod = method;
    // The number is written through the numeric comparison member for the passkey methods too. The
    // methods' parts share the same storage, so a passkey of 4321 is read from the same 32 bits.
    response.numericCompInfo.NumericValue = value;
    response.negativeResponse = negative ? 1 : 0;
    return BluetoothSendAuthenticationResponseEx(nullptr, &response);
}

// A pairing the PC starts, on a thread of its own because it blocks.
struct Pairing {
    // Started in the constructor body, not in an initializer, because the members declared after
    // it must exist before the new thread uses them. The thread holds a pointer to this object, so
    // the object must stay in place.
    std::thread thread;
    // Atomic because tests poll it while the call may still be running. The result and the device
    // record are plain and may be read only after join.
    std::atomic<bool> done{false};
    // Starts at a value that none of the tests expects, so a result that was not written cannot
    // pass for success (0).
    DWORD result = 0xFFFFFFFFu;
    BLUETOOTH_DEVICE_INFO device = deviceRecord();

    explicit Pairing(uint64_t address)
    {
        device.Address.ullLong = address;
        thread = std::thread([this] {
            result = BluetoothAuthenticateDeviceEx(nullptr, nullptr, &device, nullptr, MITMProtectionRequiredBonding);
            done = true;
        });
    }
    DWORD join()
    {
        thread.join();
        return result;
    }
    ~Pairing()
    {
        // A failed ASSERT leaves the test before join is called, and destroying a joinable
        // std::thread ends the process. The destructor therefore blocks until the pairing call
        // returns.
        if (thread.joinable()) thread.join();
    }
};

class BluetoothSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(bfsim_bt_radio_add(kRadio, "Desk PC", 0x1C010C), 1);
        // The baseline is taken after the radio is added, so a handle count that is not zero at
        // the start does not matter.
        m_handles = bfsim_open_handle_count();
    }
    void TearDown() override
    {
        // A manual clock left on would stall timed calls in the tests that follow. TearDown also
        // runs after a failed ASSERT in the test body.
        bfsim_clock_set_manual(0);
        EXPECT_EQ(bfsim_open_handle_count(), m_handles) << "a handle was left open";
    }
    int m_handles = 0;
};

TEST_F(BluetoothSim, FirstRadioReadsBackAndItsHandlesClose)
{
    // With two radios present the search must yield the one added first, which is the fixture's.
    ASSERT_EQ(bfsim_bt_radio_add(kOther, "Second", 0), 1);
    BLUETOOTH_FIND_RADIO_PARAMS params{sizeof(BLUETOOTH_FIND_RADIO_PARAMS)};
    HANDLE radio = nullptr;
    HBLUETOOTH_RADIO_FIND find = BluetoothFindFirstRadio(&params, &radio);
    ASSERT_NE(find, nullptr);
    BLUETOOTH_RADIO_INFO info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    ASSERT_EQ(BluetoothGetRadioInfo(radio, &info), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(info.address.ullLong, kRadio);
    EXPECT_EQ(std::wstring(info.szName), L"Desk PC");
    EXPECT_EQ(info.ulClassofDevice, 0x1C010Cu);

    info.dwSize = 520;  // Windows' size, not this platform's
    EXPECT_EQ(BluetoothGetRadioInfo(radio, &info), static_cast<DWORD>(ERROR_REVISION_MISMATCH));
    info.dwSize = sizeof info;
    ASSERT_EQ(bfsim_bt_radio_remove(kRadio), 1);
    // The handle outlives its radio: queries through it fail, yet it still has to be closed, as
    // does the search handle.
    EXPECT_EQ(BluetoothGetRadioInfo(radio, &info), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(BluetoothFindRadioClose(find));
    EXPECT_TRUE(CloseHandle(radio));

    ASSERT_EQ(bfsim_bt_radio_remove(kOther), 1);
    EXPECT_EQ(BluetoothFindFirstRadio(&params, &radio), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    // No radio is left at this point, so getting ERROR_REVISION_MISMATCH instead of
    // ERROR_NO_MORE_ITEMS shows that the size is checked before radios are looked for.
    params.dwSize = 8;
    EXPECT_EQ(BluetoothFindFirstRadio(&params, &radio), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_REVISION_MISMATCH));
}

TEST_F(BluetoothSim, NameThatFillsItsFieldHasNoTerminator)
{
    // Five characters too many: 253 are given and 248 are kept, which is the full length of the
    // field.
    const std::string full(BLUETOOTH_MAX_NAME_SIZE + 5, 'n');
    ASSERT_EQ(bfsim_bt_phone_add(kPhone, full.c_str(), 0, BFSIM_BT_REMEMBERED), 1);
    BLUETOOTH_DEVICE_SEARCH_PARAMS params = searchRecord(true, true, false, false, false);
    BLUETOOTH_DEVICE_INFO info = deviceRecord();
    // The filler exposes positions that the call leaves unwritten; zeros would look like a
    // terminator.
    std::fill(std::begin(info.szName), std::end(info.szName), L'x');
    HBLUETOOTH_DEVICE_FIND find = BluetoothFindFirstDevice(&params, &info);
    ASSERT_NE(find, nullptr);
    // The length is passed explicitly because reading up to a terminator would run past the end of
    // the field.
    EXPECT_EQ(std::wstring(info.szName, BLUETOOTH_MAX_NAME_SIZE), std::wstring(BLUETOOTH_MAX_NAME_SIZE, L'n'));
    EXPECT_TRUE(BluetoothFindDeviceClose(find));
}

TEST_F(BluetoothSim, SearchFlagsChooseTheDevices)
{
    constexpr uint64_t kPaired = 0x1, kRemembered = 0x2, kConnected = 0x3, kNear = 0x4, kFar = 0x5;
    bfsim_bt_phone_add(kPaired, "paired", 0, BFSIM_BT_AUTHENTICATED | BFSIM_BT_REMEMBERED);
    bfsim_bt_phone_add(kRemembered, "remembered", 0, BFSIM_BT_REMEMBERED | BFSIM_BT_IN_RANGE);
    bfsim_bt_phone_add(kConnected, "connected", 0, BFSIM_BT_CONNECTED | BFSIM_BT_REMEMBERED);
    bfsim_bt_phone_add(kNear, "near", 0, BFSIM_BT_IN_RANGE);
    bfsim_bt_phone_add(kFar, "far", 0, 0);
    struct Row {
        bool authenticated, remembered, unknown, connected, inquiry;
        std::vector<uint64_t> expected;
    };
    // The flags add up as a union, and the order of the results is compared too. The first row
    // lists the connected phone because it is also remembered. The third leaves out the remembered
    // phone although it is in range, since it is not unknown. The phone without flags appears in
    // no row.
    const Row rows[] = {
        {true, true, false, false, false, {kPaired, kRemembered, kConnected}},
        {true, false, false, false, false, {kPaired}},
        {false, false, true, false, true, {kNear}},
        {false, false, true, false, false, {}},  // unknown devices come only from an inquiry
        {false, false, false, true, false, {kConnected}},
    };
    for (const Row& row : rows) {
        DWORD error = 0;
        auto found = search(searchRecord(row.authenticated, row.remembered, row.unknown, row.connected, row.inquiry),
                            &error);
        EXPECT_EQ(found, row.expected) << row.authenticated << row.remembered << row.unknown << row.connected
                                       << row.inquiry;
        if (row.expected.empty()) {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        }
    }
}

TEST_F(BluetoothSim, BadSearchesAreRefused)
{
    BLUETOOTH_DEVICE_INFO info = deviceRecord();
    // All other fields are valid here, and each fault is put right before the next one is tried,
    // so each error has a single cause.
    BLUETOOTH_DEVICE_SEARCH_PARAMS params = searchRecord(true, true, false, false, false, 49);
    EXPECT_EQ(BluetoothFindFirstDevice(&params, &info), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    params.cTimeoutMultiplier = 0;
    info.dwSize = 560;
    EXPECT_EQ(BluetoothFindFirstDevice(&params, &info), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_REVISION_MISMATCH));
    info.dwSize = sizeof info;
    bfsim_bt_radio_remove(kRadio);
    EXPECT_EQ(BluetoothFindFirstDevice(&params, &info), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(BluetoothSim, InquiryLastsItsMultiplierOnTheTestClock)
{
    bfsim_bt_phone_add(kPhone, "near", 0, BFSIM_BT_IN_RANGE);
    bfsim_clock_set_manual(1);
    std::atomic<bool> done{false};
    std::vector<uint64_t> found;
    std::thread searcher([&] {
        found = search(searchRecord(false, false, true, false, true, 3));
        done = true;
    });
    // The clock may move only once the search is waiting on it. If it moved earlier, the search
    // would start its 3840 ms from the later time and the two steps below would not finish it.
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
    // 3 * 1280 - 1 is 3839 ms, one short of the end; the single millisecond that follows completes
    // the inquiry.
    bfsim_clock_advance_millis(3 * 1280 - 1);
    EXPECT_FALSE(done);
    bfsim_clock_advance_millis(1);
    searcher.join();
    // The vector is filled on the searcher's thread and needs no lock, because join comes before
    // this read.
    EXPECT_EQ(found, std::vector<uint64_t>{kPhone});
}

TEST_F(BluetoothSim, DiscoverabilityFollowsTheSwitchUnlessRefused)
{
    EXPECT_FALSE(BluetoothIsDiscoverable(nullptr));
    EXPECT_TRUE(BluetoothEnableDiscovery(nullptr, TRUE));
    EXPECT_TRUE(BluetoothIsDiscoverable(nullptr));
    EXPECT_EQ(bfsim_bt_radio_discoverable(kRadio), 1);
    bfsim_bt_radio_refuse_discoverability(1);
    EXPECT_FALSE(BluetoothEnableDiscovery(nullptr, FALSE));
    // The refused call asked for FALSE, so a value still at 1 shows that it changed nothing.
    EXPECT_EQ(bfsim_bt_radio_discoverable(kRadio), 1);
    bfsim_bt_radio_refuse_discoverability(0);
    EXPECT_TRUE(BluetoothEnableDiscovery(nullptr, FALSE));
    EXPECT_EQ(bfsim_bt_radio_discoverable(kRadio), 0);
    bfsim_bt_radio_remove(kRadio);
    EXPECT_FALSE(BluetoothEnableDiscovery(nullptr, TRUE));
}

TEST_F(BluetoothSim, PairingRaisesThePhonesRequestOnAnotherThreadAndEndsWithTheAnswer)
{
    struct Row {
        const char* what;
        bool negative;
        DWORD expected;
        int flagsAfter;
    };
    // Accepting adds the remembered and authenticated flags to the phone; refusing leaves it
    // merely in range and makes the blocked call return ERROR_CANCELLED.
    const Row rows[] = {
        {"accepted", false, ERROR_SUCCESS, BFSIM_BT_IN_RANGE | BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED},
        {"refused", true, ERROR_CANCELLED, BFSIM_BT_IN_RANGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Gives each row empty request and response records, so index 0 below belongs to this row.
        // It also removes the fixture's radio, which is why one is added again.
        bfsim_reset_all();
        bfsim_bt_radio_add(kRadio, "Desk PC", 0);
        bfsim_bt_phone_add(kPhone, "Phone", 0x5A020C, BFSIM_BT_IN_RANGE);
        bfsim_bt_phone_set_pairing(kPhone, BFSIM_BT_PAIRING_COMPLETE, 0,
                                   BLUETOOTH_AUTHENTICATION_METHOD_PASSKEY_NOTIFICATION, 4321);
        // Declared before the pairing so that it is destroyed after it: on an early exit the
        // pairing thread is joined while the listener still exists.
        Listener listener;
        HBLUETOOTH_AUTHENTICATION_REGISTRATION registration = registerFor(listener);
        Pairing pairing(kPhone);
        // Counts callbacks that have returned, so the request is already in the listener's list
        // when this succeeds.
        ASSERT_TRUE(bfsim_bt_wait_for_requests(1, kRealWaitMillis));
        {
            std::lock_guard<std::mutex> guard(listener.lock);
            ASSERT_EQ(listener.requests.size(), 1u);
            const auto& request = listener.requests[0];
            EXPECT_EQ(request.deviceInfo.dwSize, sizeof(BLUETOOTH_DEVICE_INFO));
            EXPECT_EQ(request.deviceInfo.Address.ullLong, kPhone);
            EXPECT_EQ(std::wstring(request.deviceInfo.szName), L"Phone");
            EXPECT_EQ(request.deviceInfo.ulClassofDevice, 0x5A020Cu);
            EXPECT_EQ(request.authenticationMethod, BLUETOOTH_AUTHENTICATION_METHOD_PASSKEY_NOTIFICATION);
            EXPECT_EQ(request.Passkey, 4321u);
            EXPECT_NE(listener.threads[0], std::this_thread::get_id());
        }
        // The callback has returned and the pairing still blocks, which shows that the answer ends
        // it and not the callback's return.
        EXPECT_FALSE(pairing.done);
        EXPECT_EQ(bfsim_bt_pairings_in_progress(), 1);
        EXPECT_EQ(respond(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_PASSKEY_NOTIFICATION, 4321, row.negative),
                  static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(pairing.join(), row.expected);
        EXPECT_EQ(bfsim_bt_phone_flags(kPhone), row.flagsAfter);
        if (row.expected == ERROR_SUCCESS) {
            // The call updates the caller's own record, which can be read here because the thread
            // has been joined.
            EXPECT_TRUE(pairing.device.fAuthenticated);
        }
        uint64_t address = 0;
        int negative = -1;
        ASSERT_EQ(bfsim_bt_response(0, &address, nullptr, nullptr, &negative, nullptr), 1);
        EXPECT_EQ(address, kPhone);
        EXPECT_EQ(negative, row.negative ? 1 : 0);
        EXPECT_TRUE(BluetoothUnregisterAuthentication(registration));
    }
}

TEST_F(BluetoothSim, PairingEndsWithoutAnAnswerAsThePhoneChooses)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    bfsim_bt_phone_add(kOther, "Paired", 0, BFSIM_BT_IN_RANGE | BFSIM_BT_AUTHENTICATED);
    // No registration: the system's own prompt stands for the user's confirmation.
    EXPECT_EQ(Pairing(kPhone).join(), static_cast<DWORD>(ERROR_SUCCESS));
    // A phone that is already authenticated is not paired again; the call returns
    // ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(Pairing(kOther).join(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(Pairing(0x42).join(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

    // The first pairing above left this phone authenticated. Without clearing that, the next call
    // would report ERROR_NO_MORE_ITEMS and not the chosen failure.
    bfsim_bt_phone_set_flags(kPhone, BFSIM_BT_IN_RANGE);
    bfsim_bt_phone_set_pairing(kPhone, BFSIM_BT_PAIRING_FAIL, ERROR_NOT_AUTHENTICATED, 3, 0);
    EXPECT_EQ(Pairing(kPhone).join(), static_cast<DWORD>(ERROR_NOT_AUTHENTICATED));

    // From here on the 30 second limit passes by advancing the clock, not by real waiting.
    bfsim_clock_set_manual(1);
    struct Row {
        const char* what;
        int behaviour;
        bool registered;
    };
    // Both ways of getting no answer end alike: a phone that stays silent, and a request that
    // reaches the listener but is left unanswered.
    for (const Row& row : {Row{"ignored", BFSIM_BT_PAIRING_IGNORE, false},
                           Row{"request unanswered", BFSIM_BT_PAIRING_COMPLETE, true}}) {
        SCOPED_TRACE(row.what);
        bfsim_bt_phone_set_pairing(kPhone, row.behaviour, 0, 3, 1);
        Listener listener;
        HBLUETOOTH_AUTHENTICATION_REGISTRATION registration = row.registered ? registerFor(listener) : nullptr;
        Pairing pairing(kPhone);
        ASSERT_TRUE(bfsim_bt_wait_for_pairings(1, kRealWaitMillis));
        // A pairing under way may not have started its timed wait yet, so this second wait is
        // needed before the clock moves. The limit is then met exactly: 29999 ms is too early,
        // 30000 ms ends the call.
        ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
        bfsim_clock_advance_millis(29999);
        EXPECT_FALSE(pairing.done);
        bfsim_clock_advance_millis(1);
        EXPECT_EQ(pairing.join(), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(bfsim_bt_phone_flags(kPhone), BFSIM_BT_IN_RANGE);
        // The request is gone with its pairing.
        EXPECT_EQ(respond(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 1, false),
                  static_cast<DWORD>(ERROR_NOT_FOUND));
        if (registration) {
            EXPECT_TRUE(BluetoothUnregisterAuthentication(registration));
        }
    }
}

TEST_F(BluetoothSim, PhonesRequestGoesToTheRegistrationThatCoversIt)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    bfsim_bt_phone_add(kOther, "Other", 0, BFSIM_BT_IN_RANGE);
    // With no registration the request is not raised and the result is 0; an address without a
    // phone gives -1.
    EXPECT_EQ(bfsim_bt_phone_request_pairing(kPhone, 3, 7), 0);
    EXPECT_EQ(bfsim_bt_phone_request_pairing(0x42, 3, 7), -1);

    Listener every, own;
    HBLUETOOTH_AUTHENTICATION_REGISTRATION all = registerFor(every);
    // Covers the same phone as the general registration, and the narrower one wins: request 7 goes
    // to own alone, while 8 for the other phone goes to every.
    HBLUETOOTH_AUTHENTICATION_REGISTRATION mine = registerFor(own, kPhone);
    EXPECT_EQ(bfsim_bt_registration_count(), 2);
    EXPECT_EQ(bfsim_bt_phone_request_pairing(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 7), 1);
    EXPECT_EQ(bfsim_bt_phone_request_pairing(kOther, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 8), 1);
    ASSERT_TRUE(bfsim_bt_wait_for_requests(2, kRealWaitMillis));
    // Both callbacks have returned by now, so the lists are read without taking the listeners'
    // locks.
    EXPECT_EQ(own.requests.size(), 1u);
    EXPECT_EQ(every.requests.size(), 1u);
    EXPECT_EQ(every.requests[0].deviceInfo.Address.ullLong, kOther);

    // Answers: another method, then the right one; a second answer finds nothing pending.
    EXPECT_EQ(respond(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_PASSKEY, 7, false),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(respond(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 7, false),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(respond(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 7, false),
              static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(bfsim_bt_phone_flags(kPhone), BFSIM_BT_IN_RANGE | BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    // Failed answers are recorded as well: the wrong method, the accepted one and the late one
    // make three. The wrong method left the request pending, or the second answer could not have
    // succeeded.
    EXPECT_EQ(bfsim_bt_response_count(), 3);
    uint32_t result = 0, value = 0;
    int method = 0;
    // Index 1 is the second answer, the accepted one; null pointers skip the fields that are not
    // needed.
    ASSERT_EQ(bfsim_bt_response(1, nullptr, &method, &value, nullptr, &result), 1);
    EXPECT_EQ(method, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(result, static_cast<uint32_t>(ERROR_SUCCESS));

    EXPECT_TRUE(BluetoothUnregisterAuthentication(mine));
    EXPECT_TRUE(BluetoothUnregisterAuthentication(all));
    EXPECT_FALSE(BluetoothUnregisterAuthentication(all));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(bfsim_bt_registration_count(), 0);
}

TEST_F(BluetoothSim, UnregisterWaitsForTheCallbackUnderWayAndRefusesItsPairing)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    Listener listener;
    // Set before registering, so the first callback is certain to be held.
    listener.hold = true;
    HBLUETOOTH_AUTHENTICATION_REGISTRATION registration = registerFor(listener);
    Pairing pairing(kPhone);
    ASSERT_TRUE(listener.waitInside());
    std::atomic<bool> unregistered{false};
    // Runs on its own thread because the call blocks until the callback returns, and this thread
    // is the one that releases it. Made from here, the call would wait forever.
    std::thread unregister([&] {
        EXPECT_TRUE(BluetoothUnregisterAuthentication(registration));
        unregistered = true;
    });
    // The pairing is refused as soon as nobody can answer it, while the callback still runs.
    EXPECT_EQ(pairing.join(), static_cast<DWORD>(ERROR_CANCELLED));
    // The pairing has ended but the callback is still held, so unregistering must not have
    // returned. This is what lets an owner destroy its listener straight after unregistering.
    EXPECT_FALSE(unregistered);
    listener.release();
    unregister.join();
    EXPECT_TRUE(unregistered);
}

TEST_F(BluetoothSim, CallbackMayUnregisterItself)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    Listener listener;
    // Assigned after registering but before the request is raised, so the callback is sure to see
    // it.
    listener.unregisterInside = registerFor(listener);
    ASSERT_EQ(bfsim_bt_phone_request_pairing(kPhone, 3, 1), 1);
    // Returning at all is part of the test: unregistering normally waits for the callback under
    // way, which from inside the callback would mean waiting for itself.
    ASSERT_TRUE(bfsim_bt_wait_for_requests(1, kRealWaitMillis));
    EXPECT_TRUE(listener.unregisteredInside);
    EXPECT_EQ(bfsim_bt_registration_count(), 0);
}

TEST_F(BluetoothSim, RemovingADeviceForgetsItsPairing)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE | BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    BLUETOOTH_ADDRESS address;
    address.ullLong = kPhone;
    EXPECT_EQ(BluetoothRemoveDevice(&address), static_cast<DWORD>(ERROR_SUCCESS));
    // Removal clears the remembered and authenticated flags and keeps the phone in range. Being
    // out of the device list, it gives ERROR_NOT_FOUND the second time.
    EXPECT_EQ(bfsim_bt_phone_flags(kPhone), BFSIM_BT_IN_RANGE);
    EXPECT_EQ(BluetoothRemoveDevice(&address), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST_F(BluetoothSim, AnyCallFailsWithTheChosenErrorAndLastError)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE | BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    bfsim_bt_phone_add(kOther, "Other", 0, BFSIM_BT_REMEMBERED);
    // A name outside the Bluetooth calls is rejected and sets up no failure.
    EXPECT_EQ(bfsim_bt_fail_call("CreateFileW", 5, 0, 0), 0);

    // A DWORD result carries the error; the last error is set or left at 0.
    BLUETOOTH_ADDRESS address;
    address.ullLong = kPhone;
    ASSERT_EQ(bfsim_bt_fail_call("BluetoothRemoveDevice", ERROR_ACCESS_DENIED, 0, 1), 1);
    // A marker value: finding 0 afterwards proves that the failing call wrote the last error and
    // did not just leave it alone.
    SetLastError(77);
    EXPECT_EQ(BluetoothRemoveDevice(&address), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetLastError(), 0u);
    ASSERT_EQ(bfsim_bt_fail_call("BluetoothRemoveDevice", ERROR_ACCESS_DENIED, 0, 0), 1);
    EXPECT_EQ(BluetoothRemoveDevice(&address), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_EQ(bfsim_bt_fail_call("BluetoothRemoveDevice", 0, 0, 0), 1);
    // Success here also shows that the two failed calls did not touch the phone, since a removed
    // one would give ERROR_NOT_FOUND.
    EXPECT_EQ(BluetoothRemoveDevice(&address), static_cast<DWORD>(ERROR_SUCCESS));

    // A search that fails at its second device: the first comes, then the error.
    ASSERT_EQ(bfsim_bt_fail_call("BluetoothFindNextDevice", ERROR_GEN_FAILURE, 0, 0), 1);
    BLUETOOTH_DEVICE_SEARCH_PARAMS params = searchRecord(true, true, false, false, false);
    BLUETOOTH_DEVICE_INFO info = deviceRecord();
    // The removal above took this phone off the device list. Putting it back gives the search two
    // devices, so there is a second one to fail at.
    bfsim_bt_phone_set_flags(kPhone, BFSIM_BT_REMEMBERED);
    HBLUETOOTH_DEVICE_FIND find = BluetoothFindFirstDevice(&params, &info);
    ASSERT_NE(find, nullptr);
    EXPECT_FALSE(BluetoothFindNextDevice(find, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    // A search that failed midway still owns its handle and has to be closed.
    EXPECT_TRUE(BluetoothFindDeviceClose(find));

    // `after` lets that many calls work first.
    ASSERT_EQ(bfsim_bt_fail_call("BluetoothIsDiscoverable", ERROR_BUSY, 1, 0), 1);
    BluetoothEnableDiscovery(nullptr, TRUE);
    EXPECT_TRUE(BluetoothIsDiscoverable(nullptr));
    EXPECT_FALSE(BluetoothIsDiscoverable(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_FALSE(BluetoothIsDiscoverable(nullptr));

    BLUETOOTH_FIND_RADIO_PARAMS radioParams{sizeof(BLUETOOTH_FIND_RADIO_PARAMS)};
    HANDLE radio = nullptr;
    ASSERT_EQ(bfsim_bt_fail_call("BluetoothFindFirstRadio", ERROR_NOT_READY, 0, 1), 1);
    SetLastError(77);
    EXPECT_EQ(BluetoothFindFirstRadio(&radioParams, &radio), nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(radio, nullptr);
}

TEST_F(BluetoothSim, ResetReleasesCallsBlockedInTheRadio)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    bfsim_bt_phone_set_pairing(kPhone, BFSIM_BT_PAIRING_IGNORE, 0, 3, 0);
    bfsim_clock_set_manual(1);
    Pairing pairing(kPhone);
    // Ensures that the reset meets a call already blocked; one that started later would find
    // neither radio nor phone. The manual clock is not advanced, so the 30 second limit cannot be
    // what ends the pairing.
    ASSERT_TRUE(bfsim_bt_wait_for_pairings(1, kRealWaitMillis));
    bfsim_bt_reset();
    EXPECT_EQ(pairing.join(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(bfsim_bt_pairings_in_progress(), 0);
}

TEST(BluetoothAddressText, ParsesAndFormatsTheTextForm)
{
    uint64_t address = 0;
    EXPECT_EQ(bfsim_bt_parse_address("12:34:56:78:9A:BC", &address), 1);
    EXPECT_EQ(address, 0x123456789ABCull);
    EXPECT_EQ(bfsim_bt_parse_address("12-34-56-78-9a-bc", &address), 1);
    EXPECT_EQ(address, 0x123456789ABCull);
    // The bad texts include a last pair with one digit, one with three, a digit that is not
    // hexadecimal, and a dot as separator.
    for (const char* bad : {"12:34:56:78:9A:B", "12:34:56:78:9A:BCD", "12:34:56:78:9A:BG", "12.34:56:78:9A:BC", ""})
        EXPECT_EQ(bfsim_bt_parse_address(bad, &address), 0) << bad;
    // Room for 17 characters and the terminator. The address starts with a zero byte, to show that
    // leading zeros are kept.
    char text[18];
    EXPECT_EQ(bfsim_bt_format_address(0x00A0B1C2D3E4ull, text, sizeof text), 17u);
    EXPECT_STREQ(text, "00:A0:B1:C2:D3:E4");
}

TEST(TrayWindow, FoundByClassAndRecordsWhatIsPosted)
{
    EXPECT_EQ(FindWindowW(L"BluetoothNotificationAreaIconWindowClass", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Created first and with another class, so the class search has to pass over it. A null class
    // or title in FindWindowW matches any window on that part.
    const uintptr_t other = bfsim_window_create("Other", "Tray", 0, 0, 10, 10);
    const uintptr_t tray = bfsim_window_create("BluetoothNotificationAreaIconWindowClass", nullptr, 0, 0, 10, 10);
    HWND found = FindWindowW(L"BluetoothNotificationAreaIconWindowClass", nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(found), tray);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(FindWindowW(nullptr, L"Tray")), other);
    EXPECT_TRUE(PostMessageW(found, WM_COMMAND, 2142, 0));
    ASSERT_EQ(bfsim_window_posted_count(tray), 1);
    uint32_t message = 0;
    uint64_t wParam = 0;
    // Starts at a value other than the expected 0, so the check below shows that it was written.
    int64_t lParam = -1;
    ASSERT_EQ(bfsim_window_posted_message(tray, 0, &message, &wParam, &lParam), 1);
    EXPECT_EQ(message, 0x111u);
    EXPECT_EQ(wParam, 2142u);
    EXPECT_EQ(lParam, 0);
    EXPECT_EQ(bfsim_window_destroy(tray), 1);
    // The handle value is kept after the window is destroyed, and posting to it must fail instead
    // of being recorded.
    EXPECT_FALSE(PostMessageW(found, WM_COMMAND, 2142, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace
