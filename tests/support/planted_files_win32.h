// Files planted where a program must never take a library or a program from: beside
// it and in its current directory, as a download lands beside a program started
// from the download folder. Under Wine.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

// The build passes Linux paths; Wine shows the Linux root as drive Z:.
inline std::filesystem::path windowsPathOf(const char* linuxPath) {
    std::string path = linuxPath;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return std::filesystem::path(path);
}

// The folder that holds the running program.
inline std::filesystem::path programFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path();
}

// The marker that a planted library leaves once it is loaded (planted_library_win32.cpp).
inline std::filesystem::path loadMarkerOf(const std::filesystem::path& library) {
    return std::filesystem::path(library.wstring() + L".loaded");
}

// A copy of a file at a place, removed again with its load marker.
class PlantedCopy {
public:
    PlantedCopy(const std::filesystem::path& original, std::filesystem::path place)
        : place_(std::move(place)) {
        std::error_code error;
        std::filesystem::remove(loadMarkerOf(place_), error);
        planted_ = std::filesystem::copy_file(
            original, place_, std::filesystem::copy_options::overwrite_existing, error);
    }
    ~PlantedCopy() {
        std::error_code error;
        std::filesystem::remove(place_, error);
        std::filesystem::remove(loadMarkerOf(place_), error);
    }
    PlantedCopy(const PlantedCopy&) = delete;
    PlantedCopy& operator=(const PlantedCopy&) = delete;

    bool planted() const { return planted_; }
    const std::filesystem::path& place() const { return place_; }
    bool wasLoaded() const { return std::filesystem::exists(loadMarkerOf(place_)); }

private:
    std::filesystem::path place_;
    bool planted_ = false;
};

// The process's current directory, changed for a while.
class CurrentDirectoryChange {
public:
    explicit CurrentDirectoryChange(const std::filesystem::path& directory)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~CurrentDirectoryChange() {
        std::error_code error;
        std::filesystem::current_path(previous_, error);
    }
    CurrentDirectoryChange(const CurrentDirectoryChange&) = delete;
    CurrentDirectoryChange& operator=(const CurrentDirectoryChange&) = delete;

private:
    std::filesystem::path previous_;
};
