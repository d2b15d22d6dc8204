// The programs that a process starts, seen from outside as a user's tools see them:
// each one's image file, the command line it received and its current directory,
// read from its process parameters. For the file manager, which stays open in a
// window of its own until it is ended here.
#pragma once

#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// False while the new process has not set up its parameters yet (their texts may
// still be zeros then).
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
           readText(process.get(), parameters.currentDirectory, program.currentDirectory) &&
           program.commandLine.find(L'\0') == std::wstring::npos &&
           program.currentDirectory.find(L'\0') == std::wstring::npos;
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

// Closes the program's windows as a user would, and waits for it to end; ended at
// once only if it does not. A file manager that is killed stays listed among the
// shell's windows, and the next one started on the same folder just brings that
// listed window forward and quits.
inline void endProgram(DWORD processId) {
    const ProcessHandle process(processId, PROCESS_TERMINATE | SYNCHRONIZE);
    if (process.get() == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        EnumWindows(
            [](HWND window, LPARAM owner) -> BOOL {
                DWORD windowProcess = 0;
                GetWindowThreadProcessId(window, &windowProcess);
                if (windowProcess == static_cast<DWORD>(owner)) {
                    PostMessageW(window, WM_CLOSE, 0, 0);
                }
                return TRUE;
            },
            static_cast<LPARAM>(processId));
        if (WaitForSingleObject(process.get(), 100) == WAIT_OBJECT_0) return;
    }
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 10000);
}

}  // namespace started_programs_detail

// Watches the programs that a process starts from now on. Passed over: the children
// it already has, and the process that owns the desktop window, which Wine starts
// as a child of whichever program first needs a desktop and which must keep
// running. Ends those it has seen start when it goes.
class StartedPrograms {
public:
    explicit StartedPrograms(DWORD parentId)
        : parentId_(parentId), earlier_(started_programs_detail::childProcessIds(parentId)) {}
    ~StartedPrograms() { endAll(); }
    StartedPrograms(const StartedPrograms&) = delete;
    StartedPrograms& operator=(const StartedPrograms&) = delete;

    // Those started since that still run, once at least `count` of them can be read
    // (or the time is up: then those there are).
    std::vector<StartedProgram> waitFor(
        std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(30)) const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            std::vector<StartedProgram> programs;
            bool allRead = true;
            for (DWORD child : startedSince()) {
                StartedProgram program;
                if (started_programs_detail::readProgram(child, program)) {
                    programs.push_back(program);
                } else {
                    allRead = false;
                }
            }
            if ((programs.size() >= count && allRead) ||
                std::chrono::steady_clock::now() >= deadline) {
                return programs;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    // Those started since that still run, as they are now.
    std::vector<StartedProgram> now() const { return waitFor(0, std::chrono::milliseconds(0)); }

    // Ends every program started since that still runs.
    void endAll() const {
        for (DWORD child : startedSince()) started_programs_detail::endProgram(child);
    }

    // The one program started since, ended once read.
    StartedProgram takeOne() const {
        const std::vector<StartedProgram> programs = waitFor(1);
        endAll();
        EXPECT_EQ(programs.size(), 1u) << "not exactly one program started";
        return programs.empty() ? StartedProgram{} : programs.front();
    }

private:
    std::vector<DWORD> startedSince() const {
        DWORD desktopProcess = 0;
        GetWindowThreadProcessId(GetDesktopWindow(), &desktopProcess);
        std::vector<DWORD> children = started_programs_detail::childProcessIds(parentId_);
        std::erase_if(children, [&](DWORD child) {
            return child == desktopProcess ||
                   std::find(earlier_.begin(), earlier_.end(), child) != earlier_.end();
        });
        return children;
    }

    DWORD parentId_;
    std::vector<DWORD> earlier_;
};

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
