#include "engine/inode_placement.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "platform/files.h"

namespace {

std::optional<std::int64_t> flexGroupOfNumber(const platform::OnceUsedInodes& inodes, std::uint64_t number) {
    if (number == 0 || inodes.inodesPerFlexGroup <= 0) return std::nullopt;
    const auto group = static_cast<std::int64_t>((number - 1) / static_cast<std::uint64_t>(inodes.inodesPerFlexGroup));
    if (group >= static_cast<std::int64_t>(inodes.filesPerFlexGroup.size())) return std::nullopt;
    return group;
}

bool wantsFiles(const platform::OnceUsedInodes& inodes, std::int64_t group) {
    return inodes.filesPerFlexGroup[static_cast<std::size_t>(group)] > 0;
}

// The groups that want files and have no directory yet.
std::int64_t groupsLeft(const platform::OnceUsedInodes& inodes,
                        const std::map<std::int64_t, PlacedDirectory>& placed) {
    std::int64_t left = 0;
    for (std::size_t group = 0; group < inodes.filesPerFlexGroup.size(); ++group) {
        if (inodes.filesPerFlexGroup[group] > 0 && !placed.count(static_cast<std::int64_t>(group))) ++left;
    }
    return left;
}

// Directories of the volume, breadth first, none twice and never through a link, until
// every group has one or the time is up.
void findExisting(const platform::OnceUsedInodes& inodes, const std::wstring& root,
                  const std::wstring& skip, std::chrono::steady_clock::time_point deadline,
                  std::map<std::int64_t, PlacedDirectory>& placed) {
    if (const std::optional<std::int64_t> group = flexGroupOf(inodes, root);
        group && wantsFiles(inodes, *group) && !placed.count(*group)) {
        placed.emplace(*group, PlacedDirectory{root, false});
    }
    std::deque<std::wstring> waiting{root};
    while (!waiting.empty() && groupsLeft(inodes, placed) > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        const std::wstring directory = platform::withClosingSeparator(waiting.front());
        waiting.pop_front();
        for (const platform::ListedEntry& entry : platform::listDirectory(directory).entries) {
            if (!entry.isDirectory) continue;
            const std::wstring path = directory + entry.name;
            // Not the run's own, and never into another volume mounted here (its root's
            // number is not the one its parent lists).
            if (path == skip || platform::entryNumber(path) != entry.number) continue;
            const std::optional<std::int64_t> group = flexGroupOfNumber(inodes, entry.number);
            if (group && wantsFiles(inodes, *group) && !placed.count(*group)) {
                placed.emplace(*group, PlacedDirectory{path, false});
            }
            waiting.push_back(path);
        }
    }
}

}  // namespace

std::optional<std::int64_t> flexGroupOf(const platform::OnceUsedInodes& inodes, const std::wstring& path) {
    const std::optional<std::uint64_t> number = platform::entryNumber(path);
    return number ? flexGroupOfNumber(inodes, *number) : std::nullopt;
}

std::map<std::int64_t, PlacedDirectory> placeDirectories(
    const platform::OnceUsedInodes& inodes, const std::wstring& root, const std::wstring& skip,
    std::chrono::steady_clock::time_point deadline,
    const std::function<std::optional<std::wstring>()>& makeOwn,
    const std::function<void(const std::wstring&)>& removeOwn) {
    std::map<std::int64_t, PlacedDirectory> placed;
    // The run's own first, where files may have names once the handles run out. The
    // file system places a new directory where it likes (ext4: in the flex group with
    // the fewest directories of those with free inodes and free blocks enough): a few
    // tries per flex group of the volume. Those that land elsewhere are taken back only
    // at the end, or the next would land where they did.
    std::vector<std::wstring> elsewhere;
    const auto flexGroups = static_cast<std::int64_t>(inodes.filesPerFlexGroup.size());
    for (std::int64_t attempts = std::min<std::int64_t>(4096, 4 * flexGroups);
         attempts > 0 && groupsLeft(inodes, placed) > 0 && std::chrono::steady_clock::now() < deadline;
         --attempts) {
        const std::optional<std::wstring> made = makeOwn();
        if (!made) break;
        const std::optional<std::int64_t> group = flexGroupOf(inodes, *made);
        if (group && wantsFiles(inodes, *group) && !placed.count(*group)) {
            placed.emplace(*group, PlacedDirectory{*made, true});
        } else {
            elsewhere.push_back(*made);
        }
    }
    for (const std::wstring& path : elsewhere) removeOwn(path);
    findExisting(inodes, root, skip, deadline, placed);
    return placed;
}
