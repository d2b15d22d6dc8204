// Which volume a path lies on (Windows): its mount point, its volume name (whose GUID is
// its identity) and its file system.
#include "platform/volume_identity.h"

#include <windows.h>

#include <cwctype>
#include <vector>

#include "platform/text.h"

namespace platform {

VolumeIdentity volumeIdentity(const std::wstring& path) {
    VolumeIdentity identity;
    std::vector<wchar_t> root(MAX_PATH + 1);
    if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return identity;
    wchar_t system[MAX_PATH + 1] = {};
    if (GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1)) {
        identity.fileSystem = wideToUtf8(system);
    }
    wchar_t volume[MAX_PATH + 1] = {};
    if (GetVolumeNameForVolumeMountPointW(root.data(), volume, MAX_PATH + 1)) {
        identity.device = volume;
        // \\?\Volume{GUID}\: the GUID names the volume wherever it is mounted.
        const std::wstring name = volume;
        const std::size_t open = name.find(L'{');
        const std::size_t close = name.find(L'}');
        if (open != std::wstring::npos && close != std::wstring::npos && close > open) {
            std::wstring guid = name.substr(open + 1, close - open - 1);
            for (wchar_t& character : guid) character = static_cast<wchar_t>(std::towlower(character));
            identity.uuid = wideToUtf8(guid);
        }
    }
    return identity;
}

}  // namespace platform
