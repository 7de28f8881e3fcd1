// Windows only: creating and opening the driver's pipes, and the no-wait server-side steps
// shared by the control and the daemon pipes.
#pragma once

#include <windows.h>

#include <cstddef>

#include "platform/control_endpoint.h"

namespace orvane::platform {

// Creates a pipe's first instance only: when someone else already holds the name, the system
// refuses (ERROR_ACCESS_DENIED) instead of making this one more instance of their pipe.
HANDLE CreateFirstPipeInstance(const char *path, DWORD openMode, DWORD pipeMode, DWORD outputSize, DWORD inputSize,
                               SECURITY_ATTRIBUTES *security);
// Opens the client end of a pipe so that its server may identify the client but never act as
// it: a server squatting on the name cannot impersonate our tools.
HANDLE OpenPipeClient(const char *path, DWORD access);

// What the two calls above hand the system, shown to a test's observer before the call: Wine
// enforces neither the first-instance flag, nor access lists, nor the impersonation level.
struct PipeServerRequest {
    const char *path;
    DWORD openMode;
    DWORD pipeMode;
    const SECURITY_ATTRIBUTES *security;
};
struct PipeClientRequest {
    const char *path;
    DWORD access;
    DWORD flags;
};
using PipeServerObserver = void (*)(const PipeServerRequest &request);
using PipeClientObserver = void (*)(const PipeClientRequest &request);
// Null observers end the observation.
void ObservePipeRequests(PipeServerObserver server, PipeClientObserver client);

// True when a client is connected (also when it has already closed its end again).
bool PipeCheckConnect(HANDLE pipe);
// Reads one message of at most `capacity` bytes without waiting.
EndpointRead PipeRead(HANDLE pipe, char *buffer, size_t capacity, size_t &length);

} // namespace orvane::platform
