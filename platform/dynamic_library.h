// Loading a shared library by path and finding an exported function in it, as the host does.
#pragma once

#include <string>

namespace orvane::platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;

    // False with a readable reason in Error() when the library cannot be loaded.
    bool Load(const std::string &path);
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    void *Symbol(const char *name) const;
    const std::string &Error() const { return error_; }

private:
    void *handle_ = nullptr;
    std::string error_;
};

// The directory holding the running executable, with a trailing separator.
std::string ExecutableDirectory();

// The platform's file name of a driver library: driver_X.dll or driver_X.so.
std::string DriverLibraryFileName(const std::string &baseName);

} // namespace orvane::platform
