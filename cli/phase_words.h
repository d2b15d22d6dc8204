// What the command line says of each phase of a run, one file per phase
// (cli/words_<phase>.cpp): the progress line while it runs, its fields of the progress and
// end events, its part of how a completed run ended, and its clauses of the summary line.
// The end event and the summary go over the phases of the run's plan (phasesOf) and ask
// each one's words; a new phase is its words file and its line in wordsOf.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "cli/report.h"
#include "engine/run_observer.h"

// The summary line's clauses after its head, each group in the order of the phases:
// first what became of the run's files, then what the run did to the volume.
struct SummaryClauses {
    std::vector<std::string> ofFiles;
    std::vector<std::string> ofVolume;
};

// The end and the summary are asked of a run that began (summary.plan and
// summary.outcome set) and whose plan has the phase; the progress, while it runs.
class PhaseWords {
public:
    virtual ~PhaseWords() = default;

    // The progress line, without a line feed: "metadata: 12,345 files".
    virtual std::string progressLine(const StartReport& start, const RunProgress& progress) const = 0;
    // Its fields of a progress event.
    virtual void addProgressFields(nlohmann::ordered_json&, const RunProgress&) const {}
    // Its fields of the end event.
    virtual void addEndFields(nlohmann::ordered_json&, const RunSummary&) const {}
    // What it adds to "completed" for a run that completed: ", the free space is filled".
    virtual std::string completedHow(const RunSummary&) const { return {}; }
    // Its clauses of the summary line, without the "; " that joins them.
    virtual void addSummaryClauses(SummaryClauses&, const RunSummary&) const {}
};

const PhaseWords& wordsOf(RunPhase phase);
