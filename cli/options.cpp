#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <limits>

namespace {

constexpr const char* programVersion = "vellumite-cli 0.1";

constexpr const char* programDescription =
    "Fills the free space of a volume with fill files: N files (--count) of MIB MiB each "
    "(--size), or "
    "with --all as many as the free space takes, all bytes 0x00 (zero), all bytes 0xFF "
    "(one) or pseudo-random bytes (random), written into DIRECTORY one 1 MiB block at a "
    "time. DIRECTORY is created when it is missing (one level only). The fill files are "
    "named zero<index>.<local time>; --remove deletes them when the run ends, otherwise "
    "delete them yourself once the volume has been filled.";

constexpr const char* programFooter =
    "Exit status:\n"
    "  0    every file asked for was written whole; with --all, the free space is filled\n"
    "       (free space the file system kept from every write is told: unreached_bytes)\n"
    "  1    the run could not start: DIRECTORY cannot be used or created, or names a file\n"
    "  2    usage error\n"
    "  3    the run ended short: the volume is full (no space, a quota, a file size limit)\n"
    "  4    --verify found data that differs from what was written\n"
    "  5    the medium or the file system failed: a create, write, flush or read back failed\n"
    "       for another reason (the operation, the file and the system's reason are told)\n"
    "  130  stopped by SIGINT (Ctrl+C; on Windows also Ctrl+Break)\n"
    "  143  stopped by SIGTERM\n"
    "\n"
    "Ctrl+C, SIGINT and SIGTERM stop the run after the block being written; the file is\n"
    "closed with whole blocks only.\n"
    "\n"
    "--all writes files of --size MiB (1024 unless given; not with --count), the last one\n"
    "shorter. Without --reserve it writes until the volume refuses, then in smaller\n"
    "pieces down to the file system's block, so that every free block is overwritten.\n"
    "With --reserve SIZE it ends with at least SIZE and less than SIZE + 1 MiB free. SIZE\n"
    "is a whole number with K, M, G or T (powers of 1024), or bytes without one. Keep a\n"
    "reserve on a system drive: while a volume is full, whatever writes to it fails.\n"
    "Without --reserve the fill first goes down to a working reserve (1 % of the volume,\n"
    "at most 1 GiB), then fills the rest in one go; the end event tells how long the\n"
    "volume was below it (full_seconds, from full_from to full_until after the start).\n"
    "\n"
    "Without --reserve, --all wipes in phases, each begun with a phase event (every\n"
    "progress event names its phase): data, the free space as above less a room for\n"
    "directories; metadata, empty files in many directories until the file system\n"
    "takes no more, so that its free inodes, MFT records and tree and directory blocks\n"
    "are written over (on XFS until its log has gone round), then the room that is left\n"
    "(metadata_files; at most 4,000,000 files and 300 s, and metadata_limit, files or\n"
    "time, says when a limit ended it), and last, as root, the space ext4 holds back\n"
    "even from root, released for a moment and restored at once, however the run ends\n"
    "(held_back_bytes; held_back_error when it could not be); remove, with --remove,\n"
    "all the run made (the sweep's files go in any case); trim, with --trim. Fill files\n"
    "are stored uncompressed (btrfs: no copy-on-write; Windows: compression off). The\n"
    "end event tells the free space no write reached and why (unreached_bytes,\n"
    "unreached: root's reserve for a normal user, XFS's reserve for its own trees), and\n"
    "so does the summary; it does not change the exit status.\n"
    "\n"
    "--remove deletes only the files of this run, however it ends, once their data is on\n"
    "the medium. --verify reads each closed file back from the medium (not the cache)\n"
    "and compares it with what was written; after a difference the run goes on with the\n"
    "next file and ends with exit status 4.\n"
    "With --remove the files have no name where the file system allows it (Linux\n"
    "O_TMPFILE; Windows: deleted when closed), kept open until the end: a killed run\n"
    "leaves nothing, its space comes back when the process ends. Elsewhere (FUSE file\n"
    "systems) they are named; the start event says which (unnamed_files).\n"
    "\n"
    "Fill files are only ever created where no file of their name exists. With --json,\n"
    "paths are valid UTF-8; a path that is not has U+FFFD there and its exact bytes in\n"
    "hexadecimal beside it (directory_bytes, path_bytes).\n"
    "\n"
    "--trim (with --remove) then asks the file system to discard its free space, so that\n"
    "an SSD, a thin-provisioned disk or a virtual disk image takes the space back (Linux:\n"
    "FITRIM, as root; Windows: defrag VOLUME /L, as administrator). Only when every file\n"
    "of the run was removed and no signal stopped it. A volume that cannot trim is told\n"
    "in the summary and the end event; it does not change the exit status.\n"
    "\n"
    "--background gives the run the lowest I/O and CPU priority the system offers (Linux:\n"
    "the idle I/O class and nice 19; Windows: the idle priority class in background\n"
    "mode), so that a server's own work goes first. A refusal is told, not fatal.\n"
    "\n"
    "--rate MIB holds the writes to MIB MiB/s (1 to 2147483647), averaged over a second.";

std::string strictNumberError(const std::string& option, const std::string& text) {
    return option + ": '" + text + "' is not a whole number from 0 to 2147483647";
}

// With --all, files of 1 GiB: far below the 4 GiB limit of FAT32.
constexpr std::int32_t allSizePerFileMiB = 1024;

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
    if (digits.empty()) return false;
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max() >> shift;
    std::int64_t number = 0;
    for (const char character : digits) {
        if (character < '0' || character > '9') return false;
        const int digit = character - '0';
        if (number > (largest - digit) / 10) return false;
        number = number * 10 + digit;
    }
    bytes = number << shift;
    return true;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    CommandLineOptions& options = parsed.options;

