// End-to-end on Windows: the real vellumite.exe in its own process, driven by
// this program through its windows and controls, found by title and number. As
// when it is started from a download folder, a file manager of the same name as
// the system's (explorer.exe, which records any start) and a rich edit library
// (MSFTEDIT.DLL, which leaves a marker once loaded) lie beside the program and in
// its current directory; the program must take neither.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "resources/stored_data.h"
#include "tests/support/planted_files_win32.h"
#include "tests/support/started_programs_win32.h"
#include "ui/help_window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int sizeField = 7;
constexpr int countField = 8;
constexpr int fillTypeList = 9;
constexpr int startButton = 10;
constexpr int statusLine = 5;
constexpr int directoryLine = 6;
constexpr int helpAboutItem = 14;
constexpr int helpTextBox = 17;

// Polls the condition every 25 ms until the deadline (60 s by default). It checks once more after
// the deadline, so a condition that turns true during the last sleep still counts.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 60s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return condition();
}

// WM_GETTEXT, since GetWindowTextW does not read another process's controls.
std::wstring windowText(HWND window) {
    // Both messages use SMTO_ABORTIFHUNG with a 5 s limit. If the target is hung, the length stays
    // 0 and the result is an empty string instead of a blocked test.
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
    // One extra character leaves room for the terminating null that WM_GETTEXT writes.
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    // Keeps only the characters actually copied, never more than the first length reported, and
    // drops the terminator slot.
    buffer.resize(std::min<std::size_t>(copied, length));
    return buffer;
}

std::wstring withoutCarriageReturns(std::wstring text) {
    std::erase(text, L'\r');
    return text;
}

std::wstring classNameOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// Passed to the EnumWindows callback through its LPARAM. The callback reads the process and title
// from it and writes the match back.
struct Search {
    DWORD processId;
    std::wstring title;
    HWND found;
};

HWND topLevelWindow(DWORD processId, const std::wstring& title) {
    Search search{processId, title, nullptr};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // A match needs the same owning process, a visible window and an exact title.
            // Returning FALSE stops the enumeration at the first match.
            if (owner == s->processId && IsWindowVisible(window) && windowText(window) == s->title) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// rfind at position 0 is a prefix test for "zero". Sorting puts zero0, zero1 and zero2 in order
// for the index checks. The error_code form gives an empty list for a missing directory instead of
// throwing.
std::vector<fs::path> fillFiles(const fs::path& directory) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.path().filename().wstring().rfind(L"zero", 0) == 0) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

fs::path desktopFolder() {
    wchar_t path[MAX_PATH] = {};
    // The program's default directory is "zeroes" in this folder, as the first test checks.
    // CSIDL_FLAG_CREATE makes sure the folder exists.
    SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE, nullptr, 0, path);
    return fs::path(path);
}

