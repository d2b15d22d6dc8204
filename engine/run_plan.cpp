/*
 * Plans FreeSpace runs from the free space, sizes a volume's working reserve, and builds each fill
 * file's path; the three functions share no state.
 */
#include "engine/run_plan.h"

#include <algorithm>

#include "engine/parse_number.h"
#include "engine/timestamp.h"
#include "platform/files.h"

VolumeFillPlan planVolumeFill(std::int64_t freeBytes, std::int64_t reserveBytes,
                              std::int64_t sizePerFileMiB) {
    if (sizePerFileMiB <= 0 || freeBytes <= reserveBytes) return {};
    std::int64_t bytes = freeBytes - reserveBytes;
    if (reserveBytes > 0) bytes -= bytes % fillBlockBytes;  // whole blocks above a reserve
    const std::int64_t fileBytes = sizePerFileMiB * fillBlockBytes;
    // Rounds up so that a shorter last file takes the rest: with no reserve, 2.5 MiB free in 1 MiB
    // files gives 3 files.
    return {(bytes + fileBytes - 1) / fileBytes, bytes};
}

std::int64_t workingReserveOf(std::int64_t volumeBytes) {
    constexpr std::int64_t ceiling = std::int64_t{1} << 30;
    return std::min(ceiling, volumeBytes / 100);
}

std::wstring fillFilePath(const std::wstring& directory, std::int64_t index) {
    return platform::withClosingSeparator(directory) + L"zero" + decimalText(index) + L"." +
           decimalText(localTimestamp());
}