    CLI::App app(programDescription, "vellumite-cli");
    app.footer(programFooter);
    app.get_formatter()->column_width(28);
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
    app.add_flag("-a,--all", options.all, "Fill all the free space of DIRECTORY's volume");
    std::string reserveText;
    app.add_option("-r,--reserve", reserveText,
                   "With --all: leave at least SIZE free (K, M, G, T; default 0)")
        ->type_name("SIZE");
    app.add_flag("--remove", options.remove, "When the run ends, delete the files it created");
    app.add_flag("--verify", options.verify,
                 "Read each file back from the medium and compare it");
    app.add_flag("--trim", options.trim, "With --remove: trim the volume's free space at the end");
    app.add_flag("--background", options.background, "Run at the lowest I/O and CPU priority");
    std::string rateText;
    app.add_option("--rate", rateText, "Write at most MIB MiB per second")->type_name("MIB");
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
    if (options.all && app.count("--count")) {
        return usageError("--all and --count exclude each other: --all fills the free space");
    }
    if (app.count("--reserve") && !options.all) {
        return usageError("--reserve '" + reserveText + "' is only for --all");
    }
    if (app.count("--reserve") && !parseSize(reserveText, options.reserveBytes)) {
        return usageError("--reserve: '" + reserveText +
                          "' is not a size: whole number with K, M, G or T, or bytes");
    }
    if (options.all && !app.count("--size")) options.sizePerFileMiB = allSizePerFileMiB;
    if (options.all && options.sizePerFileMiB == 0) {
        return usageError("--size: '0' with --all: the files must hold at least 1 MiB");
    }
    if (app.count("--rate") && (!parseCount(rateText, options.rateMiB) || options.rateMiB == 0)) {
        return usageError("--rate: '" + rateText + "' is not a whole number from 1 to 2147483647");
    }
    if (options.trim && !options.remove) {
        return usageError("--trim needs --remove: the free space is trimmed once this run's "
                          "files are removed");
    }
    if (!fillTypeFromName(patternText, options.fillType)) {
        return usageError("--pattern: '" + patternText + "' is not one of zero, one, random");
    }
    return parsed;
}