class ProgramProcess : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // Naming the folder after this test process keeps concurrent test processes apart.
        // remove_all clears what an earlier run with the same id left behind.
        workFolder_ = fs::path(temp) / (L"vellumite-e2e-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(workFolder_);
        // Both folders get the planted explorer.exe and MSFTEDIT.DLL. Only the program folder gets
        // vellumite.exe, and the other one becomes its current directory in start().
        for (const fs::path& folder : {programFolder_, currentFolder_}) {
            fs::create_directories(workFolder_ / folder);
            const fs::path place = workFolder_ / folder;
            fs::copy_file(windowsPathOf(RECORDING_EXPLORER_EXE), place / "explorer.exe");
            fs::copy_file(windowsPathOf(PLANTED_LIBRARY), place / "MSFTEDIT.DLL");
        }
        fs::copy_file(windowsPathOf(VELLUMITE_EXE), workFolder_ / programFolder_ / "vellumite.exe");
        // Cleared before every test, so no test sees another test's files or the plain file the
        // error test puts in its place.
        zeroes_ = desktopFolder() / "zeroes";
        fs::remove_all(zeroes_);
    }

    void TearDown() override {
        started_.reset();
        // The process is ended with code 1 only if start() created it. TearDown then waits up to
        // 10 s before closing both handles.
        if (process_.hProcess) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, 10000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        // Removal errors go to error_code so that cleanup never throws from TearDown.
        std::error_code error;
        fs::remove_all(zeroes_, error);
        fs::remove_all(workFolder_, error);
    }

    void start() {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // The path is quoted because the temp folder may contain spaces.
        std::wstring commandLine =
            L"\"" + (workFolder_ / programFolder_ / "vellumite.exe").wstring() + L"\"";
        // CreateProcessW may write into the command line, so it gets a writable buffer.
        // ASSERT_TRUE only leaves this method, which is why callers wrap start() in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   (workFolder_ / currentFolder_).c_str(), &startup, &process_));
        started_.emplace(process_.dwProcessId);
    }

    HWND waitForWindow(const std::wstring& title) {
        HWND found = nullptr;
        // The assignment inside the lambda keeps the last lookup, so found is null if the window
        // never appeared.
        waitUntil([&] { return (found = topLevelWindow(process_.dwProcessId, title)) != nullptr; });
        return found;
    }

    void dismissDisclaimer() {
        HWND box = waitForWindow(L"DISCLAIMER");
        ASSERT_NE(box, nullptr);
        // The main window's title must not be present while the disclaimer is up.
        EXPECT_EQ(topLevelWindow(process_.dwProcessId, L"Vellumite 0.1"), nullptr)
            << "the disclaimer comes before any window";
        const StoredBlock stored = disclaimerTextBlock();
        std::wstring expected;
        // Each stored byte is widened to one wide character to build the expected text.
        for (std::size_t i = 0; i < stored.size; ++i) expected += static_cast<wchar_t>(stored.data[i]);
        // 0xFFFF is the number of a standard message box's text control.
        EXPECT_EQ(windowText(GetDlgItem(box, 0xFFFF)), expected);
        // Posting IDOK closes the box just as pressing OK would.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        main_ = waitForWindow(L"Vellumite 0.1");
        ASSERT_NE(main_, nullptr);
    }

    std::wstring text(int id) { return windowText(GetDlgItem(main_, id)); }
    void type(int id, const std::wstring& value) {
        // WM_SETTEXT is sent, so the field holds the new text before the next step runs.
        SendMessageW(GetDlgItem(main_, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
    }
    void choosePattern(const std::wstring& item) {
        HWND list = GetDlgItem(main_, fillTypeList);
        // If the item is not found, CB_FINDSTRINGEXACT gives CB_ERR, and CB_SETCURSEL with that
        // value clears the selection.
        SendMessageW(list, CB_SETCURSEL,
                     SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(item.c_str())),
                     0);
    }
    void pressStart() {
        // Posted, not sent: the press may show a modal box that this driver closes.
        PostMessageW(main_, WM_COMMAND, MAKEWPARAM(startButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(main_, startButton)));
    }
    bool waitForText(int id, const std::wstring& value) {
        return waitUntil([&] { return text(id) == value; });
    }
    DWORD closeAndWaitForExit() {
        PostMessageW(main_, WM_CLOSE, 0, 0);
        // This non-zero value is returned if the process has not ended within 60 s, so a test
        // expecting 0 fails.
        DWORD exitCode = 259;
        if (WaitForSingleObject(process_.hProcess, 60000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process_.hProcess, &exitCode);
        }
        return exitCode;
    }
    // Whatever lies beside the program or in its current directory that it started
    // or loaded: the planted explorer.exe's record, the planted library's marker.
    std::vector<fs::path> plantedFilesUsed() const {
        std::vector<fs::path> used;
        for (const fs::path& folder : {programFolder_, currentFolder_}) {
            for (const fs::path& trace : {workFolder_ / folder / "opened.txt",
                                          loadMarkerOf(workFolder_ / folder / "MSFTEDIT.DLL")}) {
                if (fs::exists(trace)) used.push_back(trace);
            }
        }
        return used;
    }

    // These names are relative to workFolder_.
    const fs::path programFolder_ = "program";
    const fs::path currentFolder_ = "current";
    fs::path workFolder_;
    fs::path zeroes_;
    PROCESS_INFORMATION process_{};
    std::optional<StartedPrograms> started_;  // what the program starts
    HWND main_ = nullptr;
};

TEST_F(ProgramProcess, FillsTheDefaultDirectoryAndStopsOnRequest) {
    ASSERT_NO_FATAL_FAILURE(start());
    dismissDisclaimer();
    EXPECT_TRUE(waitForText(statusLine, L"Idle"));
    EXPECT_EQ(text(directoryLine), L"DIRECTORY: " + zeroes_.wstring() + L"\\");

    // Leading spaces and trailing non-digits must be stripped when Start is pressed. "  2x" must
    // become "2" and "3abc" must become "3".
    type(sizeField, L"  2x");
    type(countField, L"3abc");
    choosePattern(L"ALL ONE");
    pressStart();
    EXPECT_TRUE(waitForText(countField, L"3"));
    EXPECT_EQ(text(sizeField), L"2");
    EXPECT_TRUE(waitForText(startButton, L"GO"));
    // Three files of 2 MB are done: the status shows the last file number and the per-file size.
    EXPECT_TRUE(waitForText(statusLine, L"Current file: 3 :: Filled: 2MB"));
    const std::vector<fs::path> files = fillFiles(zeroes_);
    ASSERT_EQ(files.size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].filename().wstring().rfind(L"zero" + std::to_wstring(i) + L".", 0), 0u);
        // ALL ONE fills every byte with 0xFF, giving 2 × 1048576 bytes per file.
        EXPECT_EQ(readFile(files[i]), std::string(2 * 1048576, '\xFF'));
    }
    // After a completed run, exactly one file manager is started, from the system folders. It is
    // given the directory with a trailing backslash.
    const StartedProgram fileManager = started_->takeOne();
    EXPECT_TRUE(isInSystemFolders(fileManager.imagePath)) << fileManager.imagePath;
    EXPECT_EQ(fileManager.commandLine, L"\"explorer.exe\" \"" + zeroes_.wstring() + L"\\\"");

    // 1000 files of 8 MB keep the run going long enough to stop it by hand.
    type(sizeField, L"8");
    type(countField, L"1000");
    choosePattern(L"ALL ZERO");
    pressStart();
    EXPECT_TRUE(waitForText(startButton, L"STOP"));
    // Waits until the status moves on from the first run's final line, so the new run is known to
    // be writing.
    EXPECT_TRUE(waitUntil([&] {
        const std::wstring status = text(statusLine);
        return status != L"Current file: 3 :: Filled: 2MB";
    }));
    // The first press stops the run and the second must not leave it stuck. Either way the button
    // must end on GO.
    pressStart();
    pressStart();
    EXPECT_TRUE(waitForText(startButton, L"GO"));
    // A stopped run must leave each file at a whole number of MiB.
    for (const fs::path& file : fillFiles(zeroes_)) EXPECT_EQ(fs::file_size(file) % 1048576, 0u);
    EXPECT_EQ(closeAndWaitForExit(), 0u);
}

