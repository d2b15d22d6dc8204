// Shell services on Windows: the desktop folder, CreateProcessW, ShellExecuteExW.
#include "platform/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/shell_quotes.h"
#include "platform/win32/system_folders.h"

using platform::shell_quotes::withoutEnclosingQuotes;

namespace {

struct ItemListRelease {
    void operator()(ITEMIDLIST* itemList) const { CoTaskMemFree(itemList); }
};
using ItemList = std::unique_ptr<ITEMIDLIST, ItemListRelease>;

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

private:
    HANDLE handle_;
};

// COM for the shell's default action on this thread, when it is not there yet;
// a thread that already has it in another mode keeps it as it is.
class ComForShell {
public:
    ComForShell()
        : initialised_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComForShell() {
        if (initialised_) CoUninitialize();
    }
    ComForShell(const ComForShell&) = delete;
    ComForShell& operator=(const ComForShell&) = delete;

private:
    bool initialised_;
};

const wchar_t* textOrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

// A name without any folder or drive ("explorer.exe"): left to a search, Windows
// would look for it in the program's folder and the current directory first.
bool isBareName(const std::wstring& name) {
    return !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos;
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The full path of a program named without a folder, from the Windows folder (the
// file manager's) or the system folder; empty when it is in neither. As in
// CreateProcessW's own search, a name without an extension means an .exe file.
std::wstring systemProgramPath(std::wstring name) {
    if (name.find(L'.') == std::wstring::npos) name += L".exe";
    for (const std::wstring& folder :
         {platform::win32::windowsFolder(), platform::win32::systemFolder()}) {
        if (folder.empty()) continue;
        std::wstring path = folder + L"\\" + name;
        if (isFile(path)) return path;
    }
    return {};
}

}  // namespace

namespace platform {

std::wstring desktopFolderPath() {
    ITEMIDLIST* rawItemList = nullptr;
    if (FAILED(SHGetFolderLocation(nullptr, CSIDL_DESKTOP, nullptr, 0, &rawItemList))) return {};
    const ItemList itemList(rawItemList);
    wchar_t path[MAX_PATH] = {};
    if (!SHGetPathFromIDListW(itemList.get(), path) || path[0] == L'\0') return {};
    return withClosingSeparator(path);
}

std::wstring fileManagerProgram() { return L"explorer.exe"; }

bool startProcess(const ProcessRequest& request) {
    // A program named without a folder is given to CreateProcessW by its full path,
    // which is then never searched for; the command line still names it as given.
    const std::wstring target = withoutEnclosingQuotes(request.target);
    std::wstring applicationName;
    if (isBareName(target)) {
        applicationName = systemProgramPath(target);
        if (applicationName.empty()) return false;
    }

    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> commandLine(request.commandLine.begin(), request.commandLine.end());
    commandLine.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(textOrNull(applicationName), commandLine.data(), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS, nullptr, textOrNull(request.workingDirectory),
                        &startup, &process)) {
        return false;
    }
    // The program goes on running; this process keeps no hold on it.
    const OwnedHandle processHandle(process.hProcess);
    const OwnedHandle threadHandle(process.hThread);
    return true;
}

bool shellOpen(const std::wstring& target, const std::wstring& arguments,
               const std::wstring& workingDirectory) {
    // The shell, too, would look for a bare name in the program's folder and the
    // current directory; a program of the system's own has been tried already.
    if (isBareName(withoutEnclosingQuotes(target))) return false;
    const ComForShell com;
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof(execute);
    execute.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    execute.lpVerb = nullptr;
    execute.lpFile = target.c_str();
    execute.lpParameters = textOrNull(arguments);
    execute.lpDirectory = textOrNull(workingDirectory);
    execute.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&execute) != FALSE;
}

}  // namespace platform
