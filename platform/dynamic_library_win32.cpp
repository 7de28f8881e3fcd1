#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace orvane::platform {

DynamicLibrary::~DynamicLibrary() {
    Unload();
}

bool DynamicLibrary::Load(const std::string &path) {
    Unload();
    HMODULE module = LoadLibraryW(WidePath(path).c_str());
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
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return ".\\";
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string path = Utf8FromWide(buffer);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

std::string DriverLibraryFileName(const std::string &baseName) {
    return baseName + ".dll";
}

} // namespace orvane::platform
