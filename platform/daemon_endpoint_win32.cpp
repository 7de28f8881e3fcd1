#include "platform/daemon_endpoint.h"

#include <windows.h>

#include <string>

#include "platform/local_endpoint_path.h"
#include "platform/named_pipe_win32.h"

namespace orvane::platform {

namespace {

HANDLE Handle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

constexpr DWORD kInputBufferSize = 4096;

using ConvertSddlFn = BOOL(WINAPI *)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR *, PULONG);

// The control pipe's access list (the host's user, the system, administrators), converted by a
// function looked up at run time; null with the system's error. Every interactive user would be
// too many: another person logged on to the same PC could drive the LEDs.
PSECURITY_DESCRIPTOR BuildDescriptor(HMODULE &library, unsigned long &error) {
    const std::string accessList = ControlEndpointAccessList();
    if (accessList.empty()) {
        error = ERROR_NO_TOKEN;
        return nullptr;
    }
    library = LoadLibraryA("advapi32.dll");
    if (library == nullptr) {
        error = GetLastError();
        return nullptr;
    }
    auto convert = reinterpret_cast<ConvertSddlFn>(
        reinterpret_cast<void *>(GetProcAddress(library, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (convert == nullptr || !convert(accessList.c_str(), 1, &descriptor, nullptr)) {
        error = GetLastError();
        return nullptr;
    }
    return descriptor;
}

} // namespace

DaemonEndpoint::~DaemonEndpoint() {
    Close();
}

bool DaemonEndpoint::Create(const char *name, unsigned long &accessListError, unsigned long &error) {
    Close();
    unsigned long pathError = 0;
    path_ = LocalEndpointPath(name, true, pathError);
    accessListError = 0;
    HMODULE library = nullptr;
    PSECURITY_DESCRIPTOR descriptor = BuildDescriptor(library, accessListError);
    if (descriptor == nullptr && accessListError == 0) {
        accessListError = ERROR_INVALID_DATA;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // Inbound only; a named pipe is reachable over the network unless remote clients are rejected.
    HANDLE pipe =
        CreateFirstPipeInstance(path_.c_str(), PIPE_ACCESS_INBOUND,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS, 0,
                                kInputBufferSize, descriptor != nullptr ? &attributes : nullptr);
    error = pipe == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    if (library != nullptr) {
        FreeLibrary(library);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        return false;
    }
    server_ = reinterpret_cast<intptr_t>(pipe);
    return true;
}

bool DaemonEndpoint::IsOpen() const {
    return Handle(server_) != INVALID_HANDLE_VALUE;
}

bool DaemonEndpoint::CheckConnect() {
    return PipeCheckConnect(Handle(server_));
}

EndpointRead DaemonEndpoint::Read(char *buffer, size_t capacity, size_t &length) {
    return PipeRead(Handle(server_), buffer, capacity, length);
}

void DaemonEndpoint::DrainTooLong(char *buffer, size_t capacity) {
    // The rest of the message comes in pieces, each but the last with ERROR_MORE_DATA.
    for (;;) {
        DWORD read = 0;
        SetLastError(ERROR_SUCCESS);
        if (ReadFile(Handle(server_), buffer, static_cast<DWORD>(capacity), &read, nullptr) ||
            GetLastError() != ERROR_MORE_DATA) {
            return;
        }
    }
}

void DaemonEndpoint::Disconnect() {
    if (IsOpen()) {
        DisconnectNamedPipe(Handle(server_));
    }
}

void DaemonEndpoint::Close() {
    if (IsOpen()) {
        CloseHandle(Handle(server_));
        server_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    }
}

} // namespace orvane::platform
