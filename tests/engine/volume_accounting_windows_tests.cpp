// The metadata sweep's entries and the volume accounting on Windows (under Wine on the
// build machine): small files made only where nothing of that name is, folders listed
// and removed, whether a process runs, and what Windows does not hold back.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/volume_accounting.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace enginetest;

std::vector<std::wstring> sorted(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::wstring> namesOf(const platform::DirectoryListing& listing) {
    std::vector<std::wstring> names;
    for (const platform::ListedEntry& entry : listing.entries) names.push_back(entry.name);
    return names;
}

TEST(SweepEntries, SmallFilesAreMadeNewListedAndTheirFolderRemoved) {
    TemporaryDirectory place;
    ASSERT_TRUE(place.valid());
    const fs::path folder = place.path() / "sweep";
    ASSERT_TRUE(platform::makeDirectory(folder.wstring()));
    ASSERT_TRUE(platform::spreadSubdirectories(folder.wstring()));

    const std::string body(300, 'q');
    struct Case {
        std::wstring name;
        std::size_t size;
    };
    const Case cases[] = {{L"empty", 0}, {L"body", body.size()}, {L"\u00e9t\u00e9-\u6587", 40}};
    for (const Case& each : cases) {
        const std::wstring path = (folder / each.name).wstring();
        ASSERT_TRUE(platform::createSmallFile(path, body.data(), each.size));
        EXPECT_EQ(readBytes(folder / each.name).size(), each.size);
        const auto again = platform::createSmallFile(path, body.data(), 1);
        EXPECT_FALSE(again) << "a file of that name is there";
        EXPECT_EQ(again.error().code, ERROR_FILE_EXISTS);
        EXPECT_EQ(readBytes(folder / each.name).size(), each.size) << "and is left as it was";
    }
    EXPECT_EQ(readBytes(folder / L"body"), std::vector<unsigned char>(body.begin(), body.end()));

    const auto listing = platform::listDirectory(folder.wstring());
    EXPECT_FALSE(listing.error);
    EXPECT_EQ(sorted(namesOf(listing)), sorted({cases[0].name, cases[1].name, cases[2].name}));
    // With or without a closing separator.
    EXPECT_EQ(platform::listDirectory(folder.wstring() + L"\\").entries.size(), 3u);

    const auto full = platform::removeDirectory(folder.wstring());
    EXPECT_FALSE(full);
    EXPECT_EQ(full.error().code, ERROR_DIR_NOT_EMPTY);
    for (const Case& each : cases) ASSERT_TRUE(platform::removeFile((folder / each.name).wstring()));
    EXPECT_TRUE(platform::listDirectory(folder.wstring()).entries.empty());
    ASSERT_TRUE(platform::removeDirectory(folder.wstring()));
    EXPECT_FALSE(fs::exists(folder));

    const auto gone = platform::listDirectory(folder.wstring());
    ASSERT_TRUE(gone.error);
    EXPECT_TRUE(gone.error->code == ERROR_PATH_NOT_FOUND || gone.error->code == ERROR_FILE_NOT_FOUND)
        << gone.error->code;
    EXPECT_FALSE(platform::removeDirectory(folder.wstring()));
}

TEST(SweepEntries, AProcessRunsUntilItEnds) {
    EXPECT_EQ(platform::currentProcessId(), static_cast<std::int64_t>(GetCurrentProcessId()));
    EXPECT_TRUE(platform::processRuns(platform::currentProcessId()));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    std::wstring commandLine = L"cmd.exe /c exit 0";
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child));
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    // Its handle, still open, keeps its identifier from another process meanwhile.
    EXPECT_FALSE(platform::processRuns(static_cast<std::int64_t>(child.dwProcessId)));
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_FALSE(platform::processRuns(0));
}

TEST(VolumeAccounting, WindowsHoldsNothingBackToRelease) {
    TemporaryDirectory place;
    ASSERT_TRUE(place.valid());
    const std::wstring directory = asOutputDirectory(place.path());

    platform::RunGuardian guardian;
    platform::HeldBackRelease release;
    const auto engaged = release.engage(directory, guardian);
    EXPECT_FALSE(engaged);
    EXPECT_EQ(engaged.error().code, ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(release.engaged());
    EXPECT_TRUE(release.restore());
    EXPECT_TRUE(platform::repairHeldBackSpace().empty());
    // No quota here: the user may have all the free space.
    EXPECT_TRUE(platform::unreachedSpace(directory).empty());

    platform::FillFile file;
    ASSERT_TRUE(file.createNew((place.path() / "fill").wstring()));
    EXPECT_TRUE(file.storeUncompressed());
    const std::vector<unsigned char> block(4096, 0);
    EXPECT_TRUE(file.write(block.data(), block.size()));
    EXPECT_TRUE(file.close());
    EXPECT_EQ(readBytes(place.path() / "fill").size(), block.size());
    EXPECT_EQ(platform::volumeSpace(directory)->freeEntries, -1);
}

}  // namespace
