// The platform's path queries, directory creation and the fill file, on real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/engine/engine_test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace enginetest;

class FilesTest : public testing::Test {
protected:
    // A directory that could not be made in its 100 attempts leaves path() empty, and pathOf would
    // then give bare names relative to the current directory, so every test stops here first.
    void SetUp() override { ASSERT_TRUE(directory.valid()); }
    std::wstring pathOf(const std::string& name) const { return (directory.path() / name).wstring(); }

    TemporaryDirectory directory;
};

// Each query is asked of three kinds of name: one that is missing, a directory and a file of five
// bytes.
TEST_F(FilesTest, PathQueriesTellMissingFromDirectoryFromFile) {
    writeBytes(directory.path() / "five", {1, 2, 3, 4, 5});
    fs::create_directory(directory.path() / "folder");

    EXPECT_FALSE(platform::findEntry(pathOf("missing")).has_value());
    EXPECT_FALSE(platform::attributesSayDirectory(pathOf("missing")).has_value());
    // A name under a parent that does not exist is simply not found; the empty optional converts
    // to false, so no separate error path is needed.
    EXPECT_FALSE(platform::findEntry(pathOf("missing") + platform::pathSeparator() + L"x"));

    const auto folder = platform::findEntry(pathOf("folder"));
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->isDirectory);
    EXPECT_EQ(platform::attributesSayDirectory(pathOf("folder")), std::optional<bool>(true));

    const auto file = platform::findEntry(pathOf("five"));
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->isDirectory);
    // size is the file's byte count, the five bytes that writeBytes put there.
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(platform::attributesSayDirectory(pathOf("five")), std::optional<bool>(false));
}

TEST_F(FilesTest, MakeDirectoryCreatesOneLevelOnly) {
    EXPECT_TRUE(platform::makeDirectory(pathOf("new")));
    EXPECT_TRUE(fs::is_directory(directory.path() / "new"));
    // An existing directory makes makeDirectory answer false; it is not taken as success.
    EXPECT_FALSE(platform::makeDirectory(pathOf("new")));  // exists already
    const std::wstring twoLevels = pathOf("a") + platform::pathSeparator() + L"b";
    // The parent "a" does not exist yet: makeDirectory makes no intermediate level, and the next
    // line checks that none was left behind.
    EXPECT_FALSE(platform::makeDirectory(twoLevels));
    EXPECT_FALSE(fs::exists(directory.path() / "a"));
}

TEST_F(FilesTest, FillFileWritesInOrderAndClosesBeforeTheNext) {
    platform::FillFile file;
    EXPECT_FALSE(file.isOpen());
    const unsigned char first[] = {'a', 'b', 'c'};
    // With no file open, write answers false and paceWriteback does nothing, so both may be called
    // at any time.
    EXPECT_FALSE(file.write(first, sizeof first));  // nothing open
    file.paceWriteback();                            // nothing open: nothing to do

    ASSERT_TRUE(file.createOrEmpty(pathOf("one")));
    EXPECT_TRUE(file.isOpen());
    std::vector<unsigned char> block(fillBlockSize, 0x5A);
    EXPECT_TRUE(file.write(first, sizeof first));
    EXPECT_TRUE(file.write(block.data(), block.size()));
    file.paceWriteback();
    // A write of zero bytes succeeds and adds nothing: "one" must end up 3 + fillBlockSize bytes
    // long, not more.
    EXPECT_TRUE(file.write(first, 0));
    file.paceWriteback();

    // Creating the next file lets go of the first one, complete.
    ASSERT_TRUE(file.createOrEmpty(pathOf("two")));
    // createOrEmpty on "two" has closed "one", so its contents can be read whole now: the three
    // letters, then a block of 0x5A.
    auto one = readBytes(directory.path() / "one");
    ASSERT_EQ(one.size(), sizeof first + fillBlockSize);
    EXPECT_EQ(std::memcmp(one.data(), first, sizeof first), 0);
    EXPECT_TRUE(std::all_of(one.begin() + sizeof first, one.end(),
                            [](unsigned char b) { return b == 0x5A; }));

    // Only the count given is written: 2 of the 3 bytes, so "two" holds "ab".
    EXPECT_TRUE(file.write(first, 2));
    static_cast<void>(file.close());
    EXPECT_FALSE(file.isOpen());
    static_cast<void>(file.close());  // twice is harmless
    EXPECT_EQ(readBytes(directory.path() / "two"), (std::vector<unsigned char>{'a', 'b'}));
}

