// What the command line tells of a run, from the engine's outcome: the summary line and
// the end event of a full wipe (the metadata sweep, the held-back space, the free space
// no write reached), the phase and progress events, and the progress line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_observer.h"
#include "cli/json_events.h"
#include "cli/number_text.h"
#include "cli/run_record.h"
#include "cli/summary.h"
#include "cli/text_lines.h"

namespace {

using Json = nlohmann::json;

// Bytes in one MiB. Every size in these tests is a multiple of it, so the expected texts read as
// whole MiB, e.g. 2500 * mib is told as "2500 MiB".
constexpr std::int64_t mib = 1048576;

// A plan of the command line: --all without --reserve (a full wipe, with the sweep) or
// with one, or a count run. Its directory is the system's temporary one, which no
// test writes to: only its free space is read.
CommandPlan planOf(bool all, bool sweep) {
    CommandPlan plan;
    plan.run.directory = std::filesystem::temp_directory_path().wstring();
    plan.run.directory += static_cast<wchar_t>(std::filesystem::path::preferred_separator);
    plan.run.extent = all ? RunExtent::FreeSpace : RunExtent::FileCount;
    plan.run.strictness = RunStrictness::Strict;
    // One flag sets both the sweep and the release of held-back space, so a plan either has both
    // or neither.
    plan.run.sweepMetadata = sweep;
    plan.run.releaseHeldBack = sweep;
    // Only a free-space run without the sweep gets a reserve; a count run never has one, whatever
    // the sweep flag says.
    if (all && !sweep) plan.run.reserveBytes = 64 * mib;
    return plan;
}

// The fixed 2 seconds make every rate predictable: 2500 MiB over 2 s is the "1250.0 MiB/s" the
// summary order test expects.
FinishedRun finishedWith(const RunOutcome& outcome) {
    FinishedRun finished;
    finished.outcome = outcome;
    finished.seconds = 2;
    finished.startedAt = std::chrono::steady_clock::now();
    return finished;
}

// A run that ended, kept whole for the summary that refers to its plan and outcome.
struct EndedRun {
    // Both parts are moved in and kept const, so the plan and outcome a summary is built from stay
    // fixed for the object's life.
    EndedRun(CommandPlan commandPlan, FinishedRun finishedRun)
        : plan(std::move(commandPlan)), finished(std::move(finishedRun)) {}
    // With copying deleted, each test builds its run in place. A pointer into run.plan, as the
    // record test takes, then stays valid as long as run does.
    EndedRun(const EndedRun&) = delete;
    EndedRun& operator=(const EndedRun&) = delete;

    RunSummary summary() const { return summaryOf(plan, finished); }

