// Winsock is started while the module loads, before any socket is made.
#include "platform/windows.h"

namespace brackenfold {
namespace {

class WinsockStartup {
public:
    WinsockStartup()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

const WinsockStartup g_winsockStartup;

}  // namespace
}  // namespace brackenfold
