#include "platform/control_endpoint.h"

#include <windows.h>

#include <sddl.h>

#include <cstdio>

#include "platform/local_endpoint_path.h"
#include "platform/named_pipe_win32.h"

namespace orvane::platform {

namespace {
HANDLE Handle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
constexpr DWORD kBufferSize = 512;
// A reply may be up to 1023 bytes: in no-wait mode a message larger than the free space of the
// output buffer is not written at all, so that buffer holds the longest reply.
constexpr DWORD kOutputBufferSize = 1024;

// ntdll's pipe query, looked up at run time: the driver imports no DLL but the usual system ones.
struct PipeLocalInformation {
    ULONG namedPipeType;
    ULONG namedPipeConfiguration;
    ULONG maximumInstances;
    ULONG currentInstances;
    ULONG inboundQuota;
    ULONG readDataAvailable;
    ULONG outboundQuota;
    ULONG writeQuotaAvailable;
    ULONG namedPipeState;
    ULONG namedPipeEnd;
};
struct IoStatusBlock {
    union {
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};
using QueryInformationFile = LONG(WINAPI *)(HANDLE, IoStatusBlock *, PVOID, ULONG, int);
constexpr int kFilePipeLocalInformation = 24;

QueryInformationFile PipeQuery() {
    static const QueryInformationFile query = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryInformationFile") : nullptr;
        return reinterpret_cast<QueryInformationFile>(reinterpret_cast<void (*)()>(proc));
    }();
    return query;
}

// The reply has been read when the pipe's outbound buffer is empty again: its write quota is whole.
bool OutboundIsEmpty(HANDLE pipe) {
    QueryInformationFile query = PipeQuery();
    if (query == nullptr) {
        return false;
    }
    PipeLocalInformation info{};
    IoStatusBlock status{};
    if (query(pipe, &status, &info, sizeof(info), kFilePipeLocalInformation) < 0) {
        return false;
    }
    return info.outboundQuota != 0 && info.writeQuotaAvailable == info.outboundQuota;
}

// A pipe nobody has written to must show its whole quota.
bool QuotaIsReported() {
    char name[64];
    std::snprintf(name, sizeof(name), "\\\\.\\pipe\\orvane_quota_probe_%lu", GetCurrentProcessId());
    HANDLE probe =
        CreateFirstPipeInstance(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                kOutputBufferSize, kBufferSize, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool reported = OutboundIsEmpty(probe);
    CloseHandle(probe);
    return reported;
}

std::string CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    std::string text;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
        char *sid = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}
} // namespace

bool EndpointSeesReplyRead() {
    static const bool reported = QuotaIsReported();
    return reported;
}

std::string ControlEndpointAccessList() {
    std::string user = CurrentUserSid();
    if (user.empty()) {
        return {};
    }
    // Protected: nothing inherited from a parent adds to it.
    return "D:P(A;;GA;;;" + user + ")(A;;GA;;;SY)(A;;GA;;;BA)";
}

ControlEndpoint::~ControlEndpoint() {
    Close();
}

bool ControlEndpoint::Create(const char *name, unsigned long &error) {
    Close();
    unsigned long pathError = 0;
    path_ = LocalEndpointPath(name, true, pathError);
    // The default access list lets every local user connect for reading: only the user the
    // host runs as, the system and administrators get in.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::string accessList = ControlEndpointAccessList();
    if (accessList.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorA(accessList.c_str(), SDDL_REVISION_1,
                                                                                    &descriptor, nullptr)) {
        error = accessList.empty() ? ERROR_NO_TOKEN : GetLastError();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    // A named pipe is reachable over the network unless remote clients are rejected.
    HANDLE pipe =
        CreateFirstPipeInstance(path_.c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                kOutputBufferSize, kBufferSize, &attributes);
    error = GetLastError();
    LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE) {
        return false;
    }
    server_ = reinterpret_cast<intptr_t>(pipe);
    error = 0;
    return true;
}

bool ControlEndpoint::IsOpen() const {
    return Handle(server_) != INVALID_HANDLE_VALUE;
}

bool ControlEndpoint::CheckConnect() {
    return PipeCheckConnect(Handle(server_));
}

EndpointRead ControlEndpoint::Read(char *buffer, size_t capacity, size_t &length) {
    return PipeRead(Handle(server_), buffer, capacity, length);
}

bool ControlEndpoint::Write(const char *data, size_t length) {
    DWORD written = 0;
    BOOL ok = WriteFile(Handle(server_), data, static_cast<DWORD>(length), &written, nullptr);
    return ok && written == length;
}

bool ControlEndpoint::ReplyIsSafe() {
    // A disconnection drops what the client has not read yet: the reply is safe once the client
    // has read it or closed its end. Whatever the client still sends (the rest of an over-long
    // message) is read and dropped on the way.
    char scratch[kBufferSize];
    for (int i = 0; i < 8; ++i) {
        DWORD read = 0;
        SetLastError(ERROR_SUCCESS);
        if (ReadFile(Handle(server_), scratch, sizeof(scratch), &read, nullptr)) {
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_MORE_DATA) {
            continue;
        }
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
            return true;
        }
        break;
    }
    return OutboundIsEmpty(Handle(server_));
}

void ControlEndpoint::Disconnect() {
    if (IsOpen()) {
        DisconnectNamedPipe(Handle(server_));
    }
}

void ControlEndpoint::Close() {
    if (IsOpen()) {
        CloseHandle(Handle(server_));
        server_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    }
}

} // namespace orvane::platform
