#include "platform/console_process.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace orvane::platform {

namespace {

// Takes the field by reference so that closing also nulls it. A repeated close then does nothing,
// where closing the same value twice could hit an unrelated handle that Windows gave the same
// number.
void CloseHandleField(void *&handle) {
    if (handle != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle));
        handle = nullptr;
    }
}

} // namespace

// Closing a process handle does not end the process, so a tool still running is terminated first.
// Terminate may already have nulled the process and thread fields, which CloseAll then skips.
ConsoleProcess::~ConsoleProcess() {
    if (process_ != nullptr && Poll() == State::running) {
        Terminate();
    }
    CloseAll();
}

void ConsoleProcess::CloseAll() {
    CloseHandleField(inputWrite_);
    CloseHandleField(outputRead_);
    CloseHandleField(thread_);
    CloseHandleField(process_);
}

ConsoleProcess::StartResult ConsoleProcess::Start(const std::string &path, unsigned long &error) {
    error = 0;
    // Created non-inheritable; only the tool's two ends are made inheritable below, and the
    // handle list hands exactly those two to the tool, whatever else the process holds.
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof(security);
    security.bInheritHandle = FALSE;
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    auto closeAll = [&] {
        for (HANDLE handle : {inputRead, inputWrite, outputRead, outputWrite}) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
    };
    if (!CreatePipe(&inputRead, &inputWrite, &security, 0) || !CreatePipe(&outputRead, &outputWrite, &security, 0) ||
        !SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(inputRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !SetHandleInformation(outputWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        error = GetLastError();
        closeAll();
        return StartResult::pipeFailed;
    }

    HANDLE inherited[2] = {inputRead, outputWrite};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    auto *list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, listSize));
    bool haveList = list != nullptr && InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited),
                                              nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = haveList ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inputRead;
    startup.StartupInfo.hStdOutput = outputWrite;
    startup.StartupInfo.hStdError = outputWrite;
    startup.lpAttributeList = haveList ? list : nullptr;
    DWORD flags = CREATE_NO_WINDOW | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);

    PROCESS_INFORMATION info{};
    std::wstring application = StartablePath(path);
    BOOL started = CreateProcessW(application.c_str(), nullptr, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                  &startup.StartupInfo, &info);
    DWORD startError = started ? 0 : GetLastError();
    if (list != nullptr) {
        if (haveList) {
            DeleteProcThreadAttributeList(list);
        }
        HeapFree(GetProcessHeap(), 0, list);
    }
    if (!started) {
        error = startError;
        closeAll();
        return StartResult::spawnFailed;
    }
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    inputWrite_ = inputWrite;
    outputRead_ = outputRead;
    process_ = info.hProcess;
    thread_ = info.hThread;
    return StartResult::ok;
}

bool ConsoleProcess::Write(const char *data, size_t size) {
    if (inputWrite_ == nullptr) {
        return false;
    }
    DWORD written = 0;
    // The pipe is in blocking mode: the call waits while the pipe is full and the tool is not
    // reading.
    BOOL ok = WriteFile(static_cast<HANDLE>(inputWrite_), data, static_cast<DWORD>(size), &written, nullptr);
    return ok && written == size;
}

// Tells only whether output arrived; the bytes are dropped. False covers a time-out, an ended pipe
// and a missing one alike. One call takes the smallest of size, 4096 and what is waiting: with
// size 6000 and 100 bytes waiting it reads 100.
bool ConsoleProcess::ReadOnce(size_t size, int timeoutMs) {
    if (outputRead_ == nullptr) {
        return false;
    }
    // An anonymous pipe has no read time-out: wait for data to be there, then read what is.
    HANDLE pipe = static_cast<HANDLE>(outputRead_);
    // The deadline is tested after the peek, so a time-out of 0 still finds data that is already
    // there.
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    DWORD available = 0;
    for (;;) {
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return false;
        }
        if (available > 0) {
            break;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(1);
    }
    char buffer[4096];
    DWORD want = static_cast<DWORD>(size < sizeof(buffer) ? size : sizeof(buffer));
    if (want > available) {
        want = available;
    }
    DWORD got = 0;
    return ReadFile(pipe, buffer, want, &got, nullptr) && got > 0;
}

void ConsoleProcess::DrainOutput() {
    if (outputRead_ == nullptr) {
        return;
    }
    HANDLE pipe = static_cast<HANDLE>(outputRead_);
    char buffer[4096];
    // Bounded so that a tool that writes without pause cannot hold the caller: at most 64 * 4096 =
    // 262144 bytes go per call, and the rest stays in the pipe for the next one.
    for (int rounds = 0; rounds < 64; ++rounds) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            // The tool closed its end: nothing more will come.
            CloseHandleField(outputRead_);
            return;
        }
        if (available == 0) {
            return;
        }
        DWORD got = 0;
        DWORD want = available < sizeof(buffer) ? available : static_cast<DWORD>(sizeof(buffer));
        if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) {
            return;
        }
    }
}

// A tool that reads its input to the end sees end of file once this handle is closed. Later calls
// of Write return false.
void ConsoleProcess::CloseInput() {
    CloseHandleField(inputWrite_);
}

// Never waits. Without a process handle, before Start or after Terminate gave up on the tool, the
// answer is exited.
ConsoleProcess::State ConsoleProcess::Poll() {
    if (process_ == nullptr) {
        return State::exited;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(static_cast<HANDLE>(process_), &code)) {
        return State::unknown;
    }
    return code == STILL_ACTIVE ? State::running : State::exited;
}

bool ConsoleProcess::Terminate(const MillisecondClock &clock) {
    if (process_ == nullptr) {
        return true;
    }
    TerminateProcess(static_cast<HANDLE>(process_), 1);
    auto now = [&clock] { return clock ? clock() : static_cast<long long>(GetTickCount64()); };
    // Let it go before its files are deleted.
    const long long deadline = now() + kTerminateWaitMs;
    bool gone = false;
    for (;;) {
        gone = WaitForSingleObject(static_cast<HANDLE>(process_), 2) == WAIT_OBJECT_0;
        if (gone || now() >= deadline) {
            break;
        }
    }
    if (!gone) {
        // Left behind: the destructor must not wait for it again.
        CloseHandleField(thread_);
        CloseHandleField(process_);
    }
    return gone;
}

void ConsoleProcess::SleepOneMs() {
    Sleep(1);
}

} // namespace orvane::platform
