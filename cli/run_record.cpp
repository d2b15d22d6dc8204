/*
 * Builds and writes the --report JSON record of one run. RunRecord gathers RecordFacts in steps:
 * the constructor notes the start time, arguments, directory and host; noteVolume adds the plan,
 * the volume's identity, its size and its free space; write stamps the end time and hands the
 * facts and the summary to recordDocument. recordDocument reuses the start and end events by
 * parsing their lines back into JSON, so the record's plan, status, error, unreached and audit
 * fields hold what those events told. With no --report path, usable, noteVolume and write do
 * nothing and answer success.
 */
#include "cli/run_record.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "cli/help_text.h"
#include "cli/json_events.h"
#include "cli/phase_words.h"
#include "cli/summary.h"
#include "cli/text_lines.h"
#include "engine/run.h"
#include "platform/files.h"
#include "platform/report_file.h"
#include "platform/text.h"
#include "platform/volume_accounting.h"

namespace {

// An event line's fields, without the line's own name of the event.
nlohmann::ordered_json fieldsOf(const std::string& line) {
    // Reparses the event's JSON line so the record holds exactly the fields the event told, less
    // its own "event" key.
    nlohmann::ordered_json fields = nlohmann::ordered_json::parse(line);
    fields.erase("event");
    return fields;
}

// The name is programVersion up to its first space; with no space, find gives npos and substr
// keeps the whole string.
std::string programName() {
    const std::string version = programVersion;
    return version.substr(0, version.find(' '));
}

// The version is what follows the first space, so "name 1.2" gives "1.2"; with no space the whole
// string comes back, the same text as the name.
std::string versionNumber() {
    const std::string version = programVersion;
    const std::size_t space = version.find(' ');
    return space == std::string::npos ? version : version.substr(space + 1);
}

// Unknown sizes are kept as -1 in RecordFacts and RunSummary; here every negative value becomes
// JSON null.
nlohmann::ordered_json bytesOrNull(std::int64_t bytes) {
    return bytes >= 0 ? nlohmann::ordered_json(bytes) : nlohmann::ordered_json(nullptr);
}

// An empty text becomes null, so a field the platform could not supply reads as absent rather than
// as an empty string.
nlohmann::ordered_json textOrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

// Floors to whole seconds before splitting off the day, so fractions are dropped rather than
// rounded and a moment before 1970 still falls on the earlier day; the time of day is the
// remainder.
std::string utcText(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto second = floor<seconds>(moment);
    const auto day = floor<days>(second);
    const year_month_day date(day);
    const hh_mm_ss time(second - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

// ordered_json keeps insertion order, so the fields appear in the record in the order they are set
// below.
nlohmann::ordered_json recordDocument(const RecordFacts& facts, const RunSummary& summary) {
    nlohmann::ordered_json record;
    record["record"] = "vellumite-cli run";
    record["program"] = programName();
    record["version"] = versionNumber();
    record["host"] = textOrNull(facts.host);
    record["arguments"] = facts.arguments;
    record["started"] = utcText(facts.started);
    record["ended"] = utcText(facts.ended);
    record["volume"] = {{"directory", facts.directory},
                        {"device", textOrNull(platform::wideToUtf8(facts.volume.device))},
                        {"file_system", textOrNull(facts.volume.fileSystem)},
                        {"uuid", textOrNull(facts.volume.uuid)},
                        {"size_bytes", bytesOrNull(facts.sizeBytes)},
                        {"free_bytes_before", bytesOrNull(facts.freeBytesBefore)},
                        {"free_bytes_after", bytesOrNull(summary.freeBytes)}};
    // Without a start report, as for a run that could not start, the plan is null.
    record["plan"] = facts.start ? fieldsOf(startEvent(*facts.start)) : nlohmann::ordered_json(nullptr);
    // The end event is built once and read for status, error, unreached and audit, so the record
    // agrees with the end event the console got.
    const nlohmann::ordered_json end = fieldsOf(endEvent(summary));
    record["status"] = end["status"];
    record["exit_code"] = summary.exitCode;
    // How it ended, in the words of the summary line; a stop or a failure says so.
    record["how"] = summary.how;
    if (end.contains("error")) record["error"] = end["error"];
    auto phases = nlohmann::ordered_json::array();
    // Phases are listed only for a run that began; a summary of a run that could not start has
    // both pointers null and leaves the array empty.
    if (summary.plan && summary.outcome) {
        for (const RunPhase phase : phasesOf(*summary.plan)) {
            nlohmann::ordered_json fields{{"phase", runPhaseName(phase)}};
            wordsOf(phase).addEndFields(fields, summary);
            phases.push_back(std::move(fields));
        }
    }
    record["phases"] = std::move(phases);
    // What no write reached, and why, as the file system counted it.
    if (end.contains("unreached")) {
        // Regroups two end-event fields: "unreached_bytes" becomes bytes and "unreached" becomes
        // parts.
        record["unreached"] = {{"bytes", end["unreached_bytes"]}, {"parts", end["unreached"]}};
    } else {
        record["unreached"] = nullptr;
    }
    record["audit"] = end.contains("audit") ? end["audit"] : nlohmann::ordered_json(nullptr);
    record["end"] = end;
    // The summary line ends in a newline for the console; the record keeps its text without it.
    std::string line = summaryLine(summary);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    record["summary"] = line;
    return record;
}

// An empty --report leaves path_ empty, which every other member reads as no record asked for; the
// start time is taken when the record is made.
RunRecord::RunRecord(const CommandLineOptions& options, const std::vector<std::string>& arguments)
    : path_(options.reportPath.empty() ? std::wstring() : platform::utf8ToWide(options.reportPath)) {
    facts_.started = std::chrono::system_clock::now();
    facts_.arguments = arguments;
    facts_.directory = options.directory;
    facts_.host = platform::hostName();
}

// Refuses first a path that names a symbolic link, then one canReplaceFile rejects; either refusal
// fills cannotStart so the caller can end the run as one that could not start.
bool RunRecord::usable(RunSummary& cannotStart) const {
    if (path_.empty()) return true;
    const std::string shown = platform::wideToUtf8(path_);
    if (platform::namesSymbolicLink(path_)) {
        cannotStart = summaryOfCannotStart("--report '" + shown + "' is a symbolic link: refused, a record is "
                                           "never written through a link");
        return false;
    }
    if (const platform::Result writable = platform::canReplaceFile(path_); !writable) {
        cannotStart = summaryOfCannotStart("cannot write the report '" + shown +
                                           "': " + platform::systemErrorText(writable.error()));
        return false;
    }
    return true;
}

// Keeps a pointer to plan.start, so the plan must outlive the call to write. sizeBytes stays -1
// when volumeSpace answers nothing, and the free space before is the start report's figure, not a
// fresh reading.
void RunRecord::noteVolume(const CommandPlan& plan) {
    if (path_.empty()) return;
    facts_.start = &plan.start;
    facts_.volume = platform::volumeIdentity(plan.run.directory);
    if (const std::optional<platform::VolumeSpace> space = platform::volumeSpace(plan.run.directory)) {
        facts_.sizeBytes = space->totalBytes;
    }
    facts_.freeBytesBefore = plan.start.freeBytes;
}

bool RunRecord::write(ConsoleOutput& console, const RunSummary& summary) {
    if (path_.empty()) return true;
    // When noteVolume never filled the identity, the volume is looked up from the directory as
    // given, converted back from UTF-8.
    if (facts_.volume.device.empty() && facts_.volume.fileSystem.empty()) {
        facts_.volume = platform::volumeIdentity(platform::utf8ToWide(facts_.directory));
    }
    facts_.ended = std::chrono::system_clock::now();
    // Indented by two spaces; invalid UTF-8 in any string is replaced instead of making dump
    // throw, and a newline ends the file.
    const std::string document =
        recordDocument(facts_, summary).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // A failed write is told on the console but leaves the summary as it is; the false answer is
    // for the caller to act on.
    if (const platform::Result written = platform::replaceFile(path_, document); !written) {
        console.message("vellumite-cli: cannot write the report '" + platform::wideToUtf8(path_) +
                        "': " + platform::systemErrorText(written.error()) + "\n");
        return false;
    }
    return true;
}
