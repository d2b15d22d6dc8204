/*
 * On Linux, finds the mount that holds a path by reading /proc/self/mountinfo line by line. A line
 * whose major:minor field equals the device number is returned at once. Failing that, the function
 * keeps the mount whose mount point is the longest leading part of the path's resolved form.
 * Escaped fields are undone before any comparison. On other systems it always gives nullopt.
 */
#include "platform/posix/mount_table.h"

#include <stdlib.h>

#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace platform::posix {

namespace {

// The table escapes a space, a tab, a line feed and a backslash as \ooo.
std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t at = 0; at < field.size(); ++at) {
        // Decodes only a backslash followed by three octal digits: "\040" becomes a space (octal
        // 40 = 32). Any other backslash is kept as it stands.
        if (field[at] == '\\' && at + 3 < field.size()) {
            const std::string digits = field.substr(at + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                text += static_cast<char>(std::stoi(digits, nullptr, 8));
                at += 3;
                continue;
            }
        }
        text += field[at];
    }
    return text;
}

}  // namespace

std::optional<MountEntry> mountOf([[maybe_unused]] const std::string& path, [[maybe_unused]] dev_t device) {
#ifdef __linux__
    std::ifstream table("/proc/self/mountinfo");
    // The form of mountinfo's third field, e.g. "8:1".
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    // The real path, free of links, is what the mount points are compared with; if it cannot be
    // resolved, the path is used as given.
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string resolved = real ? real : path;
    std::free(real);
    std::optional<MountEntry> byPath;
    for (std::string line; std::getline(table, line);) {
        // id parent major:minor root mount-point options [optional...] - type source options
        std::istringstream fields(line);
        std::vector<std::string> before;
        std::string field;
        while (fields >> field && field != "-") before.push_back(field);
        // A line with fewer than five fields before the "-" has no mount point and is skipped.
        if (before.size() < 5) continue;
        MountEntry entry;
        entry.mountPoint = unescaped(before[4]);
        fields >> entry.fileSystem >> entry.source;
        entry.source = unescaped(entry.source);
        if (before[2] == wanted) return entry;
        const std::string& point = entry.mountPoint;
        // The character after the prefix must be '/': "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab",
        // while "/" holds every path.
        const bool holds = resolved.compare(0, point.size(), point) == 0 &&
                           (point == "/" || resolved.size() == point.size() || resolved[point.size()] == '/');
        // With ">=", a later line of equal length replaces an earlier one, so the last mount made
        // on a point wins.
        if (holds && (!byPath || point.size() >= byPath->mountPoint.size())) byPath = std::move(entry);
    }
    return byPath;
#else
    return std::nullopt;
#endif
}

}  // namespace platform::posix
