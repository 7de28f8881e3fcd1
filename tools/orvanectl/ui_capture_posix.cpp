#include "tools/orvanectl/ui_capture.h"

#include <cerrno>
#include <cstring>

namespace orvane::ctl {

// Unnamed where the system allows it, and gone when closed.
FILE *OpenScratchFile(std::string &problem) {
    FILE *file = std::tmpfile();
    if (file == nullptr) {
        problem = std::strerror(errno);
    }
    return file;
}

} // namespace orvane::ctl
