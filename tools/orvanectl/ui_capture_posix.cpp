#include "tools/orvanectl/ui_capture.h"

namespace orvane::ctl {

// Unnamed where the system allows it, and gone when closed.
FILE *OpenScratchFile() {
    return std::tmpfile();
}

} // namespace orvane::ctl
