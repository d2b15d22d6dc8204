// What the Windows file services share: their handles, owned and released, and the
// size of one read or write request.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

namespace platform::win32 {

// A handle kept in the file classes' integer field.
inline HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

struct HandleRelease {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// A file, volume or process handle, closed when it goes.
using UniqueHandle = std::unique_ptr<void, HandleRelease>;

struct FindRelease {
    void operator()(HANDLE find) const { FindClose(find); }
};
// A FindFirstFileW search, ended when it goes.
using UniqueFind = std::unique_ptr<void, FindRelease>;

// The most one ReadFile or WriteFile call is given: 1 GiB, a multiple of every sector
// size, since a request's size is a DWORD.
constexpr DWORD largestRequest = 0x40000000;

}  // namespace platform::win32
