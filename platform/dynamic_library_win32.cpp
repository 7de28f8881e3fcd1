/*
 * Holds one DLL at a time and looks up its exports by name. Load frees the previous module before
 * it tries the next, so a failed Load leaves none loaded. Pointers from Symbol must not be used
 * after Unload, a new Load or the destructor.
 */
#include "platform/dynamic_library.h"

#include <windows.h>

namespace orvane::platform {

DynamicLibrary::~DynamicLibrary() {
    Unload();
}

bool DynamicLibrary::Load(const std::string &path) {
    Unload();
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error_ = "LoadLibrary failed (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    handle_ = reinterpret_cast<void *>(module);
    error_.clear();
    return true;
}

void DynamicLibrary::Unload() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

void *DynamicLibrary::Symbol(const char *name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string ExecutableDirectory() {
    char buffer[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A return of MAX_PATH means the path was cut off, so it is treated like a failure.
    if (length == 0 || length >= MAX_PATH) {
        return ".\\";
    }
    std::string path(buffer, length);
    size_t slash = path.find_last_of("\\/");
    // Keeps the separator: C:\app\host.exe gives C:\app\.
    return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

std::string DriverLibraryFileName(const std::string &baseName) {
    return baseName + ".dll";
}

} // namespace orvane::platform
