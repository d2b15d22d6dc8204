// A volume's map of its blocks (Windows): not offered. The audit says why and a run goes
// on without it.
#include "platform/device_reader.h"
#include "platform/free_space_map.h"

#include <windows.h>

namespace platform {

// Both overloads give no extents and write ERROR_NOT_SUPPORTED only when the caller passes an
// error to fill, so a caller must test the optional rather than the error.
std::optional<std::vector<FileExtent>> fileExtents(const std::wstring&, SystemError* error) {
    if (error) *error = {static_cast<int>(ERROR_NOT_SUPPORTED)};
    return std::nullopt;
}

std::optional<std::vector<FileExtent>> fileExtents(const KeptFile&, SystemError* error) {
    if (error) *error = {static_cast<int>(ERROR_NOT_SUPPORTED)};
    return std::nullopt;
}

VolumeMap::~VolumeMap() = default;

// The refusal carries its reason as text, so a run can show why the audit is skipped and go on
// without it.
SystemAnswer VolumeMap::open(const std::wstring&) {
    return SystemAnswer::no("the audit is not offered on Windows, whose file systems give no map of "
                            "their free blocks to compare the device with");
}

// Both freeRanges overloads give no ranges and leave ERROR_NOT_SUPPORTED in error_ for the caller
// to read afterwards.
std::optional<std::vector<DeviceRange>> VolumeMap::freeRanges() const {
    error_ = ERROR_NOT_SUPPORTED;
    return std::nullopt;
}

std::optional<std::vector<DeviceRange>> VolumeMap::freeRanges(DeviceRange) const {
    error_ = ERROR_NOT_SUPPORTED;
    return std::nullopt;
}

// An empty list, not a failure: no journal ranges are reported.
std::vector<DeviceRange> VolumeMap::journal() const { return {}; }

Result DeviceReader::open(const std::wstring&) { return Result::failure({static_cast<int>(ERROR_NOT_SUPPORTED)}); }

void DeviceReader::close() { handle_ = -1; }

// Zero bytes with ERROR_NOT_SUPPORTED, whatever offset and size are asked.
DeviceReader::Read DeviceReader::readAt(std::int64_t, void*, std::size_t) const {
    return {0, {static_cast<int>(ERROR_NOT_SUPPORTED)}};
}

}  // namespace platform
