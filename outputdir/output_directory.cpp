// The window's side of the output directory: its default, the folder picker, the
// check-and-create step before a run with its error box, and the file-manager window
// opened on it. The rule itself (directory_rule.cpp) is the command line's too.
#include "outputdir/output_directory.h"

#include <cstddef>

#include "outputdir/launch.h"
#include "platform/files.h"
#include "platform/shell.h"


std::wstring defaultOutputDirectory() {
    return platform::desktopFolderPath() + L"zeroes" + platform::pathSeparator();
}

std::wstring pickerInitialSelection(const std::wstring& outputDirectory) {
    std::wstring selection = outputDirectory.substr(0, classicPathLimit - 1);
    // A root keeps its separator: "C:\" with drive letters, "/" without them.
    const std::size_t rootLength = platform::hasDrivePaths() ? 3 : 1;
    if (selection.size() > rootLength && selection.back() == platform::pathSeparator()) {
        selection.pop_back();
    }
    return selection;
}

bool chooseOutputDirectory(platform::Toolkit& toolkit, FillJob& job) {
    const std::wstring initial = pickerInitialSelection(readOutputDirectory(job));
    const std::wstring chosen = toolkit.pickFolder(L"Select output directory", initial);
    if (chosen.empty()) return false;
    replaceOutputDirectory(job, platform::withClosingSeparator(chosen));
    return true;
}

bool prepareOutputDirectory(platform::Toolkit& toolkit, const std::wstring& directory) {
    if (!ensureOutputDirectory(directory)) {
        showMessage(toolkit, L"ERROR",
                    L"Cannot use or create the directory, or the specified name is a file");
        return false;
    }
    launchExternal(platform::fileManagerProgram(), L"\"" + directory + L"\"", L"");
    return true;
}