TEST_F(ProgramProcess, NameOfAFileShowsTheErrorBoxAndChangesNothing) {
    // A plain file named "zeroes" stands where the directory must go.
    std::ofstream(zeroes_) << "keep me";
    ASSERT_NO_FATAL_FAILURE(start());
    dismissDisclaimer();
    type(sizeField, L"  2x");
    // Twice, to show that the error repeats and leaves the state untouched. The size field is not
    // normalised and the button stays GO.
    for (int press = 0; press < 2; ++press) {
        pressStart();
        HWND box = waitForWindow(L"ERROR");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(windowText(GetDlgItem(box, 0xFFFF)),
                  L"Cannot use or create the directory, or the specified name is a file");
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(waitUntil([&] { return topLevelWindow(process_.dwProcessId, L"ERROR") == nullptr; }));
        EXPECT_EQ(text(sizeField), L"  2x");
        EXPECT_EQ(text(startButton), L"GO");
    }
    EXPECT_EQ(closeAndWaitForExit(), 0u);
    EXPECT_EQ(readFile(zeroes_), "keep me");
    EXPECT_TRUE(started_->now().empty()) << "a file manager was started";
}

TEST_F(ProgramProcess, TakesNoLibraryOrProgramPlantedBesideItOrInItsCurrentDirectory) {
    ASSERT_NO_FATAL_FAILURE(start());
    dismissDisclaimer();
    // The Help/About command is posted with high word 0, as a menu command.
    PostMessageW(main_, WM_COMMAND, MAKEWPARAM(helpAboutItem, 0), 0);
    HWND help = waitForWindow(helpWindowTitle);
    ASSERT_NE(help, nullptr);
    HWND textBox = GetDlgItem(help, helpTextBox);
    EXPECT_NE(textBox, nullptr) << "no rich edit class to make the text box of";
    // The comparison is ordinal and ignores case.
    EXPECT_EQ(CompareStringOrdinal(classNameOf(textBox).c_str(), -1, L"RICHEDIT50W", -1, TRUE),
              CSTR_EQUAL);
    // Carriage returns are removed on both sides before comparing.
    EXPECT_EQ(withoutCarriageReturns(windowText(textBox)),
              withoutCarriageReturns(std::wstring(creditLine) + L"\r\n" + helpTextForDisplay()));

    type(sizeField, L"1");
    type(countField, L"1");
    pressStart();
    EXPECT_TRUE(waitForText(statusLine, L"Current file: 1 :: Filled: 1MB"));
    const StartedProgram fileManager = started_->takeOne();
    EXPECT_TRUE(isInSystemFolders(fileManager.imagePath)) << fileManager.imagePath;
    EXPECT_EQ(fileManager.commandLine, L"\"explorer.exe\" \"" + zeroes_.wstring() + L"\\\"");

    EXPECT_EQ(closeAndWaitForExit(), 0u);
    // Neither the explorer.exe record nor the library marker may exist in either folder.
    EXPECT_EQ(plantedFilesUsed(), std::vector<fs::path>{});
}

TEST_F(ProgramProcess, ClosingTheMainWindowDuringARunEndsWithCodeZero) {
    ASSERT_NO_FATAL_FAILURE(start());
    dismissDisclaimer();
    // 1000 files of 16 MB ensure the window is closed mid-run.
    type(sizeField, L"16");
    type(countField, L"1000");
    pressStart();
    // Waits until the first file is being filled.
    EXPECT_TRUE(waitUntil([&] { return text(statusLine).rfind(L"Current file: 1", 0) == 0; }));
    EXPECT_EQ(closeAndWaitForExit(), 0u);
    const std::vector<fs::path> files = fillFiles(zeroes_);
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        EXPECT_EQ(fs::file_size(file) % 1048576, 0u) << file;
        // No pattern is chosen in this test, and every byte written must be zero.
        EXPECT_EQ(readFile(file).find_first_not_of('\0'), std::string::npos) << file;
    }
}

}  // namespace
