// The command-line program's entry on Windows: the wide-character command line, so
// that every path arrives whole, handed on as UTF-8.
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/text.h"

int wmain(int argc, wchar_t** argv) {
    // Before anything else loads: libraries only from the system folder, never from
    // beside the program or the current directory.
    platform::hardenLibrarySearch();
    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index) arguments.push_back(platform::wideToUtf8(argv[index]));
    return runConsoleProgram(arguments);
}
