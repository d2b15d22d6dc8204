// What a volume keeps back from this user on Windows: what a quota allows less than the
// volume's free space.
#include "platform/volume_accounting.h"

#include "platform/files.h"

#include <windows.h>

namespace platform {

std::vector<UnreachedSpace> unreachedSpace(const std::wstring& directory) {
    std::vector<UnreachedSpace> items;
    ULARGE_INTEGER callerFree{}, total{}, volumeFree{};
    if (!GetDiskFreeSpaceExW(directory.c_str(), &callerFree, &total, &volumeFree)) return items;
    if (volumeFree.QuadPart <= callerFree.QuadPart) return items;
    const auto bytes = static_cast<std::int64_t>(volumeFree.QuadPart - callerFree.QuadPart);
    const auto space = volumeSpace(directory);
    if (bytes >= (space ? space->blockBytes : 1)) {
        items.push_back({bytes, "over this user's quota", false});
    }
    return items;
}

}  // namespace platform
