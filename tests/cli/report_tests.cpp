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
#include "cli/summary.h"
#include "cli/text_lines.h"

namespace {

using Json = nlohmann::json;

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
    plan.run.sweepMetadata = sweep;
    plan.run.releaseHeldBack = sweep;
    if (all && !sweep) plan.run.reserveBytes = 64 * mib;
    return plan;
}

FinishedRun finishedWith(const RunOutcome& outcome) {
    FinishedRun finished;
    finished.outcome = outcome;
    finished.seconds = 2;
    finished.startedAt = std::chrono::steady_clock::now();
    return finished;
}

// A run that ended, kept whole for the summary that refers to its plan and outcome.
struct EndedRun {
    EndedRun(CommandPlan commandPlan, FinishedRun finishedRun)
        : plan(std::move(commandPlan)), finished(std::move(finishedRun)) {}
    EndedRun(const EndedRun&) = delete;
    EndedRun& operator=(const EndedRun&) = delete;

    RunSummary summary() const { return summaryOf(plan, finished); }

    const CommandPlan plan;
    const FinishedRun finished;
};

RunOutcome completedOutcome() {
    RunOutcome outcome;
    outcome.filesClosed = 3;
    outcome.writtenBytes = 2500 * mib;
    return outcome;
}

Json endOf(const RunSummary& summary) {
    const std::string line = endEvent(summary);
    EXPECT_EQ(line.back(), '\n');
    return Json::parse(line);
}

const platform::UnreachedSpace xfsTrees{18 * mib, "kept by XFS for its own trees", false};
const platform::UnreachedSpace ext4HeldBack{3565158, "held back by ext4", true};
const platform::UnreachedSpace forTheAdministrator{2 * mib, "kept for the administrator", false};

TEST(FullWipeReport, NothingUnreachedIsAFilledVolume) {
    RunOutcome outcome = completedOutcome();
    outcome.metadata.files = 12345;
    outcome.heldBack.bytes = 3 * mib;
    outcome.heldBack.unreached = std::vector<platform::UnreachedSpace>{};
    const EndedRun run(planOf(true, true), finishedWith(outcome));
    const RunSummary summary = run.summary();

    EXPECT_EQ(summary.exitCode, 0);
    EXPECT_EQ(summary.how, "completed, the free space is filled");
    const std::string line = summaryLine(summary);
    EXPECT_NE(line.find("vellumite-cli: completed, the free space is filled: 3 files, 2500 MiB"),
              std::string::npos) << line;
    EXPECT_NE(line.find("; the metadata sweep made 12,345 files"), std::string::npos) << line;
    EXPECT_EQ(line.find("limit"), std::string::npos) << line;

    const Json end = endOf(summary);
    EXPECT_EQ(end["status"], "completed");
    EXPECT_EQ(end["exit_code"], 0);
    EXPECT_EQ(end["metadata_files"], 12345);
    EXPECT_TRUE(end["metadata_limit"].is_null());
    EXPECT_EQ(end["held_back_bytes"], 3 * mib);
    EXPECT_FALSE(end.contains("held_back_error"));
    EXPECT_EQ(end["unreached_bytes"], 0);
    EXPECT_EQ(end["unreached"], Json::array());
}

TEST(FullWipeReport, UnreachedSpaceIsToldWithItsReasonsAndNeverCalledFilled) {
    struct Case {
        std::vector<platform::UnreachedSpace> unreached;
        std::string heldBackError;
        std::string how;
        std::int64_t bytes;
    };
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
        EXPECT_EQ(line.find("the free space is filled:"), std::string::npos) << line;
        EXPECT_EQ(line.rfind("vellumite-cli: " + test.how + ": 3 files, ", 0), 0u) << line;

        const Json end = endOf(summary);
        EXPECT_EQ(end["status"], "completed");
        EXPECT_EQ(end["unreached_bytes"], test.bytes);
        ASSERT_EQ(end["unreached"].size(), test.unreached.size());
        for (std::size_t at = 0; at < test.unreached.size(); ++at) {
            EXPECT_EQ(end["unreached"][at],
                      (Json{{"bytes", test.unreached[at].bytes},
                            {"reason", test.unreached[at].reason}}));
        }
        if (test.heldBackError.empty()) {
            EXPECT_FALSE(end.contains("held_back_error"));
        } else {
            EXPECT_EQ(end["held_back_error"], test.heldBackError);
        }
    }
}

