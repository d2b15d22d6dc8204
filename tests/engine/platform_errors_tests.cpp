// The platform's answers when the system refuses, on real files: every no carries the
// system's reason, the two kinds of refusal are told apart, a fill file's count is what
// the file holds, and a path names the file by the system's own bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "tests/engine/engine_test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#endif

namespace {

using namespace enginetest;
using platform::FailureKind;
using platform::Result;
using platform::SystemError;

// The system's codes for what the tests meet on both platforms.
#ifdef _WIN32
constexpr int noSuchFile = ERROR_FILE_NOT_FOUND;
constexpr int noSuchFolder = ERROR_PATH_NOT_FOUND;
constexpr int fileExists = ERROR_FILE_EXISTS;
constexpr int directoryExists = ERROR_ALREADY_EXISTS;
constexpr int nothingOpen = ERROR_INVALID_HANDLE;
#else
constexpr int noSuchFile = ENOENT;
constexpr int noSuchFolder = ENOENT;
constexpr int fileExists = EEXIST;
constexpr int directoryExists = EEXIST;
constexpr int nothingOpen = EBADF;
#endif

std::string describe(SystemError error) {
    return platform::systemErrorName(error) + " (" + platform::systemErrorText(error) + ")";
}

TEST(SystemErrors, AResultIsYesOrNoWithTheSystemsReason) {
    const Result yes;
    EXPECT_TRUE(static_cast<bool>(yes));
    EXPECT_EQ(yes.error().code, 0);

    const Result no = Result::failure({fileExists});
    EXPECT_FALSE(static_cast<bool>(no));
    EXPECT_EQ(no.error().code, fileExists);

    // A failure without a reason from the system is a failure all the same, and its
    // code says so (a medium failure, never the volume being full).
    const Result unexplained = Result::failure({0});
    EXPECT_FALSE(static_cast<bool>(unexplained));
    EXPECT_NE(unexplained.error().code, 0);
    EXPECT_EQ(platform::failureKindOf(unexplained.error()), FailureKind::MediumFailed);
}

TEST(SystemErrors, AFullVolumeIsToldApartFromAFailedMedium) {
    struct Case {
        int code;
        FailureKind kind;
    };
#ifdef _WIN32
    const Case cases[] = {
        {ERROR_DISK_FULL, FailureKind::VolumeFull},
        {ERROR_HANDLE_DISK_FULL, FailureKind::VolumeFull},
        {1295, FailureKind::VolumeFull},  // ERROR_DISK_QUOTA_EXCEEDED
        {ERROR_FILE_TOO_LARGE, FailureKind::VolumeFull},
        {ERROR_WRITE_FAULT, FailureKind::MediumFailed},
        {ERROR_WRITE_PROTECT, FailureKind::MediumFailed},
        {ERROR_CRC, FailureKind::MediumFailed},
        {ERROR_GEN_FAILURE, FailureKind::MediumFailed},
        {ERROR_IO_DEVICE, FailureKind::MediumFailed},
        {ERROR_DEVICE_NOT_CONNECTED, FailureKind::MediumFailed},
        {ERROR_ACCESS_DENIED, FailureKind::MediumFailed},
        {ERROR_NOT_READY, FailureKind::MediumFailed},
    };
#else
    const Case cases[] = {
        {ENOSPC, FailureKind::VolumeFull},   {EDQUOT, FailureKind::VolumeFull},
        {EFBIG, FailureKind::VolumeFull},    {EIO, FailureKind::MediumFailed},
        {EROFS, FailureKind::MediumFailed},  {EACCES, FailureKind::MediumFailed},
        {EPERM, FailureKind::MediumFailed},  {ENXIO, FailureKind::MediumFailed},
        {ENODEV, FailureKind::MediumFailed}, {ENOENT, FailureKind::MediumFailed},
    };
#endif
    for (const Case& known : cases) {
        EXPECT_EQ(platform::failureKindOf({known.code}), known.kind) << describe({known.code});
    }
}

TEST(SystemErrors, NamesAndTextsAreTheSystemsOwn) {
    struct Case {
        int code;
        const char* name;
    };
#ifdef _WIN32
    const Case cases[] = {{ERROR_DISK_FULL, "112"},
                          {ERROR_HANDLE_DISK_FULL, "39"},
                          {ERROR_WRITE_PROTECT, "19"},
                          {ERROR_ACCESS_DENIED, "5"}};
    const int unknown = 0x3FFF1234;
#else
    const Case cases[] = {{EIO, "EIO"},       {ENOSPC, "ENOSPC"}, {EROFS, "EROFS"},
                          {EDQUOT, "EDQUOT"}, {EFBIG, "EFBIG"},   {EACCES, "EACCES"},
                          {ELOOP, "ELOOP"},   {EEXIST, "EEXIST"}, {ENOENT, "ENOENT"},
                          {EAGAIN, "EAGAIN"}, {ENOMEDIUM, "ENOMEDIUM"}};
    const int unknown = 4242;
#endif
    for (const Case& known : cases) {
        EXPECT_EQ(platform::systemErrorName({known.code}), known.name);
        const std::string text = platform::systemErrorText({known.code});
        EXPECT_FALSE(text.empty()) << known.name;
        EXPECT_NE(text.back(), '\n') << known.name;
        EXPECT_NE(text, platform::systemErrorText({unknown})) << known.name;
    }
    EXPECT_EQ(platform::systemErrorName({unknown}), std::to_string(unknown));
    EXPECT_NE(platform::systemErrorText({unknown}).find(std::to_string(unknown)), std::string::npos)
        << platform::systemErrorText({unknown});
#ifndef _WIN32
    EXPECT_EQ(platform::systemErrorText({ENOSPC}), "No space left on device");
#endif
}

class PlatformErrorsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(directory.valid()); }
    std::wstring pathOf(const std::string& name) const { return (directory.path() / name).wstring(); }

    TemporaryDirectory directory;
};

