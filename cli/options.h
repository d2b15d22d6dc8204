// The command line's options: what a run is asked to do, read strictly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/fill_type.h"

struct CommandLineOptions {
    std::int32_t fileCount = 100;
    std::int32_t sizePerFileMiB = 100;
    FillType fillType = FillType::AllZero;
    std::string directory;  // UTF-8, as given
    bool json = false;
    bool quiet = false;
    bool all = false;               // fill the free space of DIRECTORY's volume
    std::int64_t reserveBytes = 0;  // with all: leave at least this much free
    bool remove = false;            // delete this run's files when it ends
    bool verify = false;            // read each file back and compare it
    bool trim = false;              // with remove: trim the volume's free space at the end
    bool background = false;        // the lowest I/O and CPU priority
    std::int32_t rateMiB = 0;       // cap on the writes in MiB/s; 0: none
    bool dryRun = false;            // tell what the run would do, and do nothing
    bool audit = false;             // read every free block from the device and compare it
    std::string reportPath;         // UTF-8: where the run's record goes; empty: nowhere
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

// A size of the command line: decimal digits with an optional suffix K, M, G or T
// (powers of 1024), bytes without one; at most 2^63 - 1 bytes.
bool parseSize(const std::string& text, std::int64_t& bytes);
