// The command line's advice where a run leaves what it could have reached with more
// rights or another option, or leaves something behind: what to run or do next, in plain
// words, for the summary's last lines and the end event's `hint` (and the dry run's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/report.h"

struct HintFacts {
    // A full wipe by a user other than the administrator: the bytes a run as the
    // administrator would reach beyond it (0: none).
    std::int64_t administratorBytes = 0;
    // --all without --remove, and the fill files hold the volume's free space (down to
    // `reserveBytes`).
    bool fillFilesStay = false;
    std::int64_t reserveBytes = 0;
    // --remove where the file system takes no files without a name: its kind ("fuseblk")
    // and the directory (UTF-8), for the words.
    bool namedFilesWithRemove = false;
    std::string fileSystem;
    std::string directory;
};

// The hints that apply, each once.
std::vector<std::string> hintsOf(const HintFacts& facts);

// The hints of a run that began, from its plan, its outcome and the volume now.
std::vector<std::string> hintsOfRun(const RunSummary& summary);

// As the end event carries them: joined by "; ".
std::string joinedHints(const std::vector<std::string>& hints);

// A hint as a line for people, with its line feed: "vellumite-cli: hint: run as root ...".
std::string hintLine(const std::string& hint);
