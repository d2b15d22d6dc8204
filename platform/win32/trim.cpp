// Trimming the free space on Windows: the system's own retrim, the defragmenter's /L
// run on the volume, started by its full path in the system folder and never searched
// for. Its output (the reason when it refuses) is read from a pipe, so that nothing of
// it reaches this program's standard output.
#include "platform/trim.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/system_folders.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace platform {

namespace {

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return handle_; }
    HANDLE* receive() {
        reset();
        return &handle_;
    }
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// The volume as the defragmenter names it: "C:" for a drive, the folder for a volume
// mounted in one; empty when it cannot be found.
std::wstring volumeOf(const std::wstring& directory, DWORD& error) {
    std::vector<wchar_t> volume(MAX_PATH + 1);
    if (!GetVolumePathNameW(directory.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
        error = GetLastError();
        return {};
    }
    std::wstring name(volume.data());
    // A closing backslash would escape the closing quotation mark of the argument.
    while (!name.empty() && name.back() == L'\\') name.pop_back();
    return name;
}

// The last line of the defragmenter's output that says something, in the console's
// code page, as UTF-8.
std::string lastLineOf(const std::string& output) {
    const int length = MultiByteToWideChar(CP_OEMCP, 0, output.data(),
                                           static_cast<int>(output.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_OEMCP, 0, output.data(), static_cast<int>(output.size()),
                            text.data(), length);
    }
    std::wstring last;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find_first_of(L"\r\n", begin);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(begin, end - begin);
        while (!line.empty() && (line.back() == L' ' || line.back() == L'\t')) line.pop_back();
        if (line.find_first_not_of(L" \t") != std::wstring::npos) last = line;
        begin = end + 1;
    }
    const std::size_t first = last.find_first_not_of(L" \t");
    return first == std::wstring::npos ? std::string() : wideToUtf8(last.substr(first));
}

}  // namespace

SystemAnswer trimFreeSpace(const std::wstring& directory) {
    DWORD error = 0;
    const std::wstring volume = volumeOf(directory, error);
    if (volume.empty()) return SystemAnswer::no("cannot find the volume: " + systemErrorText({static_cast<int>(error)}));
    const std::wstring folder = win32::systemFolder();
    if (folder.empty()) {
        return SystemAnswer::no("cannot find the system folder: " + systemErrorText({static_cast<int>(GetLastError())}));
    }
    const std::wstring program = folder + L"\\defrag.exe";

    // The pipe's writing end is the only handle the defragmenter inherits.
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    inheritable.bInheritHandle = TRUE;
    OwnedHandle reading, writing;
    if (!CreatePipe(reading.receive(), writing.receive(), &inheritable, 0) ||
        !SetHandleInformation(reading.get(), HANDLE_FLAG_INHERIT, 0)) {
        return SystemAnswer::no("cannot make a pipe: " + systemErrorText({static_cast<int>(GetLastError())}));
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = writing.get();
    startup.StartupInfo.hStdError = writing.get();
    SIZE_T listBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    std::vector<unsigned char> list(listBytes);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    HANDLE inherited[] = {writing.get()};
    const bool listed =
        InitializeProcThreadAttributeList(attributes, 1, 0, &listBytes) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof(inherited), nullptr, nullptr);
    if (listed) startup.lpAttributeList = attributes;

    std::wstring commandLine = L"\"" + program + L"\" \"" + volume + L"\" /L";
    commandLine.push_back(L'\0');
    PROCESS_INFORMATION started{};
    const BOOL created = CreateProcessW(
        program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
        &startup.StartupInfo, &started);
    const DWORD createError = GetLastError();
    if (listed) DeleteProcThreadAttributeList(attributes);
    if (!created) {
        return SystemAnswer::no("cannot start " + wideToUtf8(program) + ": " +
                                systemErrorText({static_cast<int>(createError)}));
    }
    const OwnedHandle process(started.hProcess);
    const OwnedHandle thread(started.hThread);
    writing.reset();  // the pipe ends when the defragmenter's end closes

    std::string output;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(reading.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        output.append(chunk, got);
    }
    WaitForSingleObject(process.get(), INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.get(), &exitCode);
    if (exitCode == 0) return SystemAnswer::yes();
    const std::string said = lastLineOf(output);
    return SystemAnswer::no("defrag " + wideToUtf8(volume) + " /L ended with exit code " +
                            std::to_string(exitCode) + (said.empty() ? "" : ": " + said));
}

}  // namespace platform