TEST_F(FilesTest, FillFileEmptiesAnExistingFileAndFailsWithoutADirectory) {
    writeBytes(directory.path() / "old", std::vector<unsigned char>(5000, 0x11));
    {
        platform::FillFile file;
        // The old 5000 bytes of 0x11 are cut away, not overwritten in place: after the 2-byte
        // write the file is exactly {0x22, 0x22}.
        ASSERT_TRUE(file.createOrEmpty(pathOf("old")));
        const unsigned char replacement[] = {0x22, 0x22};
        EXPECT_TRUE(file.write(replacement, sizeof replacement));
    }  // the destructor closes it
    // The destructor closed the file at the end of the block above, so the bytes read here are
    // complete.
    EXPECT_EQ(readBytes(directory.path() / "old"), (std::vector<unsigned char>{0x22, 0x22}));

    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(pathOf("another")));
    const std::wstring inMissing =
        pathOf("missing") + platform::pathSeparator() + L"zero0.1736164800";
    // The failed create still closes "another" first: the object is left with no file, refuses
    // writes, and makes no directory on the way.
    EXPECT_FALSE(file.createOrEmpty(inMissing));
    EXPECT_FALSE(file.isOpen());  // the earlier file was closed all the same
    const unsigned char byte = 1;
    EXPECT_FALSE(file.write(&byte, 1));
    EXPECT_FALSE(fs::exists(directory.path() / "missing"));
}

TEST_F(FilesTest, CreateNewLeavesAnExistingFileAlone) {
    writeBytes(directory.path() / "taken", {1, 2, 3});
    platform::FillFile file;
    // Unlike createOrEmpty, createNew fails on a name that is taken and leaves the object closed
    // and the file's three bytes as they were.
    EXPECT_FALSE(file.createNew(pathOf("taken")));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readBytes(directory.path() / "taken"), (std::vector<unsigned char>{1, 2, 3}));
    ASSERT_TRUE(file.createNew(pathOf("fresh")));
    const unsigned char byte = 9;
    EXPECT_TRUE(file.write(&byte, 1));
    static_cast<void>(file.close());
    EXPECT_EQ(readBytes(directory.path() / "fresh"), (std::vector<unsigned char>{9}));
}

TEST_F(FilesTest, ReadBackFileReadsAtAlignedPositionsAndShortAtTheEnd) {
    // The file is 2*unit + 100 bytes, byte i holding i*7 modulo 256, so the expected contents at
    // any offset are known.
    constexpr std::size_t unit = platform::ReadBackFile::alignment;
    std::vector<unsigned char> bytes(2 * unit + 100);
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<unsigned char>(at * 7);
    writeBytes(directory.path() / "data", bytes);

    platform::ReadBackFile file;
    EXPECT_EQ(file.readAt(0, nullptr, 0), -1);  // nothing open
    ASSERT_TRUE(file.open(pathOf("data")));
    // Offsets and lengths below are all multiples of alignment, and the buffer is aligned to it as
    // well.
    alignas(platform::ReadBackFile::alignment) static unsigned char buffer[4 * unit];
    // Asking 2*unit bytes at offset unit leaves only unit + 100 bytes before the end, so that is
    // the answer: a short read, not a failure.
    EXPECT_EQ(file.readAt(unit, buffer, 2 * unit), static_cast<std::int64_t>(unit + 100));
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + unit, unit + 100), 0);
    // From offset 0, four units asked give the whole file, 2*unit + 100 bytes.
    EXPECT_EQ(file.readAt(0, buffer, 4 * unit), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(std::memcmp(buffer, bytes.data(), bytes.size()), 0);
    // Offset 3*unit lies past the end: the answer is 0 bytes, while -1 stays the answer for a file
    // that is not open.
    EXPECT_EQ(file.readAt(3 * unit, buffer, unit), 0);
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.open(pathOf("missing")));
}

