/*
 * Checks a family of error areas, each with its own block of integers, its own texts and its own
 * Boost.System category. The table kPlan repeats the expected numbering by hand, and the first
 * test walks it row by row, comparing enumerators, texts, error codes and categories with the
 * literals. The tests after it probe single values: texts inside an area, values outside it, the
 * framed message, and equality between codes of different areas. The last test starts threads that
 * ask one area for its name, text and message at the same time. Numbers overlap between some
 * areas, so a value has a meaning only together with its category.
 */
#include "core/errors/ErrorAreas.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace brackenfold;

namespace {

// One expected code, stated twice on purpose: once as the symbol from the header and once as a
// plain number. A renumbering in the header then shows up as a mismatch, which would stay hidden
// if the number were derived from the symbol.
struct Code {
    // Filled from an area's enumerator without a cast, so the table depends on those enumerators
    // converting implicitly to int.
    int enumerator;
    int value;
    // Must match what errorText returns after the prefix "Error code - ", letter for letter,
    // including case, as in "INCOMPATIBLE_LOCAL_NEWER".
    const char* name;
};

// One area of the plan, with its functions and category held as pointers so that a single loop can
// test unrelated area types. The first four fields are filled by the AREA macro in exactly this
// order, so moving one of them means changing the macro too.
struct AreaRow {
    // The bare type name without its namespace; the plan test puts "struct brackenfold::" in front
    // to get the expected category name.
    const char* area;
    std::string (*errorText)(int);
    boost::system::error_code (*getErrorCode)(int);
    // Kept as a pointer because the tests check identity: a code must refer to this very object,
    // not just to a category with an equal name.
    const boost::system::error_category* category;
    // The number just below the first code. It is not an error itself: errorText gives "Success"
    // for it. For DriverErrors the base is 20149 and the first code is 20150.
    int base;
    // Counts the real codes only, without Success and AfterLast, so the last code is base + count.
    // For DriverErrors that is 20149 + 11 = 20160.
    int count;
    Code first;
    // A sample from inside the area. Its position is not checked against base or count, and in
    // areas with one or two codes it simply repeats the first.
    Code middle;
    Code last;
    // The header's AfterLast symbol, compared with the literal in the next field, which in turn
    // must be base + count + 1. Adding a code to an area therefore means updating count, last and
    // afterLast in its row.
    int afterLastEnumerator;
    int afterLast;
};

// Expands to the first four initialisers of an AreaRow: the type name as a string, the two static
// functions and the address of the category instance. Taking all four from one argument keeps a
// row from mixing the name of one area with the functions of another.
#define AREA(Area) #Area, &Area::errorText, &Area::getErrorCode, &ErrorCategory<Area>::instance

// The numbering plan: base, number of codes, and the first, a middle and the
// last code of every area, with the marker structures at both ends.
const AreaRow kPlan[] = {
    {AREA(BrackenfoldErrorsStart), 20000, 1,
     {BrackenfoldErrorsStart::First, 20001, "First"}, {BrackenfoldErrorsStart::First, 20001, "First"},
     {BrackenfoldErrorsStart::First, 20001, "First"}, BrackenfoldErrorsStart::AfterLast, 20002},
    {AREA(ServiceErrors), 20000, 9,
     {ServiceErrors::AlreadyConnected, 20001, "AlreadyConnected"},
     {ServiceErrors::ConnectionAborted, 20005, "ConnectionAborted"},
     {ServiceErrors::InvalidKey, 20009, "InvalidKey"}, ServiceErrors::AfterLast, 20010},
    {AREA(SmsErrors), 20009, 8,
     {SmsErrors::InvalidParameter, 20010, "InvalidParameter"}, {SmsErrors::InvalidEvent, 20013, "InvalidEvent"},
     {SmsErrors::SmsMessageTooLong, 20017, "SmsMessageTooLong"}, SmsErrors::AfterLast, 20018},
    {AREA(IosErrors), 20019, 29,
     {IosErrors::AppLostForeground, 20020, "AppLostForeground"},
     {IosErrors::WindowsOsTooOld, 20034, "WindowsOsTooOld"},
     {IosErrors::DataDoesNotExist, 20048, "DataDoesNotExist"}, IosErrors::AfterLast, 20049},
    {AREA(PhonebookErrors), 20069, 7,
     {PhonebookErrors::InvalidParameter, 20070, "InvalidParameter"},
     {PhonebookErrors::DisconnectionException, 20073, "DisconnectionException"},
     {PhonebookErrors::ContactDoesntExist, 20076, "ContactDoesntExist"}, PhonebookErrors::AfterLast, 20077},
    {AREA(SdpAttributeErrors), 20099, 5,
     {SdpAttributeErrors::AttributeNotFound, 20100, "AttributeNotFound"},
     {SdpAttributeErrors::InvalidTypeDescriptor, 20102, "InvalidTypeDescriptor"},
     {SdpAttributeErrors::InvalidSize, 20104, "InvalidSize"}, SdpAttributeErrors::AfterLast, 20105},
    {AREA(ObexErrors), 20119, 7,
     {ObexErrors::ServiceDiscoveryFailed, 20120, "ServiceDiscoveryFailed"},
     {ObexErrors::ParseFailure, 20123, "ParseFailure"},
     {ObexErrors::InvalidPath, 20126, "InvalidPath"}, ObexErrors::AfterLast, 20127},
    {AREA(DriverErrors), 20149, 11,
     {DriverErrors::AlreadyOpen, 20150, "AlreadyOpen"}, {DriverErrors::DriverUnloaded, 20155, "DriverUnloaded"},
     {DriverErrors::Max, 20160, "Max"}, DriverErrors::AfterLast, 20161},
    {AREA(HandsfreeErrors), 20199, 6,
     {HandsfreeErrors::StartTranscriptionFailure, 20200, "StartTranscriptionFailure"},
     {HandsfreeErrors::InvalidPhoneNumber, 20202, "InvalidPhoneNumber"},
     {HandsfreeErrors::ResponseNotProcessed, 20205, "ResponseNotProcessed"}, HandsfreeErrors::AfterLast, 20206},
    {AREA(AudioDeviceErrors), 20219, 16,
     {AudioDeviceErrors::NoRecordingDevices, 20220, "NoRecordingDevices"},
     {AudioDeviceErrors::OutputAlreadyOpen, 20227, "OutputAlreadyOpen"},
     {AudioDeviceErrors::StartBtScoMediaTargetFailure, 20235, "StartBtScoMediaTargetFailure"},
     AudioDeviceErrors::AfterLast, 20236},
    {AREA(AudioMixerErrors), 20239, 6,
     {AudioMixerErrors::NoAudioInDevice, 20240, "NoAudioInDevice"},
     {AudioMixerErrors::NoAudioInOutDevice, 20242, "NoAudioInOutDevice"},
     {AudioMixerErrors::AudioDeviceMonitoring, 20245, "AudioDeviceMonitoring"}, AudioMixerErrors::AfterLast, 20246},
    {AREA(ControlSocketErrors), 20269, 3,
     {ControlSocketErrors::AlreadyStarted, 20270, "AlreadyStarted"},
     {ControlSocketErrors::NotRespondingToCmd, 20271, "NotRespondingToCmd"},
     {ControlSocketErrors::NotConnected, 20272, "NotConnected"}, ControlSocketErrors::AfterLast, 20273},
    {AREA(IoDeviceErrors), 20289, 5,
     {IoDeviceErrors::AlreadyStreaming, 20290, "AlreadyStreaming"},
     {IoDeviceErrors::ReadFailure, 20292, "ReadFailure"},
     {IoDeviceErrors::CodecFailure, 20294, "CodecFailure"}, IoDeviceErrors::AfterLast, 20295},
    {AREA(IoDeviceRequestErrors), 20319, 4,
     {IoDeviceRequestErrors::AlreadyConnected, 20320, "AlreadyConnected"},
     {IoDeviceRequestErrors::NoBuffers, 20321, "NoBuffers"},
     {IoDeviceRequestErrors::InvalidRequest, 20323, "InvalidRequest"}, IoDeviceRequestErrors::AfterLast, 20324},
    {AREA(VoiceRecognitionErrors), 20349, 2,
     {VoiceRecognitionErrors::SiriNotAvailable, 20350, "SiriNotAvailable"},
     {VoiceRecognitionErrors::SiriNotAvailable, 20350, "SiriNotAvailable"},
     {VoiceRecognitionErrors::SiriDisabled, 20351, "SiriDisabled"}, VoiceRecognitionErrors::AfterLast, 20352},
    {AREA(WifiDirectErrors), 20399, 23,
     {WifiDirectErrors::InvalidArg, 20400, "InvalidArg"},
     {WifiDirectErrors::CannotCreatePersistentStorage, 20411, "CannotCreatePersistentStorage"},
     {WifiDirectErrors::MiracastConflict, 20422, "MiracastConflict"}, WifiDirectErrors::AfterLast, 20423},
    {AREA(LinkManagerErrors), 20449, 9,
     {LinkManagerErrors::LinkManagerInvalidState, 20450, "LinkManagerInvalidState"},
     {LinkManagerErrors::LinkManagerLinkDoesntExist, 20454, "LinkManagerLinkDoesntExist"},
     {LinkManagerErrors::LinkManagerNoActiveLink, 20458, "LinkManagerNoActiveLink"},
     LinkManagerErrors::AfterLast, 20459},
    {AREA(P2pLinkErrors), 20499, 20,
     {P2pLinkErrors::P2pInvalidState, 20500, "P2pInvalidState"},
     {P2pLinkErrors::P2pMismatchedChannels, 20509, "P2pMismatchedChannels"},
     {P2pLinkErrors::P2pWifiDisabled, 20519, "P2pWifiDisabled"}, P2pLinkErrors::AfterLast, 20520},
    {AREA(IpLinkErrors), 20549, 7,
     {IpLinkErrors::IpLinkInvalidState, 20550, "IpLinkInvalidState"},
     {IpLinkErrors::IpLinkFailedRaisingTcpServer, 20553, "IpLinkFailedRaisingTcpServer"},
     {IpLinkErrors::IpLinkRemoteIfaceMonitorFailedToStart, 20556, "IpLinkRemoteIfaceMonitorFailedToStart"},
     IpLinkErrors::AfterLast, 20557},
    {AREA(WifiUtilErrors), 20599, 4,
     {WifiUtilErrors::InvalidHandle, 20600, "InvalidHandle"}, {WifiUtilErrors::NotConnected, 20601, "NotConnected"},
     {WifiUtilErrors::Dummy, 20603, "Dummy"}, WifiUtilErrors::AfterLast, 20604},
    {AREA(NetworkInterfaceMonitorErrors), 20629, 3,
     {NetworkInterfaceMonitorErrors::InvalidState, 20630, "InvalidState"},
     {NetworkInterfaceMonitorErrors::IfaceTypeNotSpecified, 20631, "IfaceTypeNotSpecified"},
     {NetworkInterfaceMonitorErrors::IfaceTypeNotSupported, 20632, "IfaceTypeNotSupported"},
     NetworkInterfaceMonitorErrors::AfterLast, 20633},
    {AREA(RStreamErrors), 20699, 5,
     {RStreamErrors::ErrorStartingUnreliableStream, 20700, "ErrorStartingUnreliableStream"},
     {RStreamErrors::ErrorRStreamStopped, 20702, "ErrorRStreamStopped"},
     {RStreamErrors::ErrorInternal, 20704, "ErrorInternal"}, RStreamErrors::AfterLast, 20705},
    {AREA(IpcErrors), 20799, 7,
     {IpcErrors::ConnectionAborted, 20800, "ConnectionAborted"},
     {IpcErrors::AlreadyConnecting, 20803, "AlreadyConnecting"},
     {IpcErrors::SecurityValidationFailure, 20806, "SecurityValidationFailure"}, IpcErrors::AfterLast, 20807},
    {AREA(RmiErrors), 20899, 14,
     {RmiErrors::ParsingFailure, 20900, "ParsingFailure"}, {RmiErrors::Unknown, 20906, "Unknown"},
     {RmiErrors::ResponseTimeout, 20913, "ResponseTimeout"}, RmiErrors::AfterLast, 20914},
    {AREA(RmiTransportErrors), 20939, 2,
     {RmiTransportErrors::SocketFailure, 20940, "SocketFailure"},
     {RmiTransportErrors::SocketFailure, 20940, "SocketFailure"},
     {RmiTransportErrors::ConnectionTimeout, 20941, "ConnectionTimeout"}, RmiTransportErrors::AfterLast, 20942},
    {AREA(RmiUwpErrors), 20959, 5,
     {RmiUwpErrors::AppServiceConnectionFailed, 20960, "AppServiceConnectionFailed"},
     {RmiUwpErrors::ListenerRegistrationFailed, 20962, "ListenerRegistrationFailed"},
     {RmiUwpErrors::DisconnectedListenerAlreadyDown, 20964, "DisconnectedListenerAlreadyDown"},
     RmiUwpErrors::AfterLast, 20965},
    {AREA(RmiEncryptionErrors), 20979, 1,
     {RmiEncryptionErrors::InvalidIvs, 20980, "InvalidIvs"}, {RmiEncryptionErrors::InvalidIvs, 20980, "InvalidIvs"},
     {RmiEncryptionErrors::InvalidIvs, 20980, "InvalidIvs"}, RmiEncryptionErrors::AfterLast, 20981},
    {AREA(GenericInputSourceErrors), 21099, 2,
     {GenericInputSourceErrors::InputRegistrationFailure, 21100, "InputRegistrationFailure"},
     {GenericInputSourceErrors::InputRegistrationFailure, 21100, "InputRegistrationFailure"},
     {GenericInputSourceErrors::InvalidWindow, 21101, "InvalidWindow"}, GenericInputSourceErrors::AfterLast, 21102},
    {AREA(HidErrors), 21119, 4,
     {HidErrors::InvalidState, 21120, "InvalidState"},
     {HidErrors::SocketIsDisconnected, 21121, "SocketIsDisconnected"},
     {HidErrors::AlreadyStarted, 21123, "AlreadyStarted"}, HidErrors::AfterLast, 21124},
    {AREA(SinkClientErrors), 21199, 11,
     {SinkClientErrors::LinkNotConnected, 21200, "LinkNotConnected"},
     {SinkClientErrors::SessionWasTornDown, 21205, "SessionWasTornDown"},
     {SinkClientErrors::RequestTimeout, 21210, "RequestTimeout"}, SinkClientErrors::AfterLast, 21211},
    {AREA(SourceServerErrors), 21229, 17,
     {SourceServerErrors::InvalidUserState, 21230, "InvalidUserState"},
     {SourceServerErrors::AudioScoUnsupported, 21238, "AudioScoUnsupported"},
     {SourceServerErrors::VideoFormatIsNotSupported, 21246, "VideoFormatIsNotSupported"},
     SourceServerErrors::AfterLast, 21247},
    {AREA(VideoErrors), 21259, 8,
     {VideoErrors::NoPermission, 21260, "NoPermission"}, {VideoErrors::Cancelled, 21263, "Cancelled"},
     {VideoErrors::ErrorOpeningCodec, 21267, "ErrorOpeningCodec"}, VideoErrors::AfterLast, 21268},
    {AREA(RemoteRenderErrors), 21279, 2,
     {RemoteRenderErrors::ErrorDeserializingData, 21280, "ErrorDeserializingData"},
     {RemoteRenderErrors::ErrorDeserializingData, 21280, "ErrorDeserializingData"},
     {RemoteRenderErrors::ErrorSerializingData, 21281, "ErrorSerializingData"}, RemoteRenderErrors::AfterLast, 21282},
    {AREA(UibcErrors), 21299, 8,
     {UibcErrors::PeerDisconnected, 21300, "PeerDisconnected"}, {UibcErrors::BadState, 21303, "BadState"},
     {UibcErrors::BadIpAddress, 21307, "BadIpAddress"}, UibcErrors::AfterLast, 21308},
    {AREA(BandwidthManagementErrors), 21319, 8,
     {BandwidthManagementErrors::SocketMediaTargetNotReady, 21320, "SocketMediaTargetNotReady"},
     {BandwidthManagementErrors::RmiInitFailure, 21323, "RmiInitFailure"},
     {BandwidthManagementErrors::RtspClientNotReady, 21327, "RtspClientNotReady"},
     BandwidthManagementErrors::AfterLast, 21328},
    {AREA(RtspErrors), 21339, 8,
     {RtspErrors::BadState, 21340, "BadState"}, {RtspErrors::HostDisconnected, 21343, "HostDisconnected"},
     {RtspErrors::StartFailure, 21347, "StartFailure"}, RtspErrors::AfterLast, 21348},
    {AREA(ConnectivityManagerErrors), 21399, 4,
     {ConnectivityManagerErrors::InvalidState, 21400, "InvalidState"},
     {ConnectivityManagerErrors::LocalBluetoothOff, 21401, "LocalBluetoothOff"},
     {ConnectivityManagerErrors::RemoteDeviceNotAvailable, 21403, "RemoteDeviceNotAvailable"},
     ConnectivityManagerErrors::AfterLast, 21404},
    {AREA(AppConnectivityErrors), 21429, 3,
     {AppConnectivityErrors::IncompatibleApp, 21430, "IncompatibleApp"},
     {AppConnectivityErrors::UnableToResolveServiceName, 21431, "UnableToResolveServiceName"},
     {AppConnectivityErrors::KeepAliveNotQueued, 21432, "KeepAliveNotQueued"},
     AppConnectivityErrors::AfterLast, 21433},
    {AREA(AndroidAppsErrors), 21459, 5,
     {AndroidAppsErrors::AppLaunchFailed, 21460, "AppLaunchFailed"},
     {AndroidAppsErrors::AppDisabled, 21462, "AppDisabled"},
     {AndroidAppsErrors::ScreenIsOff, 21464, "ScreenIsOff"}, AndroidAppsErrors::AfterLast, 21465},
    {AREA(HotspotErrors), 21499, 1,
     {HotspotErrors::UnableToStartHotspot, 21500, "UnableToStartHotspot"},
     {HotspotErrors::UnableToStartHotspot, 21500, "UnableToStartHotspot"},
     {HotspotErrors::UnableToStartHotspot, 21500, "UnableToStartHotspot"}, HotspotErrors::AfterLast, 21501},
    {AREA(AppSmsErrors), 21519, 10,
     {AppSmsErrors::AppSmsSendAirplaneMode, 21520, "AppSmsSendAirplaneMode"},
     {AppSmsErrors::AppSmsSendRadioOff, 21524, "AppSmsSendRadioOff"},
     {AppSmsErrors::AppSmsReadPhoneStateMissing, 21529, "AppSmsReadPhoneStateMissing"},
     AppSmsErrors::AfterLast, 21530},
    {AREA(ShareServiceErrors), 21549, 10,
     {ShareServiceErrors::InvalidUploadToken, 21550, "InvalidUploadToken"},
     {ShareServiceErrors::InvalidLinkState, 21554, "InvalidLinkState"},
     {ShareServiceErrors::WebError, 21559, "WebError"}, ShareServiceErrors::AfterLast, 21560},
    {AREA(UiFacadeErrors), 21599, 3,
     {UiFacadeErrors::DataUninitialized, 21600, "DataUninitialized"},
     {UiFacadeErrors::BeamingAlreadyStarted, 21601, "BeamingAlreadyStarted"},
     {UiFacadeErrors::ErrorNotInitialized, 21602, "ErrorNotInitialized"}, UiFacadeErrors::AfterLast, 21603},
    {AREA(GeneralErrors), 21699, 1,
     {GeneralErrors::UnknownException, 21700, "UnknownException"},
     {GeneralErrors::UnknownException, 21700, "UnknownException"},
     {GeneralErrors::UnknownException, 21700, "UnknownException"}, GeneralErrors::AfterLast, 21701},
    {AREA(RendererErrors), 21799, 2,
     {RendererErrors::InitFailed, 21800, "InitFailed"}, {RendererErrors::InitFailed, 21800, "InitFailed"},
     {RendererErrors::RenderFailed, 21801, "RenderFailed"}, RendererErrors::AfterLast, 21802},
    {AREA(ConnectivityErrors), 21819, 2,
     {ConnectivityErrors::PeerIsNotInBtPeerList, 21820, "PeerIsNotInBtPeerList"},
     {ConnectivityErrors::PeerIsNotInBtPeerList, 21820, "PeerIsNotInBtPeerList"},
     {ConnectivityErrors::PeerMustBeDisconnected, 21821, "PeerMustBeDisconnected"},
     ConnectivityErrors::AfterLast, 21822},
    {AREA(TunnelingManagerErrors), 21839, 3,
     {TunnelingManagerErrors::LinkUnavailable, 21840, "LinkUnavailable"},
     {TunnelingManagerErrors::FailedInitTunnel, 21841, "FailedInitTunnel"},
     {TunnelingManagerErrors::FailedStartTunnelInternalError, 21842, "FailedStartTunnelInternalError"},
     TunnelingManagerErrors::AfterLast, 21843},
    {AREA(BeamingManagerErrors), 21879, 8,
     {BeamingManagerErrors::SessionNotConnected, 21880, "SessionNotConnected"},
     {BeamingManagerErrors::BeamingNotActivated, 21883, "BeamingNotActivated"},
     {BeamingManagerErrors::InvalidSourceParameters, 21887, "InvalidSourceParameters"},
     BeamingManagerErrors::AfterLast, 21888},
    {AREA(AVStackErrors), 21919, 1,
     {AVStackErrors::RtpNetworkFailure, 21920, "RtpNetworkFailure"},
     {AVStackErrors::RtpNetworkFailure, 21920, "RtpNetworkFailure"},
     {AVStackErrors::RtpNetworkFailure, 21920, "RtpNetworkFailure"}, AVStackErrors::AfterLast, 21921},
    {AREA(AVSinkSessionErrors), 21949, 10,
     {AVSinkSessionErrors::InvalidParams, 21950, "InvalidParams"},
     {AVSinkSessionErrors::HostDisconnected, 21954, "HostDisconnected"},
     {AVSinkSessionErrors::Unknown, 21959, "Unknown"}, AVSinkSessionErrors::AfterLast, 21960},
    {AREA(MediaServiceErrors), 21999, 18,
     {MediaServiceErrors::StorageNotAvailable, 22000, "StorageNotAvailable"},
     {MediaServiceErrors::ShareManagerNotReady, 22008, "ShareManagerNotReady"},
     {MediaServiceErrors::TransferOperationAlreadyInProgress, 22017, "TransferOperationAlreadyInProgress"},
     MediaServiceErrors::AfterLast, 22018},
    {AREA(InputServiceErrors), 22029, 2,
     {InputServiceErrors::NoInputFocus, 22030, "NoInputFocus"},
     {InputServiceErrors::NoInputFocus, 22030, "NoInputFocus"},
     {InputServiceErrors::UnsupportedOnFocusedNode, 22031, "UnsupportedOnFocusedNode"},
     InputServiceErrors::AfterLast, 22032},
    {AREA(PairingErrors), 22049, 6,
     {PairingErrors::PairingFailed, 22050, "PairingFailed"},
     {PairingErrors::PairingDeviceNotFound, 22052, "PairingDeviceNotFound"},
     {PairingErrors::PairingSessionNotStarted, 22055, "PairingSessionNotStarted"}, PairingErrors::AfterLast, 22056},
    {AREA(ProtocolErrors), 22079, 8,
     {ProtocolErrors::UNINITIALIZED, 22080, "UNINITIALIZED"},
     {ProtocolErrors::INCOMPATIBLE_LOCAL_NEWER, 22083, "INCOMPATIBLE_LOCAL_NEWER"},
     {ProtocolErrors::NO_REMOTE_SERVICE, 22087, "NO_REMOTE_SERVICE"}, ProtocolErrors::AfterLast, 22088},
    {AREA(IoErrors), 22099, 4,
     {IoErrors::FileNotFound, 22100, "FileNotFound"}, {IoErrors::FailedToOpenFile, 22101, "FailedToOpenFile"},
     {IoErrors::FailedToDeleteFile, 22103, "FailedToDeleteFile"}, IoErrors::AfterLast, 22104},
    {AREA(SettingsErrors), 22149, 3,
     {SettingsErrors::SettingDoesNotExist, 22150, "SettingDoesNotExist"},
     {SettingsErrors::SettingDifferentType, 22151, "SettingDifferentType"},
     {SettingsErrors::FailedToUpdateStartupTask, 22152, "FailedToUpdateStartupTask"},
     SettingsErrors::AfterLast, 22153},
    {AREA(BrackenfoldErrorsEnd), 24999, 1,
     {BrackenfoldErrorsEnd::Last, 25000, "Last"}, {BrackenfoldErrorsEnd::Last, 25000, "Last"},
     {BrackenfoldErrorsEnd::Last, 25000, "Last"}, BrackenfoldErrorsEnd::AfterLast, 25001},
};

#undef AREA

// Builds the expected message of an error code, quotes included. Here name is the full category
// name with "struct brackenfold::", not the short one stored in the table.
std::string framed(const std::string& name, const std::string& text)
{
    return "'Category: " + name + ", Message: " + text + "'";
}

}  // namespace

