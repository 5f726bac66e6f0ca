// The numbered error areas of the whole product. Each area is an empty struct
// named after it, whose enumeration Code holds Success (0), the area's codes with
// consecutive values from its base + 1, and AfterLast (one past the last code).
//
// Making a code:
//   boost::system::error_code ec = DriverErrors::NotReady;      // or make_error_code(...)
//   boost::system::error_code ec = HidErrors::getErrorCode(v);  // a plain int value
// Both carry the area's category, ErrorCategory<DriverErrors>::instance.
#pragma once

#ifndef SWIG  // the binding reads only the list of areas
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/seq/size.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "core/errors/ErrorCategory.h"
#endif

// The lower bound of the numbering plan: every area's block lies above it.
#define BFR_ERROR_BASE 20000

// X(Area, base, (Code1)(Code2)...) for every area, in ascending order of value.
// The start marker and ServiceErrors share the base 20000, and the first code of
// SmsErrors has the value of ServiceErrors::AfterLast: both overlaps are part of
// the plan that the host's own declarations mirror.
#define BF_ERROR_AREAS(X) \
    X(BrackenfoldErrorsStart, 20000, (First)) \
    X(ServiceErrors, 20000, (AlreadyConnected)(ConnectionFailure)(DisconnectionException)(NotConnected) \
        (ConnectionAborted)(ConnectionRejected)(DisconnectionFailure)(CommunicationError)(InvalidKey)) \
    X(SmsErrors, 20009, (InvalidParameter)(SmsSendFailure)(InvalidResponse)(InvalidEvent)(RequestFailure) \
        (NoTarget)(ParseError)(SmsMessageTooLong)) \
    X(IosErrors, 20019, (AppLostForeground)(InvalidPeer)(Cancelled)(DeprecatedDontUseThisErrorSendFailed) \
        (AppForegroundLocked)(PairingFailed)(AppStateUnknown)(InvalidAppVersionTooOld)(AppFailedToLaunch) \
        (Interrupted)(DecryptInitFailed)(DecryptFailed)(InvalidCmd)(InvalidAppVersionTooNew)(WindowsOsTooOld) \
        (SmsDialogNotShowed)(SmsDialogNotApproved)(DependencyDisconnected)(InternalError)(InternalAppError) \
        (DeviceNotFound)(DeviceConnectFailed)(DeviceLost)(DeviceConnectNotAllowed)(DeviceConnectInitFailed) \
        (ServiceUninitialized)(ErrorReceivingData)(ErrorSendingData)(DataDoesNotExist)) \
    X(PhonebookErrors, 20069, (InvalidParameter)(AlreadyConnected)(ConnectionFailure)(DisconnectionException) \
        (NoTarget)(InvalidResponse)(ContactDoesntExist)) \
    X(SdpAttributeErrors, 20099, (AttributeNotFound)(SyntaxError)(InvalidTypeDescriptor)(InvalidSizeDescriptor) \
        (InvalidSize)) \
    X(ObexErrors, 20119, (ServiceDiscoveryFailed)(TransportConnectionFailed)(TransportDisconnected) \
        (ParseFailure)(InvalidState)(ServiceRegistrationFailed)(InvalidPath)) \
    X(DriverErrors, 20149, (AlreadyOpen)(EmptyPath)(MemoryAllocationFailure)(DriverNotInstalled) \
        (DriverFailedToLoad)(DriverUnloaded)(VersionOld)(VersionOldButCompatible)(VersionNew)(NotReady)(Max)) \
    X(HandsfreeErrors, 20199, (StartTranscriptionFailure)(StartRecordingFailure)(InvalidPhoneNumber) \
        (CallAlreadyOngoing)(ErrorResponse)(ResponseNotProcessed)) \
    X(AudioDeviceErrors, 20219, (NoRecordingDevices)(NoPlaybackDevices)(NoAudioDevices)(AlreadyStarted) \
        (Stopping)(InputAlreadyOpen)(InputMemoryAllocation)(OutputAlreadyOpen)(OutputMemoryAllocation) \
        (StartEncoderFailure)(StartDecoderFailure)(StartAecCapturerFailure)(StartWasapiCapturerFailure) \
        (StartWasapiRendererFailure)(StartBtScoMediaSourceFailure)(StartBtScoMediaTargetFailure)) \
    X(AudioMixerErrors, 20239, (NoAudioInDevice)(NoAudioOutDevice)(NoAudioInOutDevice)(CoInit)(Enumerator) \
        (AudioDeviceMonitoring)) \
    X(ControlSocketErrors, 20269, (AlreadyStarted)(NotRespondingToCmd)(NotConnected)) \
    X(IoDeviceErrors, 20289, (AlreadyStreaming)(RequestInProgress)(ReadFailure)(BtOff)(CodecFailure)) \
    X(IoDeviceRequestErrors, 20319, (AlreadyConnected)(NoBuffers)(IoctlCallFailed)(InvalidRequest)) \
    X(VoiceRecognitionErrors, 20349, (SiriNotAvailable)(SiriDisabled)) \
    X(WifiDirectErrors, 20399, (InvalidArg)(InvalidState)(NotSupported)(NotInitialized)(PublishError) \
        (AlreadyInitialized)(AcceptFailure)(AsyncTaskFailure)(CannotListen)(CannotStopListening) \
        (CannotDisconnect)(CannotCreatePersistentStorage)(TeardownError)(PeerDisconnected)(DhcpFailure) \
        (ConnectionFailure)(DiscoveryFailure)(NoRadio)(ConnectedWithPairing)(ConnectionAborted) \
        (DiscoverySuccessfulNotAllowedToReadMac)(ConnectionFailureInternalError)(MiracastConflict)) \
    X(LinkManagerErrors, 20449, (LinkManagerInvalidState)(LinkManagerActionCanceled) \
        (LinkManagerRmiConnectionFailed)(LinkManagerRmiServerSideFailedResponding)(LinkManagerLinkDoesntExist) \
        (LinkManagerLinkIsntConnected)(LinkManagerThisLinkIsAlreadyUp)(LinkManagerOpLevelIsEqualOrHigher) \
        (LinkManagerNoActiveLink)) \
    X(P2pLinkErrors, 20499, (P2pInvalidState)(P2pInvalidStateAtRetry)(P2pRetryCountDepleated)(P2pDisconnecting) \
        (P2pWifiDirectDisconnected)(P2pRmiDisocnnected)(P2pConnectionCanceled)(P2pConnectioFailedTooManyTimes) \
        (P2pLinkUpHandlingFailed)(P2pMismatchedChannels)(P2pHostWifiDisabled)(P2pServerWifiDisabled) \
        (P2pConnectionNotAttempted)(P2pConnectionNotAttemptedOrDiscoveryProblem)(P2pDiscoveryProblem) \
        (P2pConnectionFailed)(P2pConnectionValidationFailed)(P2pConnectionInProgress)(P2pAlreadyConnected) \
        (P2pWifiDisabled)) \
    X(IpLinkErrors, 20549, (IpLinkInvalidState)(IpLinkActionCanceled)(IpLinkRequestIfaceIsDown) \
        (IpLinkFailedRaisingTcpServer)(IpLinkServerIsNotReadyForConnection)(IpLinkIfaceMonitorFailedToStart) \
        (IpLinkRemoteIfaceMonitorFailedToStart)) \
    X(WifiUtilErrors, 20599, (InvalidHandle)(NotConnected)(NotAvailable)(Dummy)) \
    X(NetworkInterfaceMonitorErrors, 20629, (InvalidState)(IfaceTypeNotSpecified)(IfaceTypeNotSupported)) \
    X(RStreamErrors, 20699, (ErrorStartingUnreliableStream)(ErrorCreatingPPOSIface)(ErrorRStreamStopped) \
        (ErrorRStreamInitFailed)(ErrorInternal)) \
    X(IpcErrors, 20799, (ConnectionAborted)(InvalidState)(AlreadyConnected)(AlreadyConnecting)(NotConnected) \
        (AlreadyDisconnecting)(SecurityValidationFailure)) \
    X(RmiErrors, 20899, (ParsingFailure)(ResponseNoContentField)(ResponseNoIdField)(ResponseTooLate) \
        (InvalidState)(ResponseNoEvent)(Unknown)(ServiceTeardown)(InitFailure)(InvalidRequest)(MethodNotFound) \
        (MethodFailure)(Internal)(ResponseTimeout)) \
    X(RmiTransportErrors, 20939, (SocketFailure)(ConnectionTimeout)) \
    X(RmiUwpErrors, 20959, (AppServiceConnectionFailed)(AppServiceNotConnected)(ListenerRegistrationFailed) \
        (ListenerConnectionFailed)(DisconnectedListenerAlreadyDown)) \
    X(RmiEncryptionErrors, 20979, (InvalidIvs)) \
    X(GenericInputSourceErrors, 21099, (InputRegistrationFailure)(InvalidWindow)) \
    X(HidErrors, 21119, (InvalidState)(SocketIsDisconnected)(TimeoutReached)(AlreadyStarted)) \
    X(SinkClientErrors, 21199, (LinkNotConnected)(InvalidState)(LinkRestartFailed)(SessionTeardown) \
        (FailedConnectingRmi)(SessionWasTornDown)(HidWillNotConnectUntilTimeout)(AlreadyBeaming)(NotBeaming) \
        (TearingDown)(RequestTimeout)) \
    X(SourceServerErrors, 21229, (InvalidUserState)(InvalidRmiState)(InvalidP2pState)(InvalidStackState) \
        (P2pConnectTimedOut)(StackConnectionTimedOut)(PeerDisconnected)(SinkEventFailed)(AudioScoUnsupported) \
        (AudioScoOn)(AudioScoOff)(AVStackToolError)(AlreadyConnected)(FailedDisconnectingHid) \
        (FailedHidDisconnectionTimeout)(InvalidCodecRequested)(VideoFormatIsNotSupported)) \
    X(VideoErrors, 21259, (NoPermission)(AlreadyInit)(NoInit)(Cancelled)(InitFailed)(CaptureFailed) \
        (PrerequisitesHaventBeenMet)(ErrorOpeningCodec)) \
    X(RemoteRenderErrors, 21279, (ErrorDeserializingData)(ErrorSerializingData)) \
    X(UibcErrors, 21299, (PeerDisconnected)(HostDisconnected)(InvalidState)(BadState)(InitializationFailure) \
        (UibcSocketError)(WfdLibFailure)(BadIpAddress)) \
    X(BandwidthManagementErrors, 21319, (SocketMediaTargetNotReady)(QueuedMediaStreamNotReady)(EncoderNotReady) \
        (RmiInitFailure)(RmiTimedOut)(KeepAliveTimeout)(RmiNotReady)(RtspClientNotReady)) \
    X(RtspErrors, 21339, (BadState)(ConnectionCanceled)(PeerDisconnected)(HostDisconnected)(RtspSocketFailure) \
        (RtspSetupFailure)(RtspClientSessionFailure)(StartFailure)) \
    X(ConnectivityManagerErrors, 21399, (InvalidState)(LocalBluetoothOff)(PeerNotPaired)(RemoteDeviceNotAvailable)) \
    X(AppConnectivityErrors, 21429, (IncompatibleApp)(UnableToResolveServiceName)(KeepAliveNotQueued)) \
    X(AndroidAppsErrors, 21459, (AppLaunchFailed)(AppNotInstalled)(AppDisabled)(AppInstallStatusUnknown) \
        (ScreenIsOff)) \
    X(HotspotErrors, 21499, (UnableToStartHotspot)) \
    X(AppSmsErrors, 21519, (AppSmsSendAirplaneMode)(AppSmsSendPermissionDenied)(AppSmsSendException) \
        (AppSmsSendTimeout)(AppSmsSendRadioOff)(AppSmsSendNoService)(AppSmsSendNullPdu) \
        (AppSmsSendGenericFailure)(AppSmsSendWrongTypeRequested)(AppSmsReadPhoneStateMissing)) \
    X(ShareServiceErrors, 21549, (InvalidUploadToken)(ExpiredUploadToken)(InvalidSeedLength)(InvalidSinkState) \
        (InvalidLinkState)(InvalidShareClientState)(InvalidFile)(FileTooLarge)(Canceled)(WebError)) \
    X(UiFacadeErrors, 21599, (DataUninitialized)(BeamingAlreadyStarted)(ErrorNotInitialized)) \
    X(GeneralErrors, 21699, (UnknownException)) \
    X(RendererErrors, 21799, (InitFailed)(RenderFailed)) \
    X(ConnectivityErrors, 21819, (PeerIsNotInBtPeerList)(PeerMustBeDisconnected)) \
    X(TunnelingManagerErrors, 21839, (LinkUnavailable)(FailedInitTunnel)(FailedStartTunnelInternalError)) \
    X(BeamingManagerErrors, 21879, (SessionNotConnected)(AlreadyBeamingUsingManager)(AlreadyBeamingInternally) \
        (BeamingNotActivated)(InvalidParameter)(CapturePermissionRejected)(BeamingAborted) \
        (InvalidSourceParameters)) \
    X(AVStackErrors, 21919, (RtpNetworkFailure)) \
    X(AVSinkSessionErrors, 21949, (InvalidParams)(AlreadyStarted)(ConnectionFailed)(PeerDisconnected) \
        (HostDisconnected)(DepacketizerFailed)(PipelineFailed)(InvalidState)(OperationInProgress)(Unknown)) \
    X(MediaServiceErrors, 21999, (StorageNotAvailable)(SyncAlreadyRunning)(SyncFailedToStart)(CantGetUrlForFile) \
        (CantParseUrlForFile)(CantDownloadFile)(MissingStoragePermission)(IncompatibleMediaType) \
        (ShareManagerNotReady)(CantGenerateThumbnail)(HttpServerNotStarted)(FileUriEmptyOrNull) \
        (FileUriSyntaxError)(FileNotFoundOnPhone)(FileTypeForbidden)(MaxTransferCountReached) \
        (PhoneVersionTooOld)(TransferOperationAlreadyInProgress)) \
    X(InputServiceErrors, 22029, (NoInputFocus)(UnsupportedOnFocusedNode)) \
    X(PairingErrors, 22049, (PairingFailed)(PairingRejected)(PairingDeviceNotFound)(InvalidCode) \
        (InvalidDeviceName)(PairingSessionNotStarted)) \
    X(ProtocolErrors, 22079, (UNINITIALIZED)(COMPATIBLE_LOCAL_NEWER)(COMPATIBLE_REMOTE_NEWER) \
        (INCOMPATIBLE_LOCAL_NEWER)(INCOMPATIBLE_REMOTE_NEWER)(LEGACY)(INCOMPATIBLE_FLAVOR)(NO_REMOTE_SERVICE)) \
    X(IoErrors, 22099, (FileNotFound)(FailedToOpenFile)(FailedToCreateFile)(FailedToDeleteFile)) \
    X(SettingsErrors, 22149, (SettingDoesNotExist)(SettingDifferentType)(FailedToUpdateStartupTask)) \
    X(BrackenfoldErrorsEnd, 24999, (Last))

