/*
 * Reports success with error code 0, since sockets need no process-wide start here.
 */
#include "platform/net_startup.h"

namespace orvane::platform {

bool NetStartup(int &errorCode) {
    errorCode = 0;
    return true;
}

void NetCleanup() {}

} // namespace orvane::platform