TEST(FullWipeReport, ASweepEndedByALimitSaysWhichAndAfterHowManyFiles) {
    struct Case {
        MetadataLimit limit;
        const char* name;
        std::int64_t files;
        const char* told;
    };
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

TEST(FullWipeReport, AStoppedWipeKeepsItsStatusAndTellsWhatWasRead) {
    RunOutcome outcome = completedOutcome();
    outcome.end = RunEnd::Stopped;
    outcome.metadata.files = 300;
    outcome.heldBack.unreached = std::vector<platform::UnreachedSpace>{xfsTrees};
    FinishedRun finished = finishedWith(outcome);
    finished.firstSignal = platform::StopSignal::Interrupt;
    const EndedRun run(planOf(true, true), finished);
    const RunSummary summary = run.summary();

    EXPECT_EQ(summary.how, "stopped by SIGINT");
    EXPECT_EQ(summary.exitCode, 130);
    const Json end = endOf(summary);
    EXPECT_EQ(end["status"], "interrupted");
    EXPECT_EQ(end["unreached_bytes"], 18 * mib);
    EXPECT_EQ(end["metadata_files"], 300);
}

TEST(FullWipeReport, ARunWithoutTheSweepTellsNoneOfIt) {
    struct Case {
        bool all;
        const char* how;
    };
    for (const Case test :
         {Case{true, "completed, the free space is filled"}, Case{false, "completed"}}) {
        // What a run without the sweep never has; an unread volume leaves unreached unset.
        const EndedRun run(planOf(test.all, false), finishedWith(completedOutcome()));
        const RunSummary summary = run.summary();
        EXPECT_EQ(summary.how, test.how);
        const std::string line = summaryLine(summary);
        EXPECT_EQ(line.find("metadata"), std::string::npos) << line;
        const Json end = endOf(summary);
        for (const char* key : {"metadata_files", "metadata_limit", "held_back_bytes",
                                "held_back_error", "unreached_bytes", "unreached"}) {
            EXPECT_FALSE(end.contains(key)) << key << " in " << end.dump();
        }
    }
}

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
    struct Case {
        const char* name;
        void (*adapt)(RunPlan&);
        std::vector<const char*> told;
    };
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
        EXPECT_EQ(end["files"], 3) << test.name;
        EXPECT_TRUE(end.contains("free_bytes")) << test.name;
    }
}

// The clauses of the summary line keep their order: what became of the files (read
// back, removed), then what the run did to the volume (the sweep, the trim), then the
// free space.
TEST(PhaseReport, TheSummaryTellsTheFilesThenTheVolume) {
    CommandPlan plan = planOf(true, true);
    plan.run.verify = plan.run.removeAtEnd = plan.run.trimAtEnd = true;
    RunOutcome outcome = completedOutcome();
    outcome.filesSame = 3;
    outcome.metadata.files = 1234;
    outcome.heldBack.unreached = std::vector<platform::UnreachedSpace>{};
    outcome.remove = {3, 2500 * mib, {}};
    outcome.trim.trimmed = true;
    const EndedRun run(std::move(plan), finishedWith(outcome));
    const std::string line = summaryLine(run.summary());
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
    StartReport start;
    start.files = 40;
    start.plannedBytes = 40.0 * 1024 * mib;
    for (const Case& test : cases) {
        EXPECT_EQ(Json::parse(phaseEvent(test.phase)),
                  (Json{{"event", "phase"}, {"phase", test.name}}));

        RunProgress progress;
        progress.phase = test.phase;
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
        if (test.phase == RunPhase::Metadata) {
            EXPECT_EQ(event["metadata_files"], 12345);
        } else {
            EXPECT_FALSE(event.contains("metadata_files")) << event.dump();
        }
        const std::string line = progressLine(start, progress);
        EXPECT_EQ(line.rfind(test.line, 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    // A run without the sweep has only the data phase to show: its line is as it was.
    RunProgress progress;
    progress.file = 1;
    progress.writtenBytes = mib;
    progress.seconds = 1;
    EXPECT_EQ(progressLine(start, progress).rfind("file 1/40  1 of 40960 MiB", 0), 0u);
    EXPECT_EQ(progressLine(start, progress).find("data"), std::string::npos);
}

TEST(PhaseReport, TheObserverKeepsThePhaseAndTheSweptFiles) {
    CommandLineOptions options;
    options.quiet = true;
    ConsoleOutput console(options);
    CommandObserver observer(console, false, true);
    RunProgress shown;
    const auto keep = [&](const RunProgress& progress) { shown = progress; };

    observer.showProgress(0.1, keep);
    EXPECT_EQ(shown.phase, RunPhase::Data) << "before any phase began";
    EXPECT_TRUE(shown.sweep);
    observer.phaseBegan(RunPhase::Data);
    EXPECT_EQ(observer.blockWritten({0, 1, mib, mib}), BlockVerdict::GoOn);
    observer.phaseBegan(RunPhase::Metadata);
    observer.sweptFiles(300);
    observer.sweptFiles(650);
    observer.showProgress(1.5, keep);
    EXPECT_EQ(shown.phase, RunPhase::Metadata);
    EXPECT_EQ(shown.metadataFiles, 650);
    EXPECT_EQ(shown.writtenBytes, mib);
    EXPECT_EQ(shown.seconds, 1.5);
    observer.phaseBegan(RunPhase::Remove);
    observer.showProgress(2, keep);
    EXPECT_EQ(shown.phase, RunPhase::Remove);
}

TEST(PhaseReport, NumbersAreGroupedByThousands) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"},
        {4000000, "4,000,000"}, {-1234, "-1,234"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(groupedNumber(number), text) << number;
}

}  // namespace