// Runs the same checks on each row of kPlan. It ties the literals to the header and also to each
// other, so a typing error in the table fails as well as a changed enumerator.
TEST(ErrorAreas, PlanOfAllAreas)
{
    // Fatal on purpose: with a wrong row count the loop would not cover the intended plan, so the
    // test stops here. A new area needs a new row and a new number both here and in the category
    // count at the end.
    ASSERT_EQ(std::size(kPlan), 57u);
    EXPECT_EQ(BFR_ERROR_BASE, 20000);
    // Collects addresses. Two areas that shared one category object would collapse into a single
    // entry and make the final size too small.
    std::set<const boost::system::error_category*> categories;
    for (const AreaRow& row : kPlan) {
        // Adds the area name to failures inside the loop, since the checks are the same for each
        // row and would not tell which area broke.
        SCOPED_TRACE(row.area);
        categories.insert(row.category);
        const std::string name = std::string("struct brackenfold::") + row.area;
        // Compares characters, not pointers, because the expected name is a temporary string built
        // here.
        EXPECT_STREQ(row.category->name(), name.c_str());

        // The braces form a list of copies that lives as long as the loop, so the reference stays
        // valid in the body.
        for (const Code& code : {row.first, row.middle, row.last}) {
            EXPECT_EQ(code.enumerator, code.value) << code.name;
            EXPECT_EQ(row.errorText(code.value), std::string("Error code - ") + code.name);
            // Follows the value through the whole chain: getErrorCode must keep the number
            // unchanged and attach this area's category, and message() must then reach the area's
            // text through that category and wrap it in the frame.
            const boost::system::error_code ec = row.getErrorCode(code.value);
            EXPECT_EQ(ec.value(), code.value);
            EXPECT_EQ(&ec.category(), row.category);
            EXPECT_TRUE(ec.failed());
            EXPECT_EQ(ec.message(), framed(name, std::string("Error code - ") + code.name));
        }
        // These four checks tie the columns together. For SmsErrors with base 20009 and count 8,
        // first is 20010, last is 20017 and AfterLast is 20018.
        EXPECT_EQ(row.first.value, row.base + 1);
        EXPECT_EQ(row.last.value, row.base + row.count);
        EXPECT_EQ(row.afterLastEnumerator, row.afterLast);
        EXPECT_EQ(row.afterLast, row.base + row.count + 1);

        // Two values read as "Success": plain 0 and the area's base. AfterLast is still a named
        // value with its own text, so unknown values begin only one above it.
        EXPECT_EQ(row.errorText(0), "Success");
        EXPECT_EQ(row.errorText(row.base), "Success");
        EXPECT_EQ(row.errorText(row.afterLast), "Error code - AfterLast");
        EXPECT_EQ(row.category->message(0), framed(name, "Success"));
        // Only 0 is tested as a non-failing code here; the base shares its text, but this test
        // makes no claim about its failed() result.
        EXPECT_FALSE(row.getErrorCode(0).failed());
    }
    // One distinct category object per area.
    EXPECT_EQ(categories.size(), 57u);
}

