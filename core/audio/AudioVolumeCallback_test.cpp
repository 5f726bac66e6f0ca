/*
 * Checks the callback object without an audio device: which interface ids it answers, how
 * references move its count, and that notification data reaches a connected slot. Both tests
 * create the object with new and end it through Release, because its destructor is protected.
 */
#include "core/audio/AudioVolumeCallback.h"

#include <gtest/gtest.h>

#include <vector>

namespace brackenfold {
namespace {

TEST(AudioVolumeCallback, AnswersItsOwnInterfacesOnlyAndCountsEachReference)
{
    auto* callback = new AudioVolumeCallback;
    struct Row {
        const IID* iid;
        HRESULT result;
    } rows[] = {{&IID_IUnknown, S_OK}, {&IID_IAudioEndpointVolumeCallback, S_OK},
                {&IID_IMMNotificationClient, E_NOINTERFACE}, {&IID_IAudioEndpointVolume, E_NOINTERFACE}};
    for (const Row& row : rows) {
        // Starts non-null so that the nullptr check below proves that a refused query overwrites
        // the pointer.
        void* answer = reinterpret_cast<void*>(1);
        EXPECT_EQ(callback->QueryInterface(*row.iid, &answer), row.result);
        if (row.result == S_OK) {
            EXPECT_EQ(answer, static_cast<IAudioEndpointVolumeCallback*>(callback));
            // The query raised the count from 1 to 2, so giving the answer back leaves 1 for the
            // next row.
            EXPECT_EQ(callback->Release(), 1u) << "the answer carried a reference";
        } else {
            EXPECT_EQ(answer, nullptr);
        }
    }
    EXPECT_EQ(callback->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(callback->AddRef(), 2u);
    EXPECT_EQ(callback->Release(), 1u);
    EXPECT_EQ(callback->Release(), 0u);  // deleted: the sanitizers see a double free or leak otherwise
}

TEST(AudioVolumeCallback, NotifyPassesTheDataOnAndRefusesNull)
{
    auto* callback = new AudioVolumeCallback;
    std::vector<float> levels;
    callback->onVolumeNotification.connect(
        [&](PAUDIO_VOLUME_NOTIFICATION_DATA data) { levels.push_back(data->fMasterVolume); });
    EXPECT_EQ(callback->OnNotify(nullptr), E_INVALIDARG);
    AUDIO_VOLUME_NOTIFICATION_DATA data{};
    data.fMasterVolume = 0.25f;
    EXPECT_EQ(callback->OnNotify(&data), S_OK);
    // One entry: the null call returned before the signal was emitted.
    EXPECT_EQ(levels, std::vector<float>{0.25f});
    callback->Release();
}

}  // namespace
}  // namespace brackenfold