TEST_F(PlatformErrorsTest, EveryRefusalCarriesTheSystemsReason) {
    writeBytes(directory.path() / "taken", {1, 2, 3});
    fs::create_directory(directory.path() / "folder");
    const std::wstring inMissing = pathOf("missing") + platform::pathSeparator() + L"file";
    platform::FillFile fill;
    platform::ReadBackFile readBack;
    const unsigned char byte = 7;

    struct Case {
        const char* what;
        std::function<Result()> operation;
        int expected;
    };
    const Case cases[] = {
        {"create in a missing folder", [&] { return fill.createOrEmpty(inMissing); }, noSuchFolder},
        {"create new over a file", [&] { return fill.createNew(pathOf("taken")); }, fileExists},
        {"write with no file open", [&] { return fill.write(&byte, 1); }, nothingOpen},
        {"make an existing directory", [&] { return platform::makeDirectory(pathOf("folder")); },
         directoryExists},
        {"make a directory in a missing folder",
         [&] { return platform::makeDirectory(inMissing); }, noSuchFolder},
        {"remove a missing file", [&] { return platform::removeFile(pathOf("absent")); },
         noSuchFile},
        {"read back a missing file", [&] { return readBack.open(pathOf("absent")); }, noSuchFile},
    };
    for (const Case& refused : cases) {
        const Result result = refused.operation();
        EXPECT_FALSE(static_cast<bool>(result)) << refused.what;
        EXPECT_EQ(result.error().code, refused.expected)
            << refused.what << ": " << describe(result.error());
    }
    EXPECT_EQ(readBack.lastError().code, noSuchFile);
    EXPECT_EQ(readBytes(directory.path() / "taken"), (std::vector<unsigned char>{1, 2, 3}));

    // A read with nothing open says so, and a later good open does not hide it.
    constexpr std::size_t unit = platform::ReadBackFile::alignment;
    alignas(unit) static unsigned char buffer[unit];
    EXPECT_EQ(readBack.readAt(0, buffer, sizeof buffer), -1);
    EXPECT_EQ(readBack.lastError().code, nothingOpen);
    ASSERT_TRUE(readBack.open(pathOf("taken")));
    EXPECT_EQ(readBack.readAt(0, buffer, sizeof buffer), 3);
    EXPECT_EQ(readBack.lastError().code, nothingOpen);
}

