#include "tools/orvanectl/ui_server.h"

#include <winsock2.h>

namespace orvane::ctl {

// Without it another program could bind the same port on Windows and take the page's requests.
void PrepareListenSocket(unsigned long long socket) {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes),
               sizeof(yes));
}

} // namespace orvane::ctl
