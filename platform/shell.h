// Shell services: the desktop folder, starting outside programs, opening addresses.
#pragma once

#include <string>

namespace platform {

// The current user's desktop folder as a file-system path ending with the path
// separator, or empty text when it cannot be determined.
std::wstring desktopFolderPath();

// The program that opens a file-manager window on a directory given as its one
// (quoted) argument: "explorer.exe" on Windows, "xdg-open" elsewhere.
std::wstring fileManagerProgram();

struct ProcessRequest {
    std::wstring target;            // program name or path, unquoted
    std::wstring arguments;         // may be empty
    std::wstring commandLine;       // the quoted target, a space and the arguments
    std::wstring workingDirectory;  // empty: inherit the current directory
};

// Starts a new process. Nothing is waited for; no handle is kept. Answers whether
// a process started. (Windows: CreateProcessW on commandLine; a program named
// without a folder is taken from the Windows folder or the system folder only,
// never from the program's folder or the current directory. Elsewhere: target
// with arguments as its one argument, the enclosing quotation marks removed,
// never through a shell, a bare name looked up on PATH.)
bool startProcess(const ProcessRequest& request);

// Hands a target (a web address, a document) to the shell's default action for
// it; the hand-over is complete when this returns. Answers whether anything started.
// (Windows: a bare name without folder or drive is refused, since the shell would
// search the program's folder and the current directory for it.)
bool shellOpen(const std::wstring& target, const std::wstring& arguments,
               const std::wstring& workingDirectory);

}  // namespace platform