TEST_F(PlatformErrorsTest, AClosedFileAnswersYesAndKeepsItsCount) {
    platform::FillFile file;
    EXPECT_TRUE(file.close());  // nothing open: nothing failed
    ASSERT_TRUE(file.createOrEmpty(pathOf("counted")));
    EXPECT_EQ(file.bytesWritten(), 0);
    alignas(4096) static unsigned char block[fillBlockSize];
    std::memset(block, 0x5C, sizeof block);
    ASSERT_TRUE(file.write(block, sizeof block));
    const unsigned char odd[] = {1, 2, 3};
    ASSERT_TRUE(file.write(odd, sizeof odd));
    EXPECT_EQ(file.bytesWritten(), static_cast<std::int64_t>(fillBlockSize + sizeof odd));
    const Result closed = file.close();
    EXPECT_TRUE(closed) << describe(closed.error());
    EXPECT_EQ(file.bytesWritten(), static_cast<std::int64_t>(fillBlockSize + sizeof odd));
    EXPECT_EQ(fs::file_size(directory.path() / "counted"), fillBlockSize + sizeof odd);

    // The next file counts from nothing, an emptied one too.
    ASSERT_TRUE(file.createOrEmpty(pathOf("counted")));
    EXPECT_EQ(file.bytesWritten(), 0);
    EXPECT_TRUE(file.close());
    EXPECT_EQ(fs::file_size(directory.path() / "counted"), 0u);
}

// The bytes of paths as the system knows them, on either platform.
TEST(PathBytes, ANameIsGivenBackAsTheSystemKnowsIt) {
    struct Case {
        std::wstring wide;
        std::string bytes;
        std::wstring wideAgain;  // the bytes taken in again
    };
    const std::wstring unicode = L"f\u00FCll-\u6587-\U0001F600";
    const Case cases[] = {
        {L"plain/name", "plain/name", L"plain/name"},
        {unicode, "f\xC3\xBCll-\xE6\x96\x87-\xF0\x9F\x98\x80", unicode},
        // An unpaired surrogate that stands for no byte has no bytes of its own.
        {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a\xEF\xBF\xBD" "b", L"a\uFFFDb"},
    };
    for (const Case& path : cases) {
        EXPECT_EQ(platform::pathBytes(path.wide), path.bytes);
        EXPECT_EQ(platform::utf8ToWide(path.bytes), path.wideAgain);
    }
}

#ifdef _WIN32

TEST(PathBytes, OnWindowsWhatIsNotUtf8BecomesAReplacement) {
    EXPECT_EQ(platform::utf8ToWide("dir\xFF\xFE"), L"dir\uFFFD\uFFFD");
    EXPECT_EQ(platform::wideToUtf8(L"dir\uFFFD"), "dir\xEF\xBF\xBD");
}

// A name that is a link (a reparse point) is never created or emptied through: what
// it points to keeps its data.
class PlantedLinkTest : public PlatformErrorsTest {
protected:
    static constexpr char precious[] = "PRECIOUS DATA";
    static constexpr DWORD stoppedAtLink = 681;  // ERROR_STOPPED_ON_SYMLINK

    std::vector<unsigned char> preciousBytes() const {
        return std::vector<unsigned char>(precious, precious + sizeof precious - 1);
    }
};

TEST_F(PlantedLinkTest, ASymbolicLinkOfTheSystemIsRefusedAndItsTargetKept) {
    writeBytes(directory.path() / "target", preciousBytes());
    const std::wstring link = pathOf("link");
    const bool planted = CreateSymbolicLinkW(link.c_str(), pathOf("target").c_str(),
                                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (!planted || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // Wine 8 answers yes and makes nothing; Windows without the right to make
        // links answers no.
        GTEST_SKIP() << "this system makes no symbolic link here, not tested";
    }
    platform::FillFile file;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Result result = attempt == 0 ? file.createOrEmpty(link) : file.createNew(link);
        EXPECT_FALSE(static_cast<bool>(result)) << attempt;
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(readBytes(directory.path() / "target"), preciousBytes()) << attempt;
    }
    EXPECT_EQ(file.createOrEmpty(link).error().code, static_cast<int>(stoppedAtLink));
}

// Links of the host planted in a folder reached through drive Z: (Wine): a fixture
// makes them before the test (VELLUMITE_PLANTED_LINKS), since a Windows program
// under Wine cannot make a host link itself. Wine shows a host link to every Windows
// call as the file it points to, no reparse point in sight: what can be shown here is
// that a fill file made only where nothing exists leaves the target alone.
TEST_F(PlantedLinkTest, CreateNewRefusesAHostLinkAndLeavesItsTargetAlone) {
    wchar_t folder[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"VELLUMITE_PLANTED_LINKS", folder, MAX_PATH) == 0) {
        GTEST_SKIP() << "no planted links (VELLUMITE_PLANTED_LINKS); ctest plants them";
    }
    const std::wstring base = std::wstring(folder) + L"\\";
    const fs::path target = fs::path(base + L"precious");
    ASSERT_EQ(readBytes(target), preciousBytes()) << "the fixture planted no target";

    platform::FillFile file;
    const Result toTarget = file.createNew(base + L"link");
    EXPECT_FALSE(static_cast<bool>(toTarget));
    EXPECT_EQ(toTarget.error().code, fileExists) << describe(toTarget.error());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readBytes(target), preciousBytes());

    // A link to nothing is a name taken all the same; nothing is made where it points.
    const Result dangling = file.createNew(base + L"dangling");
    EXPECT_FALSE(static_cast<bool>(dangling));
    EXPECT_FALSE(fs::exists(fs::path(base + L"absent")));
}

