// The control page's files, built into orvanectl from tools/orvanectl/ui_page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::ctl {

struct EmbeddedFile {
    const char *name; // as the page names it: "index.html", "app.js"
    const unsigned char *data;
    size_t size;
};

const std::vector<EmbeddedFile> &UiFiles();

// The file of that exact name, or null: nothing else is ever served.
const EmbeddedFile *FindUiFile(const std::string &name);

// The media type for a file name's extension.
const char *UiMediaType(const std::string &name);

} // namespace orvane::ctl
