// The audit phase's words (--audit): how far it has read, and what it found in the free
// space of the device: the pattern, something else (where), what it could not read, and
// the journal.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cli/number_text.h"
#include "cli/phase_words.h"
#include "platform/text.h"

namespace {

// A time of zero or less gives 0 rather than dividing by it; for example, 536,870,912 bytes in 2 s
// gives 256.0.
double mebibytesPerSecond(std::int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1048576.0 : 0;
}

// What the free space holds where it holds the pattern.
const char* patternWords(FillType fillType) {
    // AllZero leaves the switch, so it and any value the switch does not name get "zeros" below.
    switch (fillType) {
        case FillType::AllOne: return "0xFF bytes";
        case FillType::Random: return "what the run wrote";
        case FillType::AllZero: break;
    }
    return "zeros";
}

// Each range becomes an object with offset before bytes, in the order kept; no ranges gives an
// empty JSON array, not null.
nlohmann::ordered_json rangesOf(const std::vector<AuditRange>& ranges) {
    auto list = nlohmann::ordered_json::array();
    for (const AuditRange& range : ranges) list.push_back({{"offset", range.offset}, {"bytes", range.bytes}});
    return list;
}

// "from byte 1,048,576 to 1,052,672": a range of the device.
std::string rangeText(const AuditRange& range) {
    return "from byte " + groupedNumber(range.offset) + " to " + groupedNumber(range.end());
}

// What the audit found, for people: "all of it holds zeros", or each kind it found.
std::string findings(const AuditOutcome& audit, FillType fillType) {
    // The read bytes are free space only; journal bytes are told separately by the summary clause.
    const AuditCounts& counts = audit.counts;
    const std::int64_t read = counts.readBytes;
    std::vector<std::string> parts;
    // "all of it" needs every byte read to match the pattern, with nothing differing or
    // unreadable. A read of zero bytes never qualifies, so an empty audit falls through to the
    // else branch, where no count above zero leaves "nothing".
    if (counts.differingBytes == 0 && counts.unreadableBytes == 0 && counts.patternBytes == read && read > 0) {
        parts.push_back(std::string("all of it holds ") + patternWords(fillType));
    } else {
        if (counts.patternBytes > 0) parts.push_back(sizeText(counts.patternBytes) + " holds " + patternWords(fillType));
        if (counts.zeroBytes > 0) parts.push_back(sizeText(counts.zeroBytes) + " reads as zeros");
        if (counts.recordsBytes > 0) {
            parts.push_back(sizeText(counts.recordsBytes) + " the run's own records (its names and file maps)");
        }
        if (counts.unwrittenBytes > 0) parts.push_back(sizeText(counts.unwrittenBytes) + " was not written by the run");
        if (counts.differingBytes > 0) {
            // Names only the first differing range, and relies on the list holding one whenever
            // differingBytes is above zero.
            parts.push_back(sizeText(counts.differingBytes) + " holds something else, first " +
                            rangeText(counts.differing.front()));
        }
        if (counts.unreadableBytes > 0) {
            parts.push_back(sizeText(counts.unreadableBytes) + " could not be read, first " +
                            rangeText(counts.unreadable.front()));
        }
        if (parts.empty()) parts.push_back("nothing");
    }
    // This is outside both branches, so even "all of it holds zeros" can be followed by ", 4.0 MiB
    // became used meanwhile".
    if (counts.becameUsedBytes > 0) parts.push_back(sizeText(counts.becameUsedBytes) + " became used meanwhile");
    std::string text;
    // Parts are joined by ", ", with nothing before the first.
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The counts of the end event's audit object, in its order.
constexpr std::pair<const char*, std::int64_t AuditCounts::*> countFields[] = {
    {"read_bytes", &AuditCounts::readBytes},
    {"pattern_bytes", &AuditCounts::patternBytes},
    {"zero_bytes", &AuditCounts::zeroBytes},
    {"differing_bytes", &AuditCounts::differingBytes},
    {"records_bytes", &AuditCounts::recordsBytes},
    {"unwritten_bytes", &AuditCounts::unwrittenBytes},
    {"unreadable_bytes", &AuditCounts::unreadableBytes},
    {"became_used_bytes", &AuditCounts::becameUsedBytes},
    {"journal_bytes", &AuditCounts::journalBytes},
    {"journal_records_bytes", &AuditCounts::journalRecordsBytes},
};

// Turns the audit's progress and outcome into the terminal line, the JSON progress and end fields,
// and the summary's clauses about the volume; it keeps no state of its own.
class AuditWords final : public PhaseWords {
public:
    // "audit: 312 of 912 MiB  34.2%  512.3 MiB/s  0:02 left"
    std::string progressLine(const StartReport&, const RunProgress& progress) const override {
        const AuditProgress& audit = progress.audit;
        const auto read = static_cast<double>(audit.readBytes);
        const auto total = static_cast<double>(audit.totalBytes);
        const double rate = audit.seconds > 0 ? read / audit.seconds : 0;
        // A total of zero counts as 100%. The percentage is floored to one decimal, so 99.96 shows
        // as 99.9 and never rounds up to 100.0 before the end; 327,155,712 of 956,301,312 bytes
        // gives 34.21, shown as 34.2.
        const double percent = total > 0 ? 100.0 * read / total : 100.0;
        // With no rate yet, -1 goes to clockText as the time left.
        return fmt::format("audit: {} of {} MiB  {:.1f}%  {:.1f} MiB/s  {} left", wholeMebibytes(read),
                           wholeMebibytes(total), std::floor(percent * 10) / 10, rate / 1048576.0,
                           clockText(rate > 0 ? (total - read) / rate : -1));
    }

    void addProgressFields(nlohmann::ordered_json& event, const RunProgress& progress) const override {
        const AuditProgress& audit = progress.audit;
        event["audited_bytes"] = audit.readBytes;
        event["audit_bytes"] = audit.totalBytes;
        // The rate is in whole bytes per second, and 0 until any time has passed.
        event["audit_bytes_per_second"] =
            audit.seconds > 0 ? std::llround(static_cast<double>(audit.readBytes) / audit.seconds) : 0;
    }

    void addEndFields(nlohmann::ordered_json& event, const RunSummary& summary) const override {
        const AuditOutcome& audit = summary.outcome->audit;
        nlohmann::ordered_json object;
        // An error gives an audit object holding only that error; an audit that did not finish
        // adds no audit key at all.
        if (!audit.error.empty()) {
            object["error"] = audit.error;
            event["audit"] = std::move(object);
            return;
        }
        if (!audit.done) return;  // the run ended before its audit
        const AuditCounts& counts = audit.counts;
        object["device"] = platform::wideToUtf8(audit.device);
        object["file_system"] = audit.fileSystem;
        object["block_bytes"] = audit.blockBytes;
        object["pattern"] = fillTypeName(summary.plan->fillType);
        object["after_run"] = audit.afterRun;
        object["free_bytes"] = audit.freeBytes;
        // Each count is read through its member pointer, so the keys come out in the table's
        // order.
        for (const auto& [name, field] : countFields) object[name] = counts.*field;
        object["differing"] = rangesOf(counts.differing);
        object["unreadable"] = rangesOf(counts.unreadable);
        // The error text and its errno name both come from the same error value, and are set only
        // when there is one.
        if (audit.readError) {
            object["read_error"] = platform::systemErrorText(*audit.readError);
            object["errno"] = platform::systemErrorName(*audit.readError);
        }
        object["stopped"] = audit.stopped;
        object["seconds"] = roundedToMilliseconds(audit.seconds);
        // The rate covers the journal read as well as the free space, so it can exceed read_bytes
        // over seconds.
        const std::int64_t bytes = counts.readBytes + counts.journalBytes;
        object["bytes_per_second"] =
            audit.seconds > 0 ? std::llround(static_cast<double>(bytes) / audit.seconds) : 0;
        event["audit"] = std::move(object);
    }

    // There is at most one clause: an error gives "not audited", an unfinished audit gives none,
    // and a stopped audit tells how much of the free space it read but not its speed.
    void addSummaryClauses(SummaryClauses& clauses, const RunSummary& summary) const override {
        const AuditOutcome& audit = summary.outcome->audit;
        if (!audit.error.empty()) {
            clauses.ofVolume.push_back("not audited: " + audit.error);
            return;
        }
        if (!audit.done) return;
        const AuditCounts& counts = audit.counts;
        const std::string device = platform::wideToUtf8(audit.device);
        if (audit.stopped) {
            clauses.ofVolume.push_back("the audit was stopped after reading " + sizeText(counts.readBytes) +
                                       " of " + sizeText(audit.freeBytes) + " of free space from " + device +
                                       ": " + findings(audit, summary.plan->fillType));
            return;
        }
        std::string clause = fmt::format("the audit read {} of free space from {} in {:.1f} s ({:.1f} MiB/s): {}",
                                          sizeText(counts.readBytes), device, audit.seconds,
                                          mebibytesPerSecond(counts.readBytes + counts.journalBytes, audit.seconds),
                                          findings(audit, summary.plan->fillType));
        // Told only when the journal was read; journalRecordsBytes counts its blocks that are not
        // all zeros.
        if (counts.journalBytes > 0) {
            clause += "; " + sizeText(counts.journalRecordsBytes) + " of its journal's " +
                      sizeText(counts.journalBytes) + " holds records";
        }
        clauses.ofVolume.push_back(std::move(clause));
    }
};

}  // namespace

// The function-local static is built once, on the first call, and every call returns that same
// object.
const PhaseWords& auditWords() {
    static const AuditWords words;
    return words;
}