#ifdef _WIN32

// Even an open that allows others to read and write is refused while the FillFile holds the file,
// and succeeds once it is closed.
TEST_F(FilesTest, FillFileIsSharedWithNobodyWhileOpen) {
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(pathOf("private")));
    const std::wstring path = pathOf("private");
    HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    static_cast<void>(file.close());
    other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
}

TEST_F(FilesTest, FillFileTakesWritesThatUnbufferedIoCannotAndStaysPrivate) {
    // Blocks go to the device unbuffered; pieces of odd size or at odd positions
    // cannot, and must arrive all the same, in order, with nobody else let in.
    // Aligned to a page, as the worker's block is.
    alignas(4096) static unsigned char blockBytes[fillBlockSize];
    // The three odd bytes between the blocks put the second block at offset fillBlockSize + 3, a
    // position that does not line up.
    std::memset(blockBytes, 0x6B, sizeof blockBytes);
    const unsigned char odd[] = {1, 2, 3};
    const std::wstring path = pathOf("mixed");
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(path));
    EXPECT_TRUE(file.write(blockBytes, sizeof blockBytes));
    EXPECT_TRUE(file.write(odd, sizeof odd));
    EXPECT_TRUE(file.write(blockBytes, sizeof blockBytes));
    HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    static_cast<void>(file.close());

    const auto bytes = readBytes(directory.path() / "mixed");
    // Expected layout: a block of 0x6B, the bytes 1, 2, 3, then another block, 2*fillBlockSize + 3
    // bytes in all.
    ASSERT_EQ(bytes.size(), 2 * fillBlockSize + sizeof odd);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + fillBlockSize,
                            [](unsigned char b) { return b == 0x6B; }));
    EXPECT_EQ(std::memcmp(bytes.data() + fillBlockSize, odd, sizeof odd), 0);
    EXPECT_TRUE(std::all_of(bytes.begin() + fillBlockSize + sizeof odd, bytes.end(),
                            [](unsigned char b) { return b == 0x6B; }));
}