#else

TEST(PathBytes, BytesThatAreNotUtf8NameExactlyThoseBytes) {
    struct Case {
        std::string bytes;
        std::wstring wide;
    };
    const Case cases[] = {
        {"dir\xFF\xFE", L"dir\xDCFF\xDCFE"},
        // A sequence cut short, a stray follower, an encoded surrogate, an overlong form:
        // byte by byte, the valid parts around them as they are.
        {"\xE6\x96x", L"\xDCE6\xDC96x"},
        {"a\x80\xC3\xA9", L"a\xDC80\u00E9"},
        {"\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},
        {"\xC0\xAF", L"\xDCC0\xDCAF"},
    };
    for (const Case& name : cases) {
        EXPECT_EQ(platform::utf8ToWide(name.bytes), name.wide);
        EXPECT_EQ(platform::pathBytes(name.wide), name.bytes);
    }
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string alone(1, static_cast<char>(byte));
        EXPECT_EQ(platform::pathBytes(platform::utf8ToWide(alone)), alone) << byte;
    }
    // Shown or stored as text, they are replacements, as anything else UTF-8 cannot carry.
    EXPECT_EQ(platform::wideToUtf8(platform::utf8ToWide("dir\xFF\xFE")),
              "dir\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(PlatformErrorsTest, ADirectoryOfAnyBytesIsMadeAndFilledWhereItWasNamed) {
    const std::string base = directory.path().string();
    const std::string name = "dir\xFF\xFE";
    const std::wstring folder = platform::utf8ToWide(base + "/" + name);
    ASSERT_TRUE(platform::makeDirectory(folder));
    EXPECT_EQ(platform::pathBytes(folder), base + "/" + name);

    // The system has it under exactly those bytes, and nothing else beside it.
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{name});
    DIR* opened = ::opendir((base + "/" + name).c_str());
    ASSERT_NE(opened, nullptr);
    ::closedir(opened);

    platform::FillFile file;
    const std::wstring fill = folder + L"/zero0.1736164800";
    ASSERT_TRUE(file.createOrEmpty(fill));
    const unsigned char data[] = {0x42, 0x43};
    ASSERT_TRUE(file.write(data, sizeof data));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(readBytes(fs::path(base + "/" + name + "/zero0.1736164800")),
              (std::vector<unsigned char>{0x42, 0x43}));
    EXPECT_TRUE(platform::findEntry(fill).has_value());
    EXPECT_TRUE(platform::removeFile(fill));
    EXPECT_FALSE(fs::exists(fs::path(base + "/" + name + "/zero0.1736164800")));
}

