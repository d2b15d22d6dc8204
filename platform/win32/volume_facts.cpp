// What the dry run tells of a volume on Windows, read without writing: the volume's root
// and file system, this user's quota, and what an administrator's rights allow.
#include "platform/volume_facts.h"

#include <windows.h>

#include <vector>

#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/win32/file_handles.h"

namespace platform {

namespace {

// The root of the volume that holds the directory ("C:\", or the folder a volume is
// mounted in); empty where it cannot be found.
std::wstring volumeRootOf(const std::wstring& directory) {
    std::vector<wchar_t> root(MAX_PATH + 1);
    if (!GetVolumePathNameW(directory.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return {};
    }
    return root.data();
}

}  // namespace

VolumeFacts volumeFacts(const std::wstring& directory) {
    VolumeFacts facts;
    const std::wstring root = volumeRootOf(directory);
    if (root.empty()) return facts;
    std::wstring device = root;
    while (device.size() > 1 && device.back() == L'\\') device.pop_back();
    facts.device = wideToUtf8(device);
    wchar_t fileSystem[MAX_PATH + 1] = {};
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                              MAX_PATH + 1)) {
        facts.fileSystem = wideToUtf8(fileSystem);
    }
    return facts;
}

// Windows keeps nothing from an administrator that it gives nobody else: what stays
// is this user's quota, as the held-back phase reads it, at any moment.
KeptSpaceForecast forecastKeptSpace(const std::wstring& directory) {
    KeptSpaceForecast forecast;
    forecast.unreached = unreachedSpace(directory);
    return forecast;
}

// Files deleted at their close: every local file system of Windows has them.
std::optional<bool> unnamedFilesLikely(const std::wstring&) { return true; }

SystemAnswer trimLikely(const std::wstring&) {
    return runsAsAdministrator() ? SystemAnswer::yes()
                                 : SystemAnswer::no("trimming needs an administrator");
}

SystemAnswer deviceReadable(const std::wstring&) {
    return runsAsAdministrator() ? SystemAnswer::yes()
                                 : SystemAnswer::no("reading the volume needs an administrator");
}

// Windows counts a disk's reads and writes only where its performance counters were
// switched on, and tells them to an administrator's handle: no speed is told.
std::optional<DeviceSpeed> deviceSpeed(const std::wstring&) { return std::nullopt; }

bool runsAsAdministrator() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
    const win32::UniqueHandle token(opened);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

const char* administratorName() { return "an administrator"; }

}  // namespace platform
