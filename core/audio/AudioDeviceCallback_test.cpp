/*
 * Checks the callback by calling its COM methods directly, with no enumerator and no audio device
 * involved. The first test follows the reference count through queries and releases; the second
 * runs a table of notifications and compares the signals raised, including their order. The
 * objects are made with new and ended by Release, as their protected destructor demands.
 */
#include "core/audio/AudioDeviceCallback.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brackenfold {
namespace {

TEST(AudioDeviceCallback, AnswersItsOwnInterfacesOnly)
{
    auto* callback = new AudioDeviceCallback(0);
    void* answer = nullptr;
    EXPECT_EQ(callback->QueryInterface(IID_IMMNotificationClient, &answer), S_OK);
    EXPECT_EQ(answer, static_cast<IMMNotificationClient*>(callback));
    EXPECT_EQ(callback->QueryInterface(IID_IUnknown, &answer), S_OK);
    // Construction gives 1 and the two answered queries add 2, so the three releases of this test
    // leave 2, 1 and 0. The refused query in between must add nothing.
    EXPECT_EQ(callback->Release(), 2u);
    EXPECT_EQ(callback->Release(), 1u);
    // A non-null start value shows that a refused query clears the pointer rather than leaving it
    // alone.
    answer = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback->QueryInterface(IID_IAudioEndpointVolumeCallback, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(callback->Release(), 0u);
}

TEST(AudioDeviceCallback, NotificationsAskForTheDirectionsTheyConcern)
{
    auto* callback = new AudioDeviceCallback(0);
    std::vector<std::string> asked;
    callback->onOutDeviceChanged.connect([&] { asked.push_back("out"); });
    callback->onInDeviceChanged.connect([&] { asked.push_back("in"); });
    const PROPERTYKEY key = {IID_IUnknown, 1};
    struct Row {
        const char* name;
        std::function<HRESULT()> notify;
        std::vector<std::string> asked;
    } rows[] = {
        {"state", [&] { return callback->OnDeviceStateChanged(L"a", DEVICE_STATE_UNPLUGGED); }, {"out", "in"}},
        {"added", [&] { return callback->OnDeviceAdded(L"a"); }, {"out", "in"}},
        {"removed", [&] { return callback->OnDeviceRemoved(L"a"); }, {"out", "in"}},
        {"default render", [&] { return callback->OnDefaultDeviceChanged(eRender, eConsole, L"a"); }, {"out"}},
        {"default capture", [&] { return callback->OnDefaultDeviceChanged(eCapture, eConsole, L"a"); }, {"in"}},
        {"default of no device", [&] { return callback->OnDefaultDeviceChanged(eCapture, eConsole, nullptr); },
         {"in"}},
        {"another role", [&] { return callback->OnDefaultDeviceChanged(eRender, eCommunications, L"a"); }, {}},
        {"property", [&] { return callback->OnPropertyValueChanged(L"a", key); }, {}},
    };
    // The rows share one callback and one list, so the list is emptied before each notification.
    for (const Row& row : rows) {
        asked.clear();
        EXPECT_EQ(row.notify(), S_OK) << row.name;
        EXPECT_EQ(asked, row.asked) << row.name;
    }
    // Gives up the creator's reference and with it the slots that refer to the local list.
    callback->Release();
}

}  // namespace
}  // namespace brackenfold
