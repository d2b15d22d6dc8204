// Where libraries named without a folder come from, under Wine: copies of a library
// planted beside this program and in its current directory are never loaded by the
// program's own loads, nor by any load once the search is hardened; Windows' own
// libraries still are. A process of its own: the hardening cannot be undone.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/system_folders.h"
#include "tests/outputdir/temp_directory.h"
#include "tests/support/planted_files_win32.h"

namespace {

namespace fs = std::filesystem;

// Copies of the planted library under `name`, beside this program and in the
// current directory.
struct PlantedPair {
    PlantedPair(const std::wstring& name, const fs::path& currentDirectory)
        : besideProgram(windowsPathOf(PLANTED_LIBRARY), programFolder() / (L"beside-" + name)),
          inCurrentDirectory(windowsPathOf(PLANTED_LIBRARY),
                             currentDirectory / (L"current-" + name)) {}
    std::vector<const PlantedCopy*> copies() const { return {&besideProgram, &inCurrentDirectory}; }

    PlantedCopy besideProgram;
    PlantedCopy inCurrentDirectory;
};

std::wstring fileNameOf(const PlantedCopy& copy) { return copy.place().filename().wstring(); }

TEST(LibrarySearch, PlantedLibrariesAreNeverLoadedAndWindowsOwnAre) {
    const TempDirectory currentDirectory;
    ASSERT_TRUE(currentDirectory.ready());
    const CurrentDirectoryChange intoIt(currentDirectory.path());
    const PlantedPair found(L"found.dll", currentDirectory.path());
    const PlantedPair ownLoads(L"own.dll", currentDirectory.path());
    const PlantedPair hardened(L"hardened.dll", currentDirectory.path());

    // Until the hardening, the ordinary search finds a library in both places.
    for (const PlantedCopy* copy : found.copies()) {
        SCOPED_TRACE(copy->place().wstring());
        ASSERT_TRUE(copy->planted());
        HMODULE library = LoadLibraryW(fileNameOf(*copy).c_str());
        EXPECT_NE(library, nullptr);
        EXPECT_TRUE(copy->wasLoaded());
        if (library != nullptr) FreeLibrary(library);
    }

    // The program's own loads take the system folder only.
    for (const PlantedCopy* copy : ownLoads.copies()) {
        SCOPED_TRACE(copy->place().wstring());
        ASSERT_TRUE(copy->planted());
        EXPECT_EQ(platform::win32::loadSystemLibrary(fileNameOf(*copy).c_str()), nullptr);
        EXPECT_FALSE(copy->wasLoaded());
    }
    EXPECT_NE(platform::win32::loadSystemLibrary(L"MSFTEDIT.DLL"), nullptr);

    // Once hardened, no load by name leaves the system folder.
    platform::hardenLibrarySearch();
    for (const PlantedCopy* copy : hardened.copies()) {
        SCOPED_TRACE(copy->place().wstring());
        ASSERT_TRUE(copy->planted());
        EXPECT_EQ(LoadLibraryW(fileNameOf(*copy).c_str()), nullptr);
        EXPECT_FALSE(copy->wasLoaded());
    }
    for (const wchar_t* own : {L"RICHED20.DLL", L"shlwapi.dll", L"version.dll"}) {
        SCOPED_TRACE(own);
        EXPECT_NE(LoadLibraryW(own), nullptr);
    }
}

}  // namespace
