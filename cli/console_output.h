// Standard output and standard error of a run, shared by the run's thread (file
// events, messages) and the main thread (progress), one line at a time.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "cli/options.h"

class ConsoleOutput {
public:
    explicit ConsoleOutput(const CommandLineOptions& options);

    // A JSON line on standard output, with --json only.
    void event(const std::string& line);
    // The progress line on standard error, redrawn in place; only on a terminal and
    // without --json and --quiet.
    void progress(const std::string& line);
    // A line for people on standard error, over the progress line.
    void message(const std::string& line);

private:
    const bool json_;
    const bool showProgress_;
    std::mutex lock_;
    std::size_t shownWidth_ = 0;
};
