// The directory rule of both front ends: what a path names, and the check and
// one-level creation of an output directory before a run. No window in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What queryPathSize answers for a path that names no file, in place of a size (0 or more).
inline constexpr std::int64_t pathMissing = -1;      // nothing of that name, or an empty path
inline constexpr std::int64_t pathIsDirectory = -2;  // a directory, or an existing drive root

// The classic path limit. The window's folder picker starts from at most this many
// characters; the directory checks of both programs take no more on drive-letter paths.
inline constexpr std::size_t classicPathLimit = 260;

// pathMissing, pathIsDirectory, or the size of the file the path names.
std::int64_t queryPathSize(const std::wstring& path);

// Whether the path names a directory or an existing drive root (queryPathSize
// answers pathIsDirectory).
bool namesDirectory(const std::wstring& path);

// Creates the last level of the path (trailing separators removed).
bool makeDirectoryLevel(const std::wstring& path);

// Query, create one missing level, query again: answers whether the path now names
// a directory. A missing parent or a file of that name answers no, creating nothing.
bool ensureOutputDirectory(const std::wstring& directory);
