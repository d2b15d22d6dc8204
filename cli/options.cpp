/*
 * Reads the program's arguments into CommandLineOptions through CLI11. declareOptions registers
 * each option with a strict reader, and registers the rules between options with an OptionRules.
 * parseCommandLine runs the parser and turns help, version and parse errors into outcomes. It then
 * applies the --audit checks that are made on the parsed values together, and the --all default
 * size. The OptionRules must outlive the parse, because a broken rule's error is mapped back to
 * words through it.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <limits>
#include <string>
#include <utility>

#include "cli/help_text.h"
#include "cli/option_rules.h"

namespace {

// With --all, files of 1 GiB: far below the 4 GiB limit of FAT32.
constexpr std::int32_t allSizePerFileMiB = 1024;

// Reads as a count but refuses 0, so a given --rate is always at least 1. Without --rate, rateMiB
// keeps its default.
bool parseRate(const std::string& text, std::int32_t& value) {
    std::int32_t rate = 0;
    if (!parseCount(text, rate) || rate == 0) return false;
    value = rate;
    return true;
}

// The options and the rules between them. Numbers are read strictly by the command line's
// own readers: the parser's conversion would take "1e3", "0x10", " 5" or "010" (as 8).
void declareOptions(CLI::App& app, CommandLineOptions& options, OptionRules& rules) {
    // Help first, before any value is checked: the checks run in the options' order.
    app.set_help_flag();
    // CallForHelp is caught in parseCommandLine, which answers with the help text and starts no
    // run.
    app.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); },
                          "Print this help message and exit");
    app.set_version_flag("-V,--version", programVersion, "Print the version and exit");
    // Each reader stores the value through the option's callback and also runs as the option's
    // check. A text it refuses becomes a usage error that names the option and the text.
    CLI::Option* count =
        addReadOption<std::int32_t>(app, "-n,--count", options.fileCount, parseCount,
                                    "is not a whole number from 0 to 2147483647",
                                    "Number of fill files (default 100)")
            ->type_name("N");
    CLI::Option* size =
        addReadOption<std::int32_t>(app, "-s,--size", options.sizePerFileMiB, parseCount,
                                    "is not a whole number from 0 to 2147483647",
                                    "Size of each file in MiB (default 100)")
            ->type_name("MIB");
    addReadOption<FillType>(app, "-p,--pattern", options.fillType, fillTypeFromName,
                            "is not one of zero, one, random",
                            "Fill pattern: zero (0x00), one (0xFF) or random (default zero)")
        ->type_name("zero|one|random");
    // A flag without a value. Its pointer is kept for the rules below and for the --size check.
    CLI::Option* all =
        app.add_flag("-a,--all", options.all, "Fill all the free space of DIRECTORY's volume");
    CLI::Option* reserve =
        addReadOption<std::int64_t>(app, "-r,--reserve", options.reserveBytes, parseSize,
                                    "is not a size: whole number with K, M, G or T, or bytes",
                                    "With --all: leave at least SIZE free (K, M, G, T; default 0)")
            ->type_name("SIZE");
    CLI::Option* remove = app.add_flag("--remove", options.remove,
                                       "When the run ends, delete the files it created");
    app.add_flag("--verify", options.verify, "Read each file back from the medium and compare it");
    CLI::Option* trim = app.add_flag("--trim", options.trim,
                                     "With --remove: trim the volume's free space at the end");
    app.add_flag("--background", options.background, "Run at the lowest I/O and CPU priority");
    addReadOption<std::int32_t>(app, "--rate", options.rateMiB, parseRate,
                                "is not a whole number from 1 to 2147483647",
                                "Write at most MIB MiB per second")
        ->type_name("MIB");
    app.add_flag("--dry-run", options.dryRun,
                 "Tell what the run would do and reach, and write nothing");
    CLI::Option* audit = app.add_flag(
        "--audit", options.audit,
        "Read every free block from the device and compare it (after --all --remove, or alone)");
    // Any text is taken here; no reader checks it.
    app.add_option("--report", options.reportPath,
                   "Write the run's record to FILE as one JSON document")
        ->type_name("FILE");
    app.add_flag("--json", options.json,
                 "Progress and result as JSON lines on standard output, and nothing else there");
    app.add_flag("-q,--quiet", options.quiet, "No progress display");
    // required(): a command line without DIRECTORY is a usage error from CLI11.
    app.add_option("DIRECTORY", options.directory, "Directory that receives the fill files")
        ->required()
        ->type_name("");

    rules.excludes(all, count, "--all and --count exclude each other: --all fills the free space");
    rules.excludes(audit, count,
                   "--audit and --count exclude each other: the audit follows --all --remove, or runs alone");
    // The words are built only when the error is told, from the first text given to --reserve,
    // e.g. "--reserve '10G' is only for --all".
    rules.needs(reserve, all, [reserve] {
        return "--reserve '" + reserve->results().front() + "' is only for --all";
    });
    rules.needs(trim, remove, [] {
        return "--trim needs --remove: the free space is trimmed once this run's files are removed";
    });
    // A second check on --size. A text that is not a count passes here, since the reader's check
    // refuses it. A 0 given together with --all is refused: "-a -s 0" gives "'0' with --all: the
    // files must hold at least 1 MiB".
    size->check([all](const std::string& text) {
        std::int32_t mib = 0;
        const bool empty = all->count() > 0 && parseCount(text, mib) && mib == 0;
        return empty ? "'" + text + "' with --all: the files must hold at least 1 MiB" : std::string();
    });
}

// What --audit asks of the rest: after a run the run's files gone; alone, no option of a
// run and a pattern it can compare. Empty when all is well.
std::string auditRuleBroken(const CLI::App& app, const CommandLineOptions& options) {
    // Runs after CLI11's parse, on the values it produced. Without --audit nothing is checked.
    if (!options.audit) return {};
    if (options.all) {
        if (!options.remove) {
            return "--audit after --all needs --remove: the audit reads the free space once the run's "
                   "files are gone";
        }
        return {};
    }
    // app.count tells whether an option was given at all, which the value cannot: "--size 100"
    // equals the default.
    for (const char* const option : {"--size", "--remove", "--verify", "--rate"}) {
        if (app.count(option) > 0) {
            return std::string(option) + " with --audit needs --all: --audit alone writes nothing, it "
                                         "reads the volume as it is";
        }
    }
    // Checked by value, so an explicit "--pattern zero" or "--pattern one" passes, as does no
    // --pattern.
    if (options.fillType == FillType::Random) {
        return "--pattern random with --audit needs --all --remove: an audit alone has no run whose "
               "random bytes it could compare with";
    }
    return {};
}

}  // namespace

// Refuses an empty text and any sign, space or prefix. Leading zeros stay decimal: "010" is 10.
bool parseCount(const std::string& text, std::int32_t& value) {
    if (text.empty()) return false;
    std::int64_t number = 0;
    for (const char character : text) {
        // The sum is held in 64 bits and bounded after each digit, so "2147483648" fails on its
        // last digit before any overflow. value is written only on success.
        if (character < '0' || character > '9') return false;
        number = number * 10 + (character - '0');
        if (number > std::numeric_limits<std::int32_t>::max()) return false;
    }
    value = static_cast<std::int32_t>(number);
    return true;
}

// Only the uppercase suffixes K, M, G and T are taken. A lowercase one stays in the digits and
// fails the digit test.
bool parseSize(const std::string& text, std::int64_t& bytes) {
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K': shift = 10; break;
            case 'M': shift = 20; break;
            case 'G': shift = 30; break;
            case 'T': shift = 40; break;
            default: break;
        }
        if (shift > 0) digits.pop_back();
    }
    // A bare suffix such as "M" is empty here and refused, as is an empty text.
    if (digits.empty()) return false;
    // The bound is lowered by the shift so that the final shift cannot overflow. With T, largest
    // is (2^63 - 1) >> 40 = 8388607, so "8388607T" passes and "8388608T" fails.
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max() >> shift;
    std::int64_t number = 0;
    for (const char character : digits) {
        if (character < '0' || character > '9') return false;
        const int digit = character - '0';
        // Tested before multiplying: number * 10 + digit stays within largest exactly when number
        // <= (largest - digit) / 10 in integer division.
        if (number > (largest - digit) / 10) return false;
        number = number * 10 + digit;
    }
    bytes = number << shift;
    return true;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    CLI::App app(helpDescription, "vellumite-cli");
    app.footer(helpFooter);
    app.get_formatter()->column_width(28);
    OptionRules rules;
    declareOptions(app, parsed.options, rules);

    // CLI11's parse of a vector takes the arguments last first. After reversing, the program's
    // name is at the back, where pop_back drops it.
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
        // A CLI11 error that matches a recorded rule is told in that rule's words; any other keeps
        // CLI11's text.
        parsed.error = rules.wordsFor(error);
        return parsed;
    }
    // Reached only after a clean parse, so the audit rules see every value already read.
    if (std::string broken = auditRuleBroken(app, parsed.options); !broken.empty()) {
        parsed.outcome = ParsedCommandLine::Outcome::UsageError;
        parsed.error = std::move(broken);
        return parsed;
    }
    // Only when --size was not given: an explicit --size, even "--size 100", is kept with --all.
    if (parsed.options.all && app.count("--size") == 0) {
        parsed.options.sizePerFileMiB = allSizePerFileMiB;
    }
    return parsed;
}
