// The programs that a process started, seen from outside as a user's tools see them:
// each one's image file, the command line it received and its current directory,
// read from its process parameters. For the file manager, which stays open in a
// window of its own until it is ended here.
#pragma once

#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

struct StartedProgram {
    DWORD processId = 0;
    std::wstring imagePath;
    std::wstring commandLine;
    std::wstring currentDirectory;
};

namespace started_programs_detail {

// The start of a 64-bit process's RTL_USER_PROCESS_PARAMETERS, whose current
// directory winternl.h leaves unnamed.
struct ProcessParametersStart {
    BYTE before[0x38];
    UNICODE_STRING currentDirectory;
    HANDLE currentDirectoryHandle;
    UNICODE_STRING dllPath;
    UNICODE_STRING imagePathName;
    UNICODE_STRING commandLine;
};
static_assert(offsetof(ProcessParametersStart, imagePathName) ==
              offsetof(RTL_USER_PROCESS_PARAMETERS, ImagePathName));
static_assert(offsetof(ProcessParametersStart, commandLine) ==
              offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine));

class ProcessHandle {
public:
    explicit ProcessHandle(DWORD processId, DWORD access)
        : handle_(OpenProcess(access, FALSE, processId)) {}
    ~ProcessHandle() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

inline bool readText(HANDLE process, const UNICODE_STRING& remote, std::wstring& text) {
    text.assign(remote.Length / sizeof(wchar_t), L'\0');
    SIZE_T read = 0;
    return remote.Length == 0 ||
           (ReadProcessMemory(process, remote.Buffer, text.data(), remote.Length, &read) &&
            read == remote.Length);
}

// False while the new process has not set up its parameters yet.
inline bool readProgram(DWORD processId, StartedProgram& program) {
    const ProcessHandle process(processId, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
    if (process.get() == nullptr) return false;
    program.processId = processId;

    wchar_t image[MAX_PATH * 4] = {};
    DWORD imageLength = MAX_PATH * 4;
    if (!QueryFullProcessImageNameW(process.get(), 0, image, &imageLength)) return false;
    program.imagePath.assign(image, imageLength);

    PROCESS_BASIC_INFORMATION basic{};
    if (NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic, sizeof basic,
                                  nullptr) != 0 ||
        basic.PebBaseAddress == nullptr) {
        return false;
    }
    PEB peb{};
    ProcessParametersStart parameters{};
    return ReadProcessMemory(process.get(), basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
           peb.ProcessParameters != nullptr &&
           ReadProcessMemory(process.get(), peb.ProcessParameters, &parameters,
                             sizeof parameters, nullptr) &&
           parameters.commandLine.Length > 0 &&
           readText(process.get(), parameters.commandLine, program.commandLine) &&
           readText(process.get(), parameters.currentDirectory, program.currentDirectory);
}

inline std::vector<DWORD> childProcessIds(DWORD parentId) {
    std::vector<DWORD> children;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parentId && entry.th32ProcessID != parentId) {
            children.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return children;
}

}  // namespace started_programs_detail

// The programs that the process parentId started and that still run, once at least
// `count` of them can be read (or the time is up: then those there are).
inline std::vector<StartedProgram> waitForStartedPrograms(
    DWORD parentId, std::size_t count,
    std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    using namespace started_programs_detail;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::vector<StartedProgram> programs;
        bool allRead = true;
        for (DWORD child : childProcessIds(parentId)) {
            StartedProgram program;
            if (readProgram(child, program)) {
                programs.push_back(program);
            } else {
                allRead = false;
            }
        }
        if ((programs.size() >= count && allRead) || std::chrono::steady_clock::now() >= deadline) {
            return programs;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// Ends every program that the process parentId started and that still runs.
inline void endStartedPrograms(DWORD parentId) {
    using namespace started_programs_detail;
    for (DWORD child : childProcessIds(parentId)) {
        const ProcessHandle process(child, PROCESS_TERMINATE | SYNCHRONIZE);
        if (process.get() == nullptr) continue;
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 10000);
    }
}

// Whether the path names a file in the Windows folder or the system folder.
inline bool isInSystemFolders(const std::wstring& path) {
    const std::size_t lastSeparator = path.find_last_of(L'\\');
    if (lastSeparator == std::wstring::npos) return false;
    const std::wstring folder = path.substr(0, lastSeparator);
    wchar_t windowsFolder[MAX_PATH] = {};
    wchar_t systemFolder[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windowsFolder, MAX_PATH);
    GetSystemDirectoryW(systemFolder, MAX_PATH);
    return CompareStringOrdinal(folder.c_str(), -1, windowsFolder, -1, TRUE) == CSTR_EQUAL ||
           CompareStringOrdinal(folder.c_str(), -1, systemFolder, -1, TRUE) == CSTR_EQUAL;
}
