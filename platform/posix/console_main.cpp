// The command-line program's entry on POSIX: the arguments are taken as UTF-8.
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    platform::hardenLibrarySearch();
    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index) arguments.emplace_back(argv[index]);
    return runConsoleProgram(arguments);
}
