#include "tools/orvanectl/ui_server.h"

namespace orvane::ctl {

// A socket binds its port alone by default here; the library would set SO_REUSEPORT, which
// lets another program of the same user listen on the page's port.
void PrepareListenSocket(unsigned long long /*socket*/) {}

} // namespace orvane::ctl