TEST_F(PlatformErrorsTest, ALinkAtTheNameIsRefusedAsALoop) {
    TemporaryDirectory outside;
    ASSERT_TRUE(outside.valid());
    writeBytes(outside.path() / "precious", {'k', 'e', 'e', 'p'});
    fs::create_symlink(outside.path() / "precious", directory.path() / "link");
    platform::FillFile file;
    const Result emptied = file.createOrEmpty(pathOf("link"));
    EXPECT_EQ(emptied.error().code, ELOOP) << describe(emptied.error());
    const Result created = file.createNew(pathOf("link"));
    EXPECT_EQ(created.error().code, EEXIST) << describe(created.error());
    EXPECT_EQ(readBytes(outside.path() / "precious"),
              (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
}

TEST(DeviceFillFile, TheAlwaysFullDeviceRefusesAsAFullVolume) {
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(L"/dev/full"));
    std::vector<unsigned char> block(fillBlockSize, 0);
    const Result refused = file.write(block.data(), block.size());
    EXPECT_FALSE(static_cast<bool>(refused));
    EXPECT_EQ(refused.error().code, ENOSPC) << describe(refused.error());
    EXPECT_EQ(platform::failureKindOf(refused.error()), FailureKind::VolumeFull);
    EXPECT_EQ(file.bytesWritten(), 0);
    // A device takes no flush; that is no failure of the close.
    const Result closed = file.close();
    EXPECT_TRUE(closed) << describe(closed.error());
}

// A file size limit (RLIMIT_FSIZE) cuts the second block short: the system writes what
// fits and then refuses with EFBIG. The part that fits is taken back; where the system
// refuses that too (a seccomp filter answers EIO to ftruncate in the writing thread),
// the count is what the file holds, and a later write lands right after it.
class FileSizeLimitTest : public PlatformErrorsTest {
protected:
    static constexpr std::int64_t limit = fillBlockSize + fillBlockSize / 2;

    void SetUp() override {
        PlatformErrorsTest::SetUp();
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        // Over the limit the system sends SIGXFSZ, which would end the test.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

    bool limitFileSize(bool on) {
        rlimit limited = saved_;
        limited.rlim_cur = on ? static_cast<rlim_t>(limit) : saved_.rlim_cur;
        return ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }

    // From now on, ftruncate fails with EIO in the calling thread (and only there).
    static bool refuseTruncationInThisThread() {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(FileSizeLimitTest, APartOfAWriteIsTakenBackOrCountedWhereItStays) {
    const std::vector<unsigned char> first(fillBlockSize, 'A');
    const std::vector<unsigned char> second(fillBlockSize, 'B');
    const std::vector<unsigned char> third(fillBlockSize, 'C');
    for (const bool takeBackRefused : {false, true}) {
        SCOPED_TRACE(takeBackRefused ? "taking back refused" : "taken back");
        const fs::path path = directory.path() / (takeBackRefused ? "kept" : "whole");
        // A thread of its own: the filter stays with the thread that set it.
        std::thread([&] {
            if (takeBackRefused) {
                ASSERT_TRUE(refuseTruncationInThisThread()) << std::strerror(errno);
            }
            platform::FillFile file;
            ASSERT_TRUE(file.createOrEmpty(path.wstring()));
            ASSERT_TRUE(limitFileSize(true));
            ASSERT_TRUE(file.write(first.data(), first.size()));
            const Result cut = file.write(second.data(), second.size());
            ASSERT_TRUE(limitFileSize(false));
            EXPECT_EQ(cut.error().code, EFBIG) << describe(cut.error());
            EXPECT_EQ(platform::failureKindOf(cut.error()), FailureKind::VolumeFull);

            const std::int64_t holds =
                takeBackRefused ? limit : static_cast<std::int64_t>(fillBlockSize);
            EXPECT_EQ(file.bytesWritten(), holds);
            EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), holds);

            ASSERT_TRUE(file.write(third.data(), third.size()));
            EXPECT_EQ(file.bytesWritten(), holds + static_cast<std::int64_t>(fillBlockSize));
            EXPECT_TRUE(file.close());
            std::vector<unsigned char> expected(first);
            const std::ptrdiff_t keptOfSecond = limit - static_cast<std::ptrdiff_t>(fillBlockSize);
            if (takeBackRefused) {
                expected.insert(expected.end(), second.begin(), second.begin() + keptOfSecond);
            }
            expected.insert(expected.end(), third.begin(), third.end());
            const auto bytes = readBytes(path);
            EXPECT_EQ(bytes.size(), expected.size());
            EXPECT_TRUE(bytes == expected)
                << "the later write did not land after what the file holds";
        }).join();
    }
}

#endif

}  // namespace
