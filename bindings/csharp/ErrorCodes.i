/* Error codes and categories: the error areas with their getErrorCode, the
 * binding's own category SwigErrorCategory and its instance GlobalCategory, the
 * product's error base, and Boost's error_code and error_category. */
#ifndef BF_ERROR_CODES_I
#define BF_ERROR_CODES_I

%{
#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

#include "core/errors/ErrorAreas.h"
#include "core/errors/SwigErrorCategory.h"
%}

%csconst(0) BFR_ERROR_BASE;
%constant int BFR_ERROR_BASE = BFR_ERROR_BASE;

/* The host's base type of categories; it has no operations, and the upcast hands
 * on the category's own address. */
%nodefaultctor boost::noncopyable;
%nodefaultdtor boost::noncopyable;
%nodefaultctor boost::system::error_category;
%nodefaultdtor boost::system::error_category;

namespace boost {
class noncopyable {};

namespace system {

class error_category : public boost::noncopyable {
public:
  virtual const char *name() const = 0;
  virtual std::string message(int ev) const = 0;
};

class error_code {
public:
  error_code();
  error_code(int val, const error_category &cat);
  error_code(const error_code &other);
  ~error_code();
  int value() const;
  std::string message() const;
};

}  // namespace system
}  // namespace boost

namespace brackenfold {

class SwigErrorCategory : public boost::system::error_category {
public:
  SwigErrorCategory();
  /* Codes may still refer to the category after the host released it: it stays. */
  %extend {
    ~SwigErrorCategory() {}
  }
  const char *name() const;
  std::string message(int value) const;
  boost::system::error_code error_code(int value) const;
};

%immutable GlobalCategory;
extern SwigErrorCategory GlobalCategory;

/* The error areas, in the order of their values (see core/errors/ErrorAreas.h). */
%define BF_ERROR_AREA(Area)
struct Area {
  static boost::system::error_code getErrorCode(int value);
};
%enddef

BF_ERROR_AREA(BrackenfoldErrorsStart)
BF_ERROR_AREA(ServiceErrors)
BF_ERROR_AREA(SmsErrors)
BF_ERROR_AREA(IosErrors)
BF_ERROR_AREA(PhonebookErrors)
BF_ERROR_AREA(SdpAttributeErrors)
BF_ERROR_AREA(ObexErrors)
BF_ERROR_AREA(DriverErrors)
BF_ERROR_AREA(HandsfreeErrors)
BF_ERROR_AREA(AudioDeviceErrors)
BF_ERROR_AREA(AudioMixerErrors)
BF_ERROR_AREA(ControlSocketErrors)
BF_ERROR_AREA(IoDeviceErrors)
BF_ERROR_AREA(IoDeviceRequestErrors)
BF_ERROR_AREA(VoiceRecognitionErrors)
BF_ERROR_AREA(WifiDirectErrors)
BF_ERROR_AREA(LinkManagerErrors)
BF_ERROR_AREA(P2pLinkErrors)
BF_ERROR_AREA(IpLinkErrors)
BF_ERROR_AREA(WifiUtilErrors)
BF_ERROR_AREA(NetworkInterfaceMonitorErrors)
BF_ERROR_AREA(RStreamErrors)
BF_ERROR_AREA(IpcErrors)
BF_ERROR_AREA(RmiErrors)
BF_ERROR_AREA(RmiTransportErrors)
BF_ERROR_AREA(RmiUwpErrors)
BF_ERROR_AREA(RmiEncryptionErrors)
BF_ERROR_AREA(GenericInputSourceErrors)
BF_ERROR_AREA(HidErrors)
BF_ERROR_AREA(SinkClientErrors)
BF_ERROR_AREA(SourceServerErrors)
BF_ERROR_AREA(VideoErrors)
BF_ERROR_AREA(RemoteRenderErrors)
BF_ERROR_AREA(UibcErrors)
BF_ERROR_AREA(BandwidthManagementErrors)
BF_ERROR_AREA(RtspErrors)
BF_ERROR_AREA(ConnectivityManagerErrors)
BF_ERROR_AREA(AppConnectivityErrors)
BF_ERROR_AREA(AndroidAppsErrors)
BF_ERROR_AREA(HotspotErrors)
BF_ERROR_AREA(AppSmsErrors)
BF_ERROR_AREA(ShareServiceErrors)
BF_ERROR_AREA(UiFacadeErrors)
BF_ERROR_AREA(GeneralErrors)
BF_ERROR_AREA(RendererErrors)
BF_ERROR_AREA(ConnectivityErrors)
BF_ERROR_AREA(TunnelingManagerErrors)
BF_ERROR_AREA(BeamingManagerErrors)
BF_ERROR_AREA(AVStackErrors)
BF_ERROR_AREA(AVSinkSessionErrors)
BF_ERROR_AREA(MediaServiceErrors)
BF_ERROR_AREA(InputServiceErrors)
BF_ERROR_AREA(PairingErrors)
BF_ERROR_AREA(ProtocolErrors)
BF_ERROR_AREA(IoErrors)
BF_ERROR_AREA(SettingsErrors)
BF_ERROR_AREA(BrackenfoldErrorsEnd)

}  // namespace brackenfold

#endif
