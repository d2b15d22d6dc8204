#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <limits>

namespace {

constexpr const char* programVersion = "vellumite-cli 0.1";

constexpr const char* programDescription =
    "Fills the free space of a volume with fill files: N files (--count) of MIB MiB each "
    "(--size), "
    "all bytes 0x00 (zero), all bytes 0xFF (one) or pseudo-random bytes (random), written "
    "into DIRECTORY one 1 MiB block at a time. DIRECTORY is created when it is missing "
    "(one level only). The fill files are named zero<index>.<local time> and are never "
    "deleted: delete them yourself once the volume has been filled.";

constexpr const char* programFooter =
    "Exit status:\n"
    "  0    every file asked for was written whole\n"
    "  1    the run could not start: DIRECTORY cannot be used or created, or names a file\n"
    "  2    usage error\n"
    "  3    the run ended short: the volume refused a write, or a file could not be created\n"
    "  130  stopped by SIGINT (Ctrl+C; on Windows also Ctrl+Break)\n"
    "  143  stopped by SIGTERM\n"
    "\n"
    "Ctrl+C, SIGINT and SIGTERM stop the run after the block being written; the file is\n"
    "closed with whole blocks only.";

std::string strictNumberError(const std::string& option, const std::string& text) {
    return option + ": '" + text + "' is not a whole number from 0 to 2147483647";
}

}  // namespace

bool parseCount(const std::string& text, std::int32_t& value) {
    if (text.empty()) return false;
    std::int64_t number = 0;
    for (const char character : text) {
        if (character < '0' || character > '9') return false;
        number = number * 10 + (character - '0');
        if (number > std::numeric_limits<std::int32_t>::max()) return false;
    }
    value = static_cast<std::int32_t>(number);
    return true;
}

bool fillTypeFromName(const std::string& name, FillType& fillType) {
    if (name == "zero") {
        fillType = FillType::AllZero;
    } else if (name == "one") {
        fillType = FillType::AllOne;
    } else if (name == "random") {
        fillType = FillType::Random;
    } else {
        return false;
    }
    return true;
}

const char* fillTypeName(FillType fillType) {
    switch (fillType) {
        case FillType::AllOne: return "one";
        case FillType::Random: return "random";
        case FillType::AllZero: break;
    }
    return "zero";
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    CommandLineOptions& options = parsed.options;

    CLI::App app(programDescription, "vellumite-cli");
    app.footer(programFooter);
    app.get_formatter()->column_width(26);
    app.set_version_flag("-V,--version", programVersion, "Print the version and exit");
    // Numbers are taken as text and checked here: the parser's own conversion would
    // take "1e3", "0x10" or " 5" too.
    std::string countText, sizeText, patternText = "zero";
    app.add_option("-n,--count", countText, "Number of fill files (default 100)")
        ->type_name("N");
    app.add_option("-s,--size", sizeText, "Size of each file in MiB (default 100)")
        ->type_name("MIB");
    app.add_option("-p,--pattern", patternText,
                   "Fill pattern: zero (0x00), one (0xFF) or random (default zero)")
        ->type_name("zero|one|random");
    app.add_flag("--json", options.json,
                 "Progress and result as JSON lines on standard output, and nothing else there");
    app.add_flag("-q,--quiet", options.quiet, "No progress display");
    app.add_option("DIRECTORY", options.directory, "Directory that receives the fill files")
        ->required()
        ->type_name("");

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    if (!reversed.empty()) reversed.pop_back();  // the program's name
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        parsed.outcome = ParsedCommandLine::Outcome::Informed;
        parsed.output = app.help();
        return parsed;
    } catch (const CLI::CallForVersion&) {
        parsed.outcome = ParsedCommandLine::Outcome::Informed;
        parsed.output = std::string(programVersion) + "\n";
        return parsed;
    } catch (const CLI::ParseError& error) {
        parsed.outcome = ParsedCommandLine::Outcome::UsageError;
        parsed.error = error.what();
        return parsed;
    }

    const auto usageError = [&parsed](std::string message) {
        parsed.outcome = ParsedCommandLine::Outcome::UsageError;
        parsed.error = std::move(message);
        return parsed;
    };
    if (app.count("--count") && !parseCount(countText, options.fileCount)) {
        return usageError(strictNumberError("--count", countText));
    }
    if (app.count("--size") && !parseCount(sizeText, options.sizePerFileMiB)) {
        return usageError(strictNumberError("--size", sizeText));
    }
    if (!fillTypeFromName(patternText, options.fillType)) {
        return usageError("--pattern: '" + patternText + "' is not one of zero, one, random");
    }
    return parsed;
}