    const CommandPlan plan;
    const FinishedRun finished;
};

// Three closed files and 2500 MiB written, the figures every summary line check expects right
// after the status text ("3 files, 2500 MiB").
RunOutcome completedOutcome() {
    RunOutcome outcome;
    outcome.filesClosed = 3;
    outcome.writtenBytes = 2500 * mib;
    return outcome;
}

// The end event is one line ended by a newline; the check comes before parsing, because the parser
// accepts the trailing whitespace either way.
Json endOf(const RunSummary& summary) {
    const std::string line = endEvent(summary);
    EXPECT_EQ(line.back(), '\n');
    return Json::parse(line);
}

// Each entry holds its bytes, the reason told after the size, and a flag. The flag is set only on
// the held-back entry, whose text gets the held-back error appended.
const platform::UnreachedSpace xfsTrees{18 * mib, "kept by XFS for its own trees", false};
// 3565158 bytes is 3565158 / 1048576 = 3.39999... MiB, which the summary rounds to "3.4 MiB".
const platform::UnreachedSpace ext4HeldBack{3565158, "held back by ext4", true};
const platform::UnreachedSpace forTheAdministrator{2 * mib, "kept for the administrator", false};

// The unreached list is present but empty, which is what lets the summary say the free space is
// filled with no "except".
TEST(FullWipeReport, NothingUnreachedIsAFilledVolume) {
    RunOutcome outcome = completedOutcome();
    outcome.metadata.files = 12345;
    outcome.heldBack.bytes = 3 * mib;
    // An empty vector, as opposed to an unset one: the volume was read and nothing was found
    // unreached.
    outcome.heldBack.unreached = std::vector<platform::UnreachedSpace>{};
    const EndedRun run(planOf(true, true), finishedWith(outcome));
    const RunSummary summary = run.summary();

    EXPECT_EQ(summary.exitCode, 0);
    EXPECT_EQ(summary.how, "completed, the free space is filled");
    const std::string line = summaryLine(summary);
    EXPECT_NE(line.find("vellumite-cli: completed, the free space is filled: 3 files, 2500 MiB"),
              std::string::npos) << line;
    EXPECT_NE(line.find("; the metadata sweep made 12,345 files"), std::string::npos) << line;
    // No limit was set on the sweep, so the line tells no limit clause.
    EXPECT_EQ(line.find("limit"), std::string::npos) << line;

    const Json end = endOf(summary);
    EXPECT_EQ(end["status"], "completed");
    EXPECT_EQ(end["exit_code"], 0);
    EXPECT_EQ(end["metadata_files"], 12345);
    // The key is present but null when the sweep ended without a limit. Runs without the sweep
    // drop the key entirely.
    EXPECT_TRUE(end["metadata_limit"].is_null());
    EXPECT_EQ(end["held_back_bytes"], 3 * mib);
    EXPECT_FALSE(end.contains("held_back_error"));
    // An empty list is told as zero bytes and an empty array, not as absent keys.
    EXPECT_EQ(end["unreached_bytes"], 0);
    EXPECT_EQ(end["unreached"], Json::array());
}

// With any unreached bytes, the "filled" wording takes an "except" list joined by "; ", and the
// exit code stays 0.
TEST(FullWipeReport, UnreachedSpaceIsToldWithItsReasonsAndNeverCalledFilled) {
    struct Case {
        std::vector<platform::UnreachedSpace> unreached;
        std::string heldBackError;
        std::string how;
        std::int64_t bytes;
    };
    // Worked sums: 18 + 2 MiB gives 20 MiB. 12288 bytes is told as 12 KiB rather than "0.0 MiB". A
    // zero-byte entry is left out of the text.
    const Case cases[] = {
        {{xfsTrees, forTheAdministrator}, "",
         "completed, the free space is filled except 18.0 MiB kept by XFS for its own trees; "
         "2.0 MiB kept for the administrator",
         20 * mib},
        // Space the run could have released, had the system let it: why it did not.
        {{ext4HeldBack, forTheAdministrator}, "Operation not permitted",
         "completed, the free space is filled except 3.4 MiB held back by ext4 (not released: "
         "Operation not permitted); 2.0 MiB kept for the administrator",
         3565158 + 2 * mib},
        // Small amounts are not rounded away to "0.0 MiB"; empty entries are not told.
        {{{12288, "refused by the file system", false},
          {0, "kept by XFS for its own trees", false}},
         "", "completed, the free space is filled except 12 KiB refused by the file system", 12288},
    };
    // Every case runs a full wipe with the sweep. The outcome differs only in the held-back error
    // and the unreached list.
    for (const Case& test : cases) {
        RunOutcome outcome = completedOutcome();
        outcome.metadata.files = 800;
        outcome.heldBack.error = test.heldBackError;
        outcome.heldBack.unreached = test.unreached;
        const EndedRun run(planOf(true, true), finishedWith(outcome));
        const RunSummary summary = run.summary();

        EXPECT_EQ(summary.how, test.how);
        EXPECT_EQ(summary.exitCode, 0) << "what a file system keeps does not change the status";
        const std::string line = summaryLine(summary);
        // "filled" followed directly by the colon would be the unqualified claim; with unreached
        // space the "except" list comes before the colon.
        EXPECT_EQ(line.find("the free space is filled:"), std::string::npos) << line;
        // rfind with position 0 is a starts-with check, here of the whole how text followed by the
        // files clause.
        EXPECT_EQ(line.rfind("vellumite-cli: " + test.how + ": 3 files, ", 0), 0u) << line;

        const Json end = endOf(summary);
        EXPECT_EQ(end["status"], "completed");
        EXPECT_EQ(end["unreached_bytes"], test.bytes);
        // ASSERT, not EXPECT, so the loop below never indexes past the event's array.
        ASSERT_EQ(end["unreached"].size(), test.unreached.size());
        for (std::size_t at = 0; at < test.unreached.size(); ++at) {
            // The event keeps every entry, including the zero-byte one the text leaves out. Each
            // entry has exactly the bytes and the reason, never the flag.
            EXPECT_EQ(end["unreached"][at],
                      (Json{{"bytes", test.unreached[at].bytes},
                            {"reason", test.unreached[at].reason}}));
        }
        // With no error the key is absent, not an empty string.
        if (test.heldBackError.empty()) {
            EXPECT_FALSE(end.contains("held_back_error"));
        } else {
            EXPECT_EQ(end["held_back_error"], test.heldBackError);
        }
    }
}

// A limit that ended the sweep is named in the text and in metadata_limit, and it still leaves
// exit code 0.
TEST(FullWipeReport, ASweepEndedByALimitSaysWhichAndAfterHowManyFiles) {
    struct Case {
        MetadataLimit limit;
        const char* name;
        std::int64_t files;
        const char* told;
    };
    // The event uses the bare names "time" and "files"; the text says "time limit" and "file
    // limit", with the count grouped by thousands.
    const Case cases[] = {
        {MetadataLimit::Time, "time", 1234567,
         "; the metadata sweep stopped at its time limit after 1,234,567 files"},
        {MetadataLimit::Files, "files", 4000000,
         "; the metadata sweep stopped at its file limit after 4,000,000 files"},
    };
    for (const Case& test : cases) {
        RunOutcome outcome = completedOutcome();
        outcome.metadata.files = test.files;
        outcome.metadata.limit = test.limit;
        // An empty unreached list keeps the "except" wording out of the line, so only the sweep
        // clause is matched.
        outcome.heldBack.unreached = std::vector<platform::UnreachedSpace>{};
        const EndedRun run(planOf(true, true), finishedWith(outcome));
        const RunSummary summary = run.summary();

        EXPECT_EQ(summary.exitCode, 0);
        const std::string line = summaryLine(summary);
        EXPECT_NE(line.find(test.told), std::string::npos) << line;
        const Json end = endOf(summary);
        EXPECT_EQ(end["metadata_files"], test.files);
        EXPECT_EQ(end["metadata_limit"], test.name);
    }
}

// A signal that stops the run sets its status and exit code, yet the sweep count and unreached
// bytes are still reported.
TEST(FullWipeReport, AStoppedWipeKeepsItsStatusAndTellsWhatWasRead) {
    RunOutcome outcome = completedOutcome();
    outcome.end = RunEnd::Stopped;
    outcome.metadata.files = 300;
    outcome.heldBack.unreached = std::vector<platform::UnreachedSpace>{xfsTrees};
    FinishedRun finished = finishedWith(outcome);
    // The signal is taken from the finished run, not from the outcome. 130 is the shell convention
    // of 128 plus SIGINT's number 2.
    finished.firstSignal = platform::StopSignal::Interrupt;
    const EndedRun run(planOf(true, true), finished);
    const RunSummary summary = run.summary();

    EXPECT_EQ(summary.how, "stopped by SIGINT");
    // The stopped how text carries no "filled" wording, even though the outcome has unreached
    // space.
    EXPECT_EQ(summary.exitCode, 130);
    const Json end = endOf(summary);
    EXPECT_EQ(end["status"], "interrupted");
    EXPECT_EQ(end["unreached_bytes"], 18 * mib);
    EXPECT_EQ(end["metadata_files"], 300);
}

// Without the sweep, no sweep, held-back or unreached field appears, either in the line or in the
// event.
TEST(FullWipeReport, ARunWithoutTheSweepTellsNoneOfIt) {
    struct Case {
        bool all;
        const char* how;
    };
    // A free-space run with a reserve is still told as filled, while a count run says only
    // "completed".
    for (const Case test :
         {Case{true, "completed, the free space is filled"}, Case{false, "completed"}}) {
        // What a run without the sweep never has; an unread volume leaves unreached unset.
        const EndedRun run(planOf(test.all, false), finishedWith(completedOutcome()));
        const RunSummary summary = run.summary();
        EXPECT_EQ(summary.how, test.how);
        const std::string line = summaryLine(summary);
        EXPECT_EQ(line.find("metadata"), std::string::npos) << line;
        const Json end = endOf(summary);
        // Here even metadata_limit is absent, unlike the null it holds in a sweeping run.
        for (const char* key : {"metadata_files", "metadata_limit", "held_back_bytes",
                                "held_back_error", "unreached_bytes", "unreached"}) {
            EXPECT_FALSE(end.contains(key)) << key << " in " << end.dump();
        }
    }
}

// The outcome's unreached list is left unset, as on a run that ended short. The unreached keys are
// then absent, while the sweep's counts appear as zeros because the plan has the sweep.
TEST(FullWipeReport, ASweepingRunThatNeverReadTheVolumeClaimsNothingUnreached) {
    RunOutcome outcome = completedOutcome();
    outcome.end = RunEnd::Short;
    const EndedRun run(planOf(true, true), finishedWith(outcome));
    const RunSummary summary = run.summary();
    const Json end = endOf(summary);
    EXPECT_FALSE(end.contains("unreached_bytes"));
    EXPECT_FALSE(end.contains("unreached"));
    EXPECT_EQ(end["metadata_files"], 0);
    EXPECT_EQ(end["held_back_bytes"], 0);
    EXPECT_EQ(summaryLine(summary).find("metadata"), std::string::npos)
        << "a sweep that never began is not told for people";
}

// Each phase's fields of the end event appear exactly when the run's plan has that phase
// (with --verify, the data phase's read-back counts; with a working reserve, how long
// the volume was full), whatever the outcome holds.
TEST(PhaseReport, TheEndEventHasTheFieldsOfThePhasesOfThePlan) {
    // adapt takes captureless lambdas, which convert to plain function pointers; each one switches
    // on the phases of one case.
    struct Case {
        const char* name;
        void (*adapt)(RunPlan&);
        std::vector<const char*> told;
    };
    // Every phase-specific field. Each must appear exactly when its case lists it, and no other
    // time.
    const std::vector<const char*> everyField = {
        "files_verified", "files_differing", "full_seconds", "metadata_files", "metadata_limit",
        "held_back_bytes", "removed", "removed_files", "removed_bytes", "trimmed", "trim_error"};
    const Case cases[] = {
        {"count run", [](RunPlan&) {}, {}},
        {"verify", [](RunPlan& plan) { plan.verify = true; }, {"files_verified", "files_differing"}},
        {"remove and trim",
         [](RunPlan& plan) { plan.removeAtEnd = plan.trimAtEnd = true; },
         {"removed", "removed_files", "removed_bytes", "trimmed", "trim_error"}},
        {"full wipe",
         [](RunPlan& plan) {
             plan.extent = RunExtent::FreeSpace;
             plan.sweepMetadata = plan.releaseHeldBack = true;
             plan.workingReserveBytes = 64 * mib;
         },
         {"full_seconds", "metadata_files", "metadata_limit", "held_back_bytes"}},
    };
    for (const Case& test : cases) {
        // Each case starts from the plain count plan, so only what adapt switches on differs
        // between cases.
        CommandPlan plan = planOf(false, false);
        test.adapt(plan.run);
        RunOutcome outcome = completedOutcome();
        outcome.trim.error = "not supported";
        const EndedRun run(std::move(plan), finishedWith(outcome));
        const Json end = endOf(run.summary());
        const std::set<std::string> told(test.told.begin(), test.told.end());
        for (const char* field : everyField) {
            EXPECT_EQ(end.contains(field), told.count(field) == 1)
                << test.name << ": " << field << " in " << end.dump();
        }
        EXPECT_FALSE(end.contains("full_from")) << "never below the working reserve";
        // files and free_bytes belong to every run, whatever its phases.
        EXPECT_EQ(end["files"], 3) << test.name;
        EXPECT_TRUE(end.contains("free_bytes")) << test.name;
    }
}

// The clauses of the summary line keep their order: what became of the files (read
// back, removed), then what the run did to the volume (the sweep, the trim), then the
// free space.
TEST(PhaseReport, TheSummaryTellsTheFilesThenTheVolume) {
    // Every phase is on, so the line has every clause; the match below fixes their order.
    CommandPlan plan = planOf(true, true);
    plan.run.verify = plan.run.removeAtEnd = plan.run.trimAtEnd = true;
    RunOutcome outcome = completedOutcome();
    outcome.filesSame = 3;
    outcome.metadata.files = 1234;
    outcome.heldBack.unreached = std::vector<platform::UnreachedSpace>{};
    // Three files removed, giving back 2500 MiB, with the third member left empty.
    outcome.remove = {3, 2500 * mib, {}};
    outcome.trim.trimmed = true;
    const EndedRun run(std::move(plan), finishedWith(outcome));
    const std::string line = summaryLine(run.summary());
    // "read back: 3 as written" comes from filesSame = 3. The rate is 2500 MiB over the fixed 2 s.
    EXPECT_NE(line.find(": 3 files, 2500 MiB in 2.00 s, 1250.0 MiB/s; read back: 3 as written; "
                        "removed 3 files, 2500 MiB came back; the metadata sweep made 1,234 files; "
                        "the free space is trimmed; "),
              std::string::npos)
        << line;
    EXPECT_EQ(line.rfind("vellumite-cli: completed, the free space is filled: ", 0), 0u) << line;
}

TEST(PhaseReport, EveryProgressEventNamesItsPhase) {
    struct Case {
        RunPhase phase;
        const char* name;
        const char* line;  // the progress line begins so
    };
    const Case cases[] = {
        {RunPhase::Data, "data", "data: file 3/40  "},
        {RunPhase::Metadata, "metadata", "metadata: 12,345 files"},
        {RunPhase::HeldBack, "held-back", "held-back: "},
        {RunPhase::Journal, "journal", "journal: "},
        {RunPhase::Remove, "remove", "remove: "},
        {RunPhase::Trim, "trim", "trim: "},
    };
    // 40 files and 40 * 1024 MiB planned, the "40" and "40960 MiB" the progress lines show.
    StartReport start;
    start.files = 40;
    start.plannedBytes = 40.0 * 1024 * mib;
    for (const Case& test : cases) {
        EXPECT_EQ(Json::parse(phaseEvent(test.phase)),
                  (Json{{"event", "phase"}, {"phase", test.name}}));

        RunProgress progress;
        progress.phase = test.phase;
        // With the sweep on, each progress line begins with its phase's name.
        progress.sweep = true;
        progress.metadataFiles = 12345;
        progress.file = 3;
        progress.fileBytes = 5 * mib;
        progress.writtenBytes = 2053 * mib;
        progress.seconds = 4;
        const Json event = Json::parse(progressEvent(progress));
        EXPECT_EQ(event["event"], "progress");
        EXPECT_EQ(event["phase"], test.name);
        EXPECT_EQ(event["written_bytes"], 2053 * mib);
        // metadataFiles is set in every case, but the event carries it only during the metadata
        // phase.
        if (test.phase == RunPhase::Metadata) {
            EXPECT_EQ(event["metadata_files"], 12345);
        } else {
            EXPECT_FALSE(event.contains("metadata_files")) << event.dump();
        }
        const std::string line = progressLine(start, progress);
        EXPECT_EQ(line.rfind(test.line, 0), 0u) << line;
        // A progress line never holds a newline.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    // A run without the sweep has only the data phase to show: its line is as it was.
    RunProgress progress;
    // The sweep is left at its default, so the line has no phase prefix and starts at the file
    // count: file 1 of the start's 40, 1 MiB of 40960 MiB.
    progress.file = 1;
    progress.writtenBytes = mib;
    progress.seconds = 1;
    EXPECT_EQ(progressLine(start, progress).rfind("file 1/40  1 of 40960 MiB", 0), 0u);
    EXPECT_EQ(progressLine(start, progress).find("data"), std::string::npos);
}

// The observer's progress holds the current phase, the written bytes from block reports, and the
// latest swept count. showProgress hands a copy to the callback along with the elapsed seconds.
TEST(PhaseReport, TheObserverKeepsThePhaseAndTheSweptFiles) {
    CommandLineOptions options;
    options.quiet = true;
    ConsoleOutput console(options);
    // With these arguments the progress it reports has sweep set, even before any phase begins.
    CommandObserver observer(console, false, true);
    RunProgress shown;
    const auto keep = [&](const RunProgress& progress) { shown = progress; };

    observer.showProgress(0.1, keep);
    EXPECT_EQ(shown.phase, RunPhase::Data) << "before any phase began";
    EXPECT_TRUE(shown.sweep);
    observer.phaseBegan(RunPhase::Data);
    // A 1 MiB block report lets the writing go on and is what later shows as writtenBytes.
    EXPECT_EQ(observer.blockWritten({0, 1, mib, mib}), BlockVerdict::GoOn);
    observer.phaseBegan(RunPhase::Metadata);
    observer.sweptFiles(300);
    // The latest count replaces the earlier one: 650 is expected, not 300 + 650 = 950.
    observer.sweptFiles(650);
    observer.showProgress(1.5, keep);
    EXPECT_EQ(shown.phase, RunPhase::Metadata);
    EXPECT_EQ(shown.metadataFiles, 650);
    EXPECT_EQ(shown.writtenBytes, mib);
    // The seconds are the ones passed to showProgress.
    EXPECT_EQ(shown.seconds, 1.5);
    observer.phaseBegan(RunPhase::Remove);
    observer.showProgress(2, keep);
    EXPECT_EQ(shown.phase, RunPhase::Remove);
}

// Grouping puts a comma every three digits from the right; zero stays "0" and a sign stays in
// front.
TEST(PhaseReport, NumbersAreGroupedByThousands) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"},
        {4000000, "4,000,000"}, {-1234, "-1,234"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(groupedNumber(number), text) << number;
}


// --audit: what it found goes into the end event's audit object and the summary, and
// decides the exit status where the run's own end says no more.
RunOutcome auditedOutcome() {
    // 912 MiB of free space read, all of it the pattern, plus a 16 MiB journal of which 4 MiB
    // holds records. The rate counts both: (912 + 16) / 2 s = 464 MiB/s.
    RunOutcome outcome = completedOutcome();
    AuditOutcome& audit = outcome.audit;
    audit.done = true;
    audit.afterRun = true;
    audit.device = L"/dev/sdb1";
    audit.fileSystem = "ext4";
    audit.blockBytes = 4096;
    audit.freeBytes = 912 * mib;
    audit.seconds = 2;
    audit.counts.readBytes = 912 * mib;
    audit.counts.patternBytes = 912 * mib;
    audit.counts.journalBytes = 16 * mib;
    audit.counts.journalRecordsBytes = 4 * mib;
    return outcome;
}

// Differing or unreadable bytes set the status and exit code. Records and unwritten space do not.
// An audit that could not run keeps the run's own status, unless the audit was the whole run.
TEST(AuditReport, WhatTheAuditFoundDecidesTheStatusWhereTheRunSaysNoMore) {
    struct Case {
        const char* name;
        bool alone;
        void (*adapt)(RunOutcome&);
        const char* status;
        int exitCode;
        const char* says;  // in the summary line
    };
    // Each adapt takes bytes out of patternBytes and puts them into another count, so the counts
    // still add up to the 912 MiB read.
    const Case cases[] = {
        {"clean", false, [](RunOutcome&) {}, "completed", 0,
         "the audit read 912.0 MiB of free space from /dev/sdb1 in 2.0 s (464.0 MiB/s): all of it holds zeros; "
         "4.0 MiB of its journal's 16.0 MiB holds records"},
        {"differing", false,
         [](RunOutcome& outcome) {
             AuditCounts& counts = outcome.audit.counts;
             counts.patternBytes -= 8192;
             counts.differingBytes = 8192;
             // The first range is told from its offset to offset plus length: 1048576 + 4096 =
             // 1052672.
             counts.differing = {{1048576, 4096}, {2097152, 4096}};
         },
         "audit_failed", 4, "8 KiB holds something else, first from byte 1,048,576 to 1,052,672"},
        {"records and space left free are no difference", false,
         [](RunOutcome& outcome) {
             AuditCounts& counts = outcome.audit.counts;
             counts.patternBytes -= 3 * mib;
             counts.recordsBytes = 2 * mib;
             counts.unwrittenBytes = mib;
         },
         "completed", 0, "909.0 MiB holds zeros, 2.0 MiB the run's own records (its names and file maps), "
                         "1.0 MiB was not written by the run"},
        {"a device that failed a read", false,
         [](RunOutcome& outcome) {
             // A failed read ends the run as failed, with exit 5; the first unreadable range runs
             // from 4194304 to 4194304 + 65536 = 4259840.
             outcome.end = RunEnd::Failed;
             outcome.failure = RunFailure{RunOperation::Audit, {5}, L"/dev/sdb1"};
             outcome.audit.counts.patternBytes -= 65536;
             outcome.audit.counts.unreadableBytes = 65536;
             outcome.audit.counts.unreadable = {{4 * mib, 65536}};
         },
         "io_error", 5, "64 KiB could not be read, first from byte 4,194,304 to 4,259,840"},
        {"a volume the run could not audit keeps the run's status", false,
         [](RunOutcome& outcome) { outcome.audit = {}, outcome.audit.error = "btrfs cannot list its free blocks"; },
         "completed", 0, "not audited: btrfs cannot list its free blocks"},
        {"an audit alone that could not be made", true,
         [](RunOutcome& outcome) { outcome.audit = {}, outcome.audit.error = "btrfs cannot list its free blocks"; },
         "failed", 1, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A case that is not alone is a full wipe with the sweep; an audit alone starts from the
        // count plan and then writes no files.
        CommandPlan plan = planOf(!test.alone, !test.alone);
        plan.run.audit = plan.run.removeAtEnd = true;
        if (test.alone) plan.run.extent = RunExtent::NoFiles;
        RunOutcome outcome = auditedOutcome();
        // Chained assignment clears both the file count and the bytes written.
        if (test.alone) outcome.filesClosed = outcome.writtenBytes = 0;
        test.adapt(outcome);
        const EndedRun run(std::move(plan), finishedWith(outcome));
        const RunSummary summary = run.summary();
        const Json end = endOf(summary);
        EXPECT_EQ(end["status"], test.status);
        EXPECT_EQ(end["exit_code"], test.exitCode);
        EXPECT_EQ(summary.exitCode, test.exitCode);
        if (test.says) {
            const std::string line = summaryLine(summary);
            EXPECT_NE(line.find(test.says), std::string::npos) << line;
        } else {
            EXPECT_EQ(end["error"], "--audit: btrfs cannot list its free blocks");
        }
    }
}

// The audit object carries every count, the first ranges as offset and bytes, the pattern's name,
// and the rate.
TEST(AuditReport, TheAuditObjectTellsEveryCountAndTheFirstRanges) {
    CommandPlan plan = planOf(true, true);
    plan.run.audit = plan.run.removeAtEnd = true;
    RunOutcome outcome = auditedOutcome();
    outcome.audit.counts.patternBytes -= 4096;
    outcome.audit.counts.differingBytes = 4096;
    outcome.audit.counts.differing = {{8192, 4096}};
    const EndedRun run(std::move(plan), finishedWith(outcome));
    const Json audit = endOf(run.summary())["audit"];
    EXPECT_EQ(audit["device"], "/dev/sdb1");
    EXPECT_EQ(audit["file_system"], "ext4");
    EXPECT_EQ(audit["pattern"], "zero");
    EXPECT_EQ(audit["after_run"], true);
    EXPECT_EQ(audit["read_bytes"], 912 * mib);
    EXPECT_EQ(audit["differing_bytes"], 4096);
    EXPECT_EQ(audit["differing"], Json::parse(R"([{"offset": 8192, "bytes": 4096}])"));
    // An empty range list is an empty array, not an absent key.
    EXPECT_EQ(audit["unreadable"], Json::array());
    EXPECT_EQ(audit["journal_records_bytes"], 4 * mib);
    EXPECT_EQ(audit["seconds"], 2.0);
    // Integer arithmetic: 928 MiB over 2 s is exactly 464 MiB.
    EXPECT_EQ(audit["bytes_per_second"], (912 + 16) * mib / 2);
    for (const char* field : {"pattern_bytes", "zero_bytes", "records_bytes", "unwritten_bytes",
                              "unreadable_bytes", "became_used_bytes", "journal_bytes", "free_bytes"}) {
        EXPECT_TRUE(audit.contains(field)) << field;
    }
}

// With no files planned, the line goes straight from the status to the audit, and the audit's
// progress has figures of its own.
TEST(AuditReport, AnAuditAloneTellsNothingOfFilesAndItsProgressIsItsOwn) {
    CommandPlan plan = planOf(false, false);
    plan.run.audit = true;
    plan.run.extent = RunExtent::NoFiles;
    RunOutcome outcome = auditedOutcome();
    outcome.filesClosed = outcome.writtenBytes = 0;
    outcome.audit.afterRun = false;
    const EndedRun run(std::move(plan), finishedWith(outcome));
    const std::string line = summaryLine(run.summary());
    EXPECT_EQ(line.rfind("vellumite-cli: completed: the audit read 912.0 MiB of free space from /dev/sdb1", 0), 0u)
        << line;
    // Not even the word "files" appears in the line.
    EXPECT_EQ(line.find("files"), std::string::npos) << line;

    RunProgress progress;
    progress.phase = RunPhase::Audit;
    // 312 of 912 MiB after 2 s: 156 MiB/s, and 312 / 912 is 34.2%. The 600 MiB left at 156 MiB/s
    // take 3.85 s, shown as "0:04 left".
    progress.audit = {312 * mib, 912 * mib, 2};
    const Json event = Json::parse(progressEvent(progress));
    EXPECT_EQ(event["phase"], "audit");
    EXPECT_EQ(event["audited_bytes"], 312 * mib);
    EXPECT_EQ(event["audit_bytes"], 912 * mib);
    EXPECT_EQ(event["audit_bytes_per_second"], 156 * mib);
    // A default start report will do, since the audit line does not use the file plan.
    const std::string shown = progressLine(StartReport{}, progress);
    EXPECT_EQ(shown.rfind("audit: 312 of 912 MiB  34.2%  156.0 MiB/s  0:04 left", 0), 0u) << shown;
}

// The record a user keeps: who wrote it, when, of which volume, the plan, each phase's
// figures in their order, what no write reached, the audit, and how the run ended.
TEST(RunRecordDocument, HoldsTheVolumeThePlanEachPhaseAndTheEnd) {
    // The 3723 seconds added are 1 h 2 min 3 s, so the clock part reads 01:02:03: the text is in
    // UTC with a trailing Z.
    EXPECT_EQ(utcText(std::chrono::system_clock::time_point(std::chrono::seconds(1796083200 + 3723))),
              "2026-12-01T01:02:03Z");
    CommandPlan plan = planOf(true, true);
    plan.run.audit = plan.run.removeAtEnd = true;
    // The start report is what the record's plan section is made from.
    plan.start.pattern = "zero";
    plan.start.all = plan.start.audit = true;
    RunOutcome outcome = auditedOutcome();
    outcome.heldBack.unreached = std::vector<platform::UnreachedSpace>{xfsTrees};
    const EndedRun run(std::move(plan), finishedWith(outcome));
    const RunSummary summary = run.summary();
    RecordFacts facts;
    facts.host = "server";
    facts.arguments = {"vellumite-cli", "--all", "--remove", "--audit", "/srv/fill"};
    facts.started = std::chrono::system_clock::time_point(std::chrono::seconds(1796083200));
    facts.ended = facts.started + std::chrono::seconds(90);
    facts.directory = "/srv/fill";
    facts.volume = {L"/dev/sdb1", "ext4", "0f56be80-394d-4ba3-9bf9-ba2da6168283"};
    facts.sizeBytes = 1000 * mib;
    facts.freeBytesBefore = 900 * mib;
    // The pointer is into the run's const plan, which lives until the test ends.
    facts.start = &run.plan.start;
    // Dumped and parsed again, so the checks see the serialized form.
    const Json record = Json::parse(recordDocument(facts, summary).dump());
    EXPECT_EQ(record["program"], "vellumite-cli");
    EXPECT_FALSE(record["version"].get<std::string>().empty());
    EXPECT_EQ(record["host"], "server");
    EXPECT_EQ(record["started"], "2026-12-01T00:00:00Z");
    EXPECT_EQ(record["ended"], "2026-12-01T00:01:30Z");
    EXPECT_EQ(record["arguments"].size(), 5u);
    EXPECT_EQ(record["volume"]["device"], "/dev/sdb1");
    EXPECT_EQ(record["volume"]["uuid"], "0f56be80-394d-4ba3-9bf9-ba2da6168283");
    EXPECT_EQ(record["volume"]["size_bytes"], 1000 * mib);
    EXPECT_EQ(record["volume"]["free_bytes_before"], 900 * mib);
    // free_bytes_after is taken from the summary, not from the facts.
    EXPECT_EQ(record["volume"]["free_bytes_after"], summary.freeBytes);
    EXPECT_EQ(record["plan"]["audit"], true);
    // The plan section is the start report without its event key.
    EXPECT_FALSE(record["plan"].contains("event"));
    EXPECT_EQ(record["status"], "completed");
    std::vector<std::string> phases;
    for (const Json& phase : record["phases"]) phases.push_back(phase["phase"]);
    // A journal phase follows both the held-back phase and the remove phase, and the audit comes
    // last.
    EXPECT_EQ(phases, (std::vector<std::string>{"data", "metadata", "held-back", "journal", "remove",
                                                "journal", "audit"}));
    // auditedOutcome never sets a sweep count, so the metadata phase tells 0.
    EXPECT_EQ(record["phases"][1]["metadata_files"], 0);
    EXPECT_EQ(record["unreached"]["bytes"], 18 * mib);
    EXPECT_EQ(record["unreached"]["parts"][0]["reason"], "kept by XFS for its own trees");
    EXPECT_EQ(record["audit"]["read_bytes"], 912 * mib);
    // The end section repeats the audit object unchanged.
    EXPECT_EQ(record["end"]["audit"], record["audit"]);
    EXPECT_EQ(record["summary"].get<std::string>().rfind("vellumite-cli: completed", 0), 0u);

    // A run that could not start: no plan, no phases, and why.
    const RunSummary failed = summaryOfCannotStart("cannot use or create the directory");
    RecordFacts none;
    none.directory = "/srv/fill";
    const Json refused = Json::parse(recordDocument(none, failed).dump());
    EXPECT_EQ((refused["status"], refused["exit_code"]), (Json("failed"), Json(1)));
    EXPECT_EQ(refused["error"], "cannot use or create the directory");
    // No plan, no audit and no device are null, while the phases are an empty array.
    EXPECT_TRUE(refused["plan"].is_null());
    EXPECT_EQ(refused["phases"], Json::array());
    EXPECT_TRUE(refused["audit"].is_null());
    EXPECT_TRUE(refused["volume"]["device"].is_null());
}

}  // namespace