TEST_F(FilesTest, FillFileEmptiesAHiddenFile) {
    writeBytes(directory.path() / "hidden", std::vector<unsigned char>(300, 0x33));
    // The hidden attribute must not keep createOrEmpty from emptying the file: 300 bytes become
    // the single byte written.
    ASSERT_TRUE(SetFileAttributesW(pathOf("hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(pathOf("hidden")));
    const unsigned char byte = 0x44;
    EXPECT_TRUE(file.write(&byte, 1));
    static_cast<void>(file.close());
    EXPECT_EQ(readBytes(directory.path() / "hidden"), (std::vector<unsigned char>{0x44}));
}

TEST_F(FilesTest, FindEntryTakesTheNameExactlyNotAsAPattern) {
    writeBytes(directory.path() / "abc", {1});
    // The wildcard characters must not match "abc": only the exact name is found.
    EXPECT_FALSE(platform::findEntry(pathOf("a*")).has_value());
    EXPECT_FALSE(platform::findEntry(pathOf("ab?")).has_value());
    EXPECT_TRUE(platform::findEntry(pathOf("abc")).has_value());
}

TEST(WindowsDrives, DriveTypesComeFromTheSystem) {
    EXPECT_EQ(platform::pathSeparator(), L'\\');
    EXPECT_TRUE(platform::hasDrivePaths());
    // The test takes it that the machine has a fixed drive C:.
    EXPECT_EQ(platform::driveType(L"C:\\"), DRIVE_FIXED);
    // A letter without a drive: no root directory.
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
        const std::wstring root = std::wstring(1, letter) + L":\\";
        if (GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        EXPECT_EQ(platform::driveType(root), DRIVE_NO_ROOT_DIR) << static_cast<char>(letter);
        break;
    }
}

#else

TEST(PosixPaths, HaveNoDrivesAndASlash) {
    EXPECT_EQ(platform::pathSeparator(), L'/');
    // No drive letters here, and '/' as the separator.
    EXPECT_FALSE(platform::hasDrivePaths());
    EXPECT_EQ(platform::driveType(L"/"), 1);
}

TEST_F(FilesTest, WidePathsReachTheSystemAsUtf8) {
    // The name holds characters of two, three and four bytes in UTF-8; the names line below
    // expects exactly those bytes.
    const std::wstring name = L"f\u00FCll-\u6587-\U0001F600";
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(directory.path().wstring() + L"/" + name));
    static_cast<void>(file.close());
    EXPECT_EQ(namesIn(directory.path()),
              (std::vector<std::string>{"f\xC3\xBCll-\xE6\x96\x87-\xF0\x9F\x98\x80"}));
    // makeDirectory converts its wide path the same way: "é" becomes the two bytes C3 A9.
    EXPECT_TRUE(platform::makeDirectory(directory.path().wstring() + L"/\u00E9"));
    EXPECT_TRUE(fs::is_directory(directory.path() / "\xC3\xA9"));
    // A name with a zero character cannot be handed to the system as it is.
    EXPECT_FALSE(file.createOrEmpty(directory.path().wstring() + L"/a" + std::wstring(1, L'\0') + L"b"));
    // The zero character must make createOrEmpty fail, not cut the name short to "a".
    EXPECT_FALSE(fs::exists(directory.path() / "a"));
}

// findEntry follows a link to its target, so a link to a directory is a directory and a link to
// nothing is no entry at all.
TEST_F(FilesTest, ALinkToADirectoryCountsAsADirectory) {
    fs::create_directory(directory.path() / "target");
    fs::create_directory_symlink(directory.path() / "target", directory.path() / "link");
    const auto entry = platform::findEntry(pathOf("link"));
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->isDirectory);
    EXPECT_EQ(platform::attributesSayDirectory(pathOf("link")), std::optional<bool>(true));
    fs::create_symlink(directory.path() / "nowhere", directory.path() / "dangling");
    EXPECT_FALSE(platform::findEntry(pathOf("dangling")).has_value());
}

TEST_F(FilesTest, FillFileNeverFollowsALinkAtTheName) {
    TemporaryDirectory outside;
    ASSERT_TRUE(outside.valid());
    const std::vector<unsigned char> precious{'k', 'e', 'e', 'p'};
    writeBytes(outside.path() / "precious", precious);
    fs::create_symlink(outside.path() / "precious", directory.path() / "link");
    fs::create_symlink(outside.path() / "absent", directory.path() / "dangling");

    platform::FillFile file;
    // A link at the name is refused whether its target exists or not; the target's bytes stay
    // "keep", the missing target is not created, and the link itself remains.
    EXPECT_FALSE(file.createOrEmpty(pathOf("link")));
    EXPECT_FALSE(file.createOrEmpty(pathOf("dangling")));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readBytes(outside.path() / "precious"), precious);
    EXPECT_FALSE(fs::exists(outside.path() / "absent"));  // not created through the link
    EXPECT_TRUE(fs::is_symlink(directory.path() / "link"));
}

TEST_F(FilesTest, FillFileWriteStopsAtARealError) {
    // The device that is always full: every write fails at once with no space left.
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(L"/dev/full"));
    std::vector<unsigned char> block(fillBlockSize, 0);
    // write must answer false on a write that fails, not keep trying.
    EXPECT_FALSE(file.write(block.data(), block.size()));
}

#endif

}  // namespace