#ifndef SWIG
#define BF_ERROR_AREA_ENUMERATOR(r, base, index, code) code = (base) + (index) + 1,

#define BF_DECLARE_ERROR_AREA(Area, base, codes)                                                     \
    struct Area {                                                                                    \
        enum Code : int {                                                                            \
            Success = 0,                                                                             \
            BOOST_PP_SEQ_FOR_EACH_I(BF_ERROR_AREA_ENUMERATOR, base, codes) AfterLast =               \
                (base) + BOOST_PP_SEQ_SIZE(codes) + 1                                                \
        };                                                                                           \
        /* "Success" for 0 and the base, "Error code - <name>" for base + 1 .. AfterLast. */         \
        static std::string errorText(int value);                                                     \
        /* The value passes unchanged: callers give the full code value, not an index. */            \
        static boost::system::error_code getErrorCode(int value);                                    \
        friend boost::system::error_code make_error_code(Code code) noexcept                         \
        {                                                                                            \
            return boost::system::error_code(static_cast<int>(code), ErrorCategory<Area>::instance); \
        }                                                                                            \
    };

#define BF_ENABLE_ERROR_AREA_CODE(Area, base, codes) \
    template <>                                      \
    struct is_error_code_enum<brackenfold::Area::Code> : std::true_type {};

namespace brackenfold {
BF_ERROR_AREAS(BF_DECLARE_ERROR_AREA)
}  // namespace brackenfold

namespace boost {
namespace system {
BF_ERROR_AREAS(BF_ENABLE_ERROR_AREA_CODE)
}  // namespace system
}  // namespace boost
#endif  // SWIG
