/*
 * Wraps dlopen and dlsym around one owned library handle, and derives the executable's directory
 * and the library file name that a caller can join into a path to load.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace orvane::platform {

DynamicLibrary::~DynamicLibrary() {
    Unload();
}

bool DynamicLibrary::Load(const std::string &path) {
    Unload();
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *reason = dlerror();
        error_ = reason != nullptr ? reason : "dlopen failed";
        return false;
    }
    error_.clear();
    return true;
}

void DynamicLibrary::Unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void *DynamicLibrary::Symbol(const char *name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    return dlsym(handle_, name);
}

std::string ExecutableDirectory() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return "./";
    }
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    // Keeps the slash: "/opt/app/host" gives "/opt/app/".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string DriverLibraryFileName(const std::string &baseName) {
    return baseName + ".so";
}

} // namespace orvane::platform
