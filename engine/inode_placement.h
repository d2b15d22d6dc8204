// Where a sweep makes its files so that they take the free inodes that were ever in use
// (ext4): in a directory of each flex group that has such inodes, since a new file's
// inode comes from its directory's flex group: one of the run's own, made until one
// lands there, or else a directory of the volume that lies there already (its inode
// number tells where), for files without a name only, which leave it as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/volume_accounting.h"

struct PlacedDirectory {
    std::wstring path;
    bool own = false;  // made by the run (files in it may have names)
};

// Finds a directory for every flex group of `inodes` that wants files: makes directories
// with `makeOwn` (which answers the path of a new one, or nullopt; `removeOwn` takes one
// back) while groups are left and attempts last, then looks through the volume's
// directories from `root` (not into `skip`, the run's folder), no further than
// `deadline`. Answers the directories by flex group.
std::map<std::int64_t, PlacedDirectory> placeDirectories(
    const platform::OnceUsedInodes& inodes, const std::wstring& root, const std::wstring& skip,
    std::chrono::steady_clock::time_point deadline,
    const std::function<std::optional<std::wstring>()>& makeOwn,
    const std::function<void(const std::wstring&)>& removeOwn);

// The flex group of the directory at `path`, where the file system tells its number.
std::optional<std::int64_t> flexGroupOf(const platform::OnceUsedInodes& inodes, const std::wstring& path);
