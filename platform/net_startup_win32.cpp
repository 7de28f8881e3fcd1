#include "platform/net_startup.h"

#include <winsock2.h>

namespace orvane::platform {

bool NetStartup(int &errorCode) {
    WSADATA data;
    // WSAStartup returns its error itself; WSAGetLastError is not usable before a successful start.
    int result = WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) {
        errorCode = result;
        return false;
    }
    errorCode = 0;
    return true;
}

void NetCleanup() {
    WSACleanup();
}

} // namespace orvane::platform
