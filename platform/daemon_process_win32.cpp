#include "platform/daemon_process.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

#include <vector>

namespace orvane::platform {

namespace {

// kNoChildHandle is -1, the same bit pattern as INVALID_HANDLE_VALUE, so an unset child handle
// converts to a value that Usable and CloseIfOpen turn away.
HANDLE Handle(ChildHandle value) {
    return reinterpret_cast<HANDLE>(value);
}

ChildHandle Value(HANDLE handle) {
    return reinterpret_cast<ChildHandle>(handle);
}

void CloseIfOpen(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
}

bool Usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

std::string Narrow(const wchar_t *text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(size - 1));
    return narrow;
}

// The child may inherit exactly these handles, whatever else in the host process is
// inheritable (another child's pipe being set up at the same moment included).
class InheritList {
public:
    // The first call only asks for the size and is expected to fail; the second sets up the list
    // inside storage_. If either setup or update fails, ready_ stays false and the caller must not
    // start a child with the list.
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return;
        }
        initialized_ = true;
        ready_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                           handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    ~InheritList() {
        if (initialized_) {
            DeleteProcThreadAttributeList(List());
        }
    }
    bool Ready() const { return ready_; }
    LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    // The attribute list keeps a pointer to this array rather than a copy, so the array must stay
    // in place until the list is deleted.
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    // Set apart from ready_ because a list that was set up but could not be filled still has to be
    // deleted.
    bool initialized_ = false;
    bool ready_ = false;
};

// Makes a standard handle of the host inheritable; false when it cannot be handed on.
bool ShareStdHandle(HANDLE handle) {
    return Usable(handle) && SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

bool SpawnNow(const std::string &executable, SpawnedChild &child, SpawnFailure &failure, unsigned long &error) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        failure = SpawnFailure::create_job;
        error = GetLastError();
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        failure = SpawnFailure::set_job_information;
        error = GetLastError();
        CloseHandle(job);
        return false;
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0) || !SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0)) {
        failure = SpawnFailure::create_pipe;
        error = GetLastError();
        CloseIfOpen(readEnd);
        CloseIfOpen(writeEnd);
        CloseHandle(job);
        return false;
    }

    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    std::vector<HANDLE> inherited{readEnd};
    if (ShareStdHandle(output)) {
        inherited.push_back(output);
    }
    if (errors != output && ShareStdHandle(errors)) {
        inherited.push_back(errors);
    }
    InheritList inheritList(inherited);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = readEnd;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = inheritList.List();

    std::wstring path = StartablePath(executable);
    PROCESS_INFORMATION started{};
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
    BOOL created = FALSE;
    DWORD createError = ERROR_INVALID_PARAMETER;
    if (inheritList.Ready()) {
        created = CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, TRUE, flags | CREATE_BREAKAWAY_FROM_JOB,
                                 nullptr, nullptr, &startup.StartupInfo, &started);
        createError = created ? ERROR_SUCCESS : GetLastError();
        if (!created && createError == ERROR_ACCESS_DENIED) {
            // Inside a job that does not allow breakaway: the child joins ours as well.
            created = CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                     &startup.StartupInfo, &started);
            createError = created ? ERROR_SUCCESS : GetLastError();
        }
    }
    if (!created) {
        failure = SpawnFailure::create_process;
        error = createError;
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        CloseHandle(job);
        return false;
    }

    CloseHandle(readEnd);
    if (!AssignProcessToJobObject(job, started.hProcess)) {
        failure = SpawnFailure::assign_to_job;
        error = GetLastError();
        TerminateProcess(started.hProcess, 1);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        CloseHandle(writeEnd);
        CloseHandle(job);
        return false;
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);

    child.job = Value(job);
    child.process = Value(started.hProcess);
    child.stdinWrite = Value(writeEnd);
    child.pid = started.dwProcessId;
    failure = SpawnFailure::none;
    error = 0;
    return true;
}

} // namespace

// Windows needs no thread of its own: the job object ties the child to the process.
struct DaemonLauncher::Impl {};

DaemonLauncher::DaemonLauncher() : impl_(nullptr) {}

// Children are not ended here: each lives until its job handle is closed, which the system also
// does when the host process ends.
DaemonLauncher::~DaemonLauncher() = default;

bool DaemonLauncher::Spawn(const std::string &executable, SpawnedChild &child, SpawnFailure &failure,
                           unsigned long &error) {
    return SpawnNow(executable, child, failure, error);
}

bool DriverModulePath(std::string &path, ModulePathFailure &failure, unsigned long &error) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&DriverModulePath), &module)) {
        failure = ModulePathFailure::module_handle;
        error = GetLastError();
        return false;
    }
    // However long the folder: a name cut at MAX_PATH would start another program, or none.
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
        length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            failure = ModulePathFailure::file_name;
            error = GetLastError();
            return false;
        }
        if (length < buffer.size()) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(length);
    path = Narrow(buffer.c_str());
    failure = ModulePathFailure::none;
    error = 0;
    return true;
}

const char *DaemonExecutableName() {
    return "orvane_halolight_ctl.exe";
}

void TerminateChild(ChildHandle process) {
    if (Usable(Handle(process))) {
        TerminateProcess(Handle(process), 1);
    }
}

ChildWait WaitForChild(ChildHandle process, int timeoutMs) {
    if (!Usable(Handle(process))) {
        return ChildWait::failed;
    }
    // A timeout of 0 only checks the state and returns at once.
    DWORD result = WaitForSingleObject(Handle(process), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (result == WAIT_OBJECT_0) {
        return ChildWait::exited;
    }
    return result == WAIT_TIMEOUT ? ChildWait::timed_out : ChildWait::failed;
}

bool ChildExitCode(ChildHandle process, unsigned long &code) {
    DWORD value = 0;
    if (!Usable(Handle(process)) || !GetExitCodeProcess(Handle(process), &value)) {
        return false;
    }
    code = value;
    return true;
}

void CloseChildJob(ChildHandle job) {
    CloseIfOpen(Handle(job));
}

void CloseChildPipe(ChildHandle pipe) {
    CloseIfOpen(Handle(pipe));
}

void CloseChildProcess(ChildHandle process, int) {
    CloseIfOpen(Handle(process));
}

bool SpawnFailureMayPass(SpawnFailure failure, unsigned long error) {
    if (failure == SpawnFailure::none) {
        return false;
    }
    switch (error) {
    case ERROR_INTERNAL_ERROR: // seen under load, before the program ran at all
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_SHARING_VIOLATION: // the program is being written or scanned
    case ERROR_LOCK_VIOLATION:
        return true;
    default:
        return false;
    }
}

} // namespace orvane::platform
