// The system's own folders on Windows, and libraries of Windows loaded from them
// only: never from the program's folder or the current directory, where whatever
// else a browser saved may lie beside a program started from its download folder.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// The folder that a GetSystemDirectoryW-style query names, without a closing
// backslash; empty when the query fails.
inline std::wstring queriedFolder(UINT(WINAPI* query)(LPWSTR, UINT)) {
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = query(folder.data(), static_cast<UINT>(folder.size()));
    if (length >= folder.size()) {  // too small: the answer is the size it needs
        folder.resize(length);
        length = query(folder.data(), static_cast<UINT>(folder.size()));
    }
    if (length == 0 || length >= folder.size()) return {};
    folder.resize(length);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

// The system's Windows folder: the shared one, even where a terminal server gives
// each user a Windows folder of their own.
inline std::wstring windowsFolder() { return queriedFolder(GetSystemWindowsDirectoryW); }

inline std::wstring systemFolder() { return queriedFolder(GetSystemDirectoryW); }

// A library of Windows by its file name, from the system folder only.
inline HMODULE loadSystemLibrary(const wchar_t* fileName) {
    HMODULE library = LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return library;
    // Windows 7 without update KB2533623 knows no search flags: the full path then,
    // and the libraries it needs searched from its folder.
    const std::wstring folder = systemFolder();
    if (folder.empty()) return nullptr;
    const std::wstring path = folder + L"\\" + fileName;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace platform::win32