// Checks texts between the sampled ends of an area, where a missing or swapped entry would shift
// names without disturbing the first or last code.
TEST(ErrorAreas, TextsAcrossAnArea)
{
    // Must stay in numeric order, because the index is the offset from 20240: index 2 gives 20242,
    // which has to read "NoAudioInOutDevice".
    const std::vector<std::string> mixer = {"NoAudioInDevice", "NoAudioOutDevice", "NoAudioInOutDevice",
                                            "CoInit",          "Enumerator",       "AudioDeviceMonitoring"};
    for (size_t i = 0; i < mixer.size(); ++i)
        EXPECT_EQ(AudioMixerErrors::errorText(20240 + static_cast<int>(i)), "Error code - " + mixer[i]);

    struct Case {
        std::string (*errorText)(int);
        int value;
        const char* text;
    };
    // Several rows use one number in two areas to show that the text depends on the area asked.
    // 20001 is "AlreadyConnected" in ServiceErrors but "First" in BrackenfoldErrorsStart, and
    // 20010 is AfterLast for ServiceErrors but the first code of SmsErrors. 20009 is the base of
    // SmsErrors and so reads "Success" there, although ServiceErrors has a code with that value.
    const Case cases[] = {
        {&DriverErrors::errorText, 20150, "Error code - AlreadyOpen"},
        {&DriverErrors::errorText, 20153, "Error code - DriverNotInstalled"},
        {&DriverErrors::errorText, 20159, "Error code - NotReady"},
        {&DriverErrors::errorText, 20160, "Error code - Max"},
        {&DriverErrors::errorText, 20161, "Error code - AfterLast"},
        {&HidErrors::errorText, 21120, "Error code - InvalidState"},
        {&HidErrors::errorText, 21123, "Error code - AlreadyStarted"},
        {&IpcErrors::errorText, 20806, "Error code - SecurityValidationFailure"},
        {&ServiceErrors::errorText, 20001, "Error code - AlreadyConnected"},
        {&BrackenfoldErrorsStart::errorText, 20001, "Error code - First"},
        {&SmsErrors::errorText, 20010, "Error code - InvalidParameter"},
        {&ServiceErrors::errorText, 20010, "Error code - AfterLast"},
        {&SmsErrors::errorText, 20009, "Success"},
        {&BrackenfoldErrorsEnd::errorText, 25000, "Error code - Last"},
        {&P2pLinkErrors::errorText, 20505, "Error code - P2pRmiDisocnnected"},
        {&ProtocolErrors::errorText, 22085, "Error code - LEGACY"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.errorText(c.value), c.text) << c.value;
}

// An unknown value must still give a text that contains the number, not an empty string or the
// name of a neighbouring code.
TEST(ErrorAreas, ValuesOutsideAnAreaGiveUnknownText)
{
    struct Case {
        std::string (*errorText)(int);
        int value;
    };
    // The values sit just outside what is known. DriverErrors knows 0 and 20149 to 20161, so -1
    // and 1 surround the zero case, while 20148 and 20162 surround the block. INT_MIN and INT_MAX
    // matter because a lookup that subtracts the base before checking the range would overflow on
    // INT_MIN. The marker areas are tried one below the base 20000 and one above AfterLast 25001.
    const Case cases[] = {
        {&DriverErrors::errorText, -1},
        {&DriverErrors::errorText, 1},
        {&DriverErrors::errorText, 20148},
        {&DriverErrors::errorText, 20162},
        {&DriverErrors::errorText, INT_MIN},
        {&DriverErrors::errorText, INT_MAX},
        {&BrackenfoldErrorsStart::errorText, 19999},
        {&BrackenfoldErrorsEnd::errorText, 25002},
    };
    // The number is printed in signed decimal, so -1 must read "Unknown error code -1".
    for (const Case& c : cases) EXPECT_EQ(c.errorText(c.value), "Unknown error code " + std::to_string(c.value));
    // getErrorCode does not reject a value foreign to the area. It carries -5 along, and the
    // unknown text then appears inside the usual frame.
    EXPECT_EQ(DriverErrors::getErrorCode(-5).message(),
              framed("struct brackenfold::DriverErrors", "Unknown error code -5"));
}

// Spells out whole messages as literals instead of using framed(), so a mistake made in both the
// helper and the code under test cannot cancel out.
TEST(ErrorAreas, MessageFrames)
{
    EXPECT_EQ(DriverErrors::getErrorCode(20153).message(),
              "'Category: struct brackenfold::DriverErrors, Message: Error code - DriverNotInstalled'");
    // Success is framed as well: a code of value 0 has the full message with its category, not an
    // empty one.
    EXPECT_EQ(HidErrors::getErrorCode(0).message(), "'Category: struct brackenfold::HidErrors, Message: Success'");
    EXPECT_EQ(IpcErrors::getErrorCode(20806).message(),
              "'Category: struct brackenfold::IpcErrors, Message: Error code - SecurityValidationFailure'");
    // The message overload that writes into a buffer cuts the same text.
    char buffer[24];
    // The 24 bytes hold 23 characters and the terminating zero, so the text stops after "brack".
    // The array must be declared in this scope for sizeof to give 24; on a pointer it would give
    // the pointer's size.
    EXPECT_STREQ(ErrorCategory<HidErrors>::instance.message(0, buffer, sizeof buffer), "'Category: struct brack");
}

// Equality of error codes needs both the same value and the same category. Since areas overlap in
// numbers, comparing value() alone would confuse codes of different areas.
TEST(ErrorAreas, CodesCompareByAreaAndValue)
{
    // Both areas have base 20000, so 20001 is the first code of each: equal numbers, yet different
    // codes, categories and messages.
    const boost::system::error_code service = ServiceErrors::getErrorCode(20001);
    const boost::system::error_code start = BrackenfoldErrorsStart::getErrorCode(20001);
    EXPECT_EQ(service.value(), start.value());
    EXPECT_NE(service, start);
    EXPECT_NE(service.category(), start.category());
    EXPECT_NE(service.message(), start.message());
    // A second call gives an equal code, so callers may compare with a freshly made one and need
    // not keep the first.
    EXPECT_EQ(ServiceErrors::getErrorCode(20001), service);

    // Area codes convert to error codes of their own area.
    const boost::system::error_code notReady = DriverErrors::NotReady;
    // The enumerator was turned into an error code without naming a category, so this proves that
    // the conversion picks the area from the enumerator's type and keeps its number, 20159.
    EXPECT_EQ(notReady, DriverErrors::getErrorCode(20159));
    EXPECT_EQ(make_error_code(HidErrors::InvalidState), HidErrors::getErrorCode(21120));
    EXPECT_TRUE(notReady == DriverErrors::NotReady);
    // Same number on both sides, so the category alone makes them differ. 20159 lies outside
    // HidErrors, whose codes start at 21120, but getErrorCode still carries it.
    EXPECT_FALSE(notReady == HidErrors::getErrorCode(20159));
    // Success made from an area is not a failure, but it keeps that area's category, unlike a
    // default-constructed error_code, which has the system category.
    const boost::system::error_code success = AudioMixerErrors::Success;
    EXPECT_FALSE(success.failed());
    EXPECT_FALSE(success);
    EXPECT_EQ(&success.category(), &ErrorCategory<AudioMixerErrors>::instance);
    // A plain int value is not taken for an area code.
    static_assert(!std::is_convertible<int, boost::system::error_code>::value, "");
}

// Runs alone in its process under ctest, so this is the first use of the area.
TEST(ErrorAreas, ConcurrentFirstUseBuildsOneNameAndOneTable)
{
    // Several threads make it likely that some of them meet during the first use, when the name
    // and the text table may still be under construction.
    constexpr int kThreads = 16;
    // The vectors get their full size before any thread starts. Each thread then writes only its
    // own element, so no lock is needed; growing them inside the threads would move elements that
    // others are writing.
    std::vector<const char*> names(kThreads);
    std::vector<std::string> texts(kThreads);
    std::vector<std::string> messages(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value because the loop goes on changing i, while the
            // vectors are captured by reference and outlive the threads. The three calls reach the
            // name, the text lookup and the framed message, the last of which needs both of the
            // others.
            names[i] = ErrorCategory<RmiErrors>::instance.name();
            texts[i] = RmiErrors::errorText(20912);
            messages[i] = RmiErrors::getErrorCode(20913).message();
        });
    // Joining comes before the results are read, since it makes each thread's writes visible here.
    // It is also required before the vector is destroyed: destroying a joinable std::thread ends
    // the process.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        // Compares pointers, not characters, because both sides are const char*. Equal text in two
        // separately built buffers would fail, which is how the test detects a name that was built
        // twice.
        EXPECT_EQ(names[i], names[0]);
        // 20912 is the last but one code of RmiErrors (base 20899, 14 codes, last 20913). Asking
        // near the end of the area would expose a table that was read while only partly filled.
        EXPECT_EQ(texts[i], "Error code - Internal");
        EXPECT_EQ(messages[i], "'Category: struct brackenfold::RmiErrors, Message: Error code - ResponseTimeout'");
    }
}
