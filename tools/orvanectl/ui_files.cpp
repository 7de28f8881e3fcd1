/*
 * Looks up the built-in page files by exact name and gives the media type by a case-sensitive file
 * ending.
 */
#include "tools/orvanectl/ui_files.h"

namespace orvane::ctl {

const EmbeddedFile *FindUiFile(const std::string &name) {
    for (const EmbeddedFile &file : UiFiles()) {
        if (name == file.name) {
            return &file;
        }
    }
    return nullptr;
}

const char *UiMediaType(const std::string &name) {
    auto endsWith = [&](const char *suffix) {
        std::string text(suffix);
        // For "app.js" and ".js" this compares the 3 characters from position 3; the size test
        // keeps a short name from underflowing the subtraction.
        return name.size() >= text.size() && name.compare(name.size() - text.size(), text.size(), text) == 0;
    };
    if (endsWith(".html")) {
        return "text/html; charset=utf-8";
    }
    if (endsWith(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (endsWith(".css")) {
        return "text/css; charset=utf-8";
    }
    if (endsWith(".svg")) {
        return "image/svg+xml";
    }
    return "application/octet-stream";
}

} // namespace orvane::ctl
