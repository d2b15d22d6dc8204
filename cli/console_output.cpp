/*
 * One mutex puts every console write from both threads one after the other. shownWidth_ records
 * the width of the progress line last drawn on standard error, so a later progress line can pad
 * over it and a message can blank it first. JSON events go to standard output and leave that width
 * alone.
 */
#include "cli/console_output.h"

#include "platform/console.h"

ConsoleOutput::ConsoleOutput(const CommandLineOptions& options)
    : json_(options.json),
      showProgress_(!options.json && !options.quiet &&
                    platform::isTerminal(platform::ConsoleStream::Error)) {}

void ConsoleOutput::event(const std::string& line) {
    if (!json_) return;
    const std::lock_guard hold(lock_);
    platform::writeText(platform::ConsoleStream::Output, line);
}

void ConsoleOutput::progress(const std::string& line) {
    if (!showProgress_) return;
    const std::lock_guard hold(lock_);
    // Padded over the previous line: a terminal need not know erasing sequences.
    std::string shown = "\r" + line;
    if (line.size() < shownWidth_) shown.append(shownWidth_ - line.size(), ' ');
    shownWidth_ = line.size();
    platform::writeText(platform::ConsoleStream::Error, shown);
}

void ConsoleOutput::message(const std::string& line) {
    const std::lock_guard hold(lock_);
    std::string shown;
    // Blanks the progress line before the message, so the message starts at column 0. The next
    // progress line is then drawn fresh below it.
    if (shownWidth_ > 0) shown = "\r" + std::string(shownWidth_, ' ') + "\r";
    shownWidth_ = 0;
    platform::writeText(platform::ConsoleStream::Error, shown + line);
}
