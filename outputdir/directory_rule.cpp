// The directory rule that both front ends use: what a path is, and the check and
// one-level creation of an output directory before a run.
#include "outputdir/directory_rule.h"

#include <cstddef>

#include "platform/files.h"

namespace {

// Without drive letters the checks take a longer path whole: cut short, it would
// name (and create) another folder than the files go to.
std::size_t pathLimit() {
    return platform::hasDrivePaths() ? classicPathLimit : std::wstring::npos;
}

bool isSlashOrBackslash(wchar_t character) { return character == L'\\' || character == L'/'; }

// The path without its trailing slashes and backslashes. Where there are no
// drive paths, a path made only of slashes is the root "/" and stays that, or
// the root could never be named.
std::wstring withoutTrailingSeparators(std::wstring path) {
    const bool hadAny = !path.empty();
    while (!path.empty() && isSlashOrBackslash(path.back())) path.pop_back();
    if (path.empty() && hadAny && !platform::hasDrivePaths()) path = L"/";
    return path;
}

bool driveExists(const std::wstring& root) {
    const int type = platform::driveType(root);
    return type != 0 && type != 1;
}

bool beginsWithTwo(const std::wstring& path, wchar_t character) {
    return path.size() >= 2 && path[0] == character && path[1] == character;
}

}  // namespace

std::int64_t queryPathSize(const std::wstring& fullPath) {
    if (fullPath.empty()) return pathMissing;
    const std::wstring path = fullPath.substr(0, pathLimit());
    const bool drivePaths = platform::hasDrivePaths();

    if (drivePaths && (path.size() == 2 || path.size() == 3) && path[1] == L':') {
        return driveExists(path.size() == 2 ? path + L'\\' : path) ? pathIsDirectory : pathMissing;
    }

    if (const auto entry = platform::findEntry(withoutTrailingSeparators(path))) {
        return entry->isDirectory ? pathIsDirectory : entry->size;
    }

    // A share root or a path from the parent folder may have no entry of its own
    // to find, and still be a directory.
    if (drivePaths &&
        (beginsWithTwo(path, L'\\') || beginsWithTwo(path, L'/') || beginsWithTwo(path, L'.'))) {
        if (const auto isDirectory = platform::attributesSayDirectory(path)) {
            return *isDirectory ? pathIsDirectory : pathMissing;
        }
        return driveExists(path) ? pathIsDirectory : pathMissing;
    }
    return pathMissing;
}

bool namesDirectory(const std::wstring& path) { return queryPathSize(path) == pathIsDirectory; }

bool makeDirectoryLevel(const std::wstring& path) {
    return static_cast<bool>(
        platform::makeDirectory(withoutTrailingSeparators(path.substr(0, pathLimit()))));
}

bool ensureOutputDirectory(const std::wstring& directory) {
    if (queryPathSize(directory) == pathMissing) makeDirectoryLevel(directory);
    return namesDirectory(directory);
}
