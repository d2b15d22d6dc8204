// The command line's options: what a run is asked to do, read strictly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/fill_job.h"

struct CommandLineOptions {
    std::int32_t fileCount = 100;
    std::int32_t sizePerFileMiB = 100;
    FillType fillType = FillType::AllZero;
    std::string directory;  // UTF-8, as given
    bool json = false;
    bool quiet = false;
};

// What reading the command line came to.
struct ParsedCommandLine {
    enum class Outcome { Run, Informed, UsageError } outcome = Outcome::Run;
    CommandLineOptions options;
    std::string output;  // Informed: the text for standard output (--help, --version)
    std::string error;   // UsageError: what is wrong, with what
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// A number of the command line: decimal digits only, 0 to 2,147,483,647.
bool parseCount(const std::string& text, std::int32_t& value);

// "zero", "one", "random" and their patterns.
bool fillTypeFromName(const std::string& name, FillType& fillType);
const char* fillTypeName(FillType fillType);
