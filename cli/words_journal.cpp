// The journal phase's words: what became of the file system's journal, which holds
// copies of recently changed records: zeroed (ext4, as root), gone round by the sweep's
// own records (XFS, or ext4 for a normal user), or not reached, with its size.
#include <nlohmann/json.hpp>

#include <string>

#include "cli/number_text.h"
#include "cli/phase_words.h"

namespace {

const char* journalHow(const RunOutcome& outcome) {
    if (outcome.journal.reached == platform::JournalReach::Zeroed) return "zeroed";
    if (outcome.metadata.journalGoneRound) return "gone round";
    if (outcome.journal.journalBytes > 0) return "unreached";
    return "none";
}

class JournalWords final : public PhaseWords {
public:
    std::string progressLine(const StartReport&, const RunProgress&) const override {
        return "journal: written in place";
    }

    void addEndFields(nlohmann::ordered_json& event, const RunSummary& summary) const override {
        const RunOutcome& outcome = *summary.outcome;
        event["journal"] = {{"how", journalHow(outcome)},
                            {"bytes", std::max<std::int64_t>(outcome.journal.journalBytes, 0)}};
    }

    // Only a journal left as it was is told: its copies of records may hold what was
    // deleted, and only the administrator's run zeroes it.
    void addSummaryClauses(SummaryClauses& clauses, const RunSummary& summary) const override {
        const RunOutcome& outcome = *summary.outcome;
        if (std::string(journalHow(outcome)) != "unreached") return;
        clauses.ofVolume.push_back("the journal (" + sizeText(outcome.journal.journalBytes) +
                                   ") is reached as root only");
    }
};

}  // namespace

const PhaseWords& journalWords() {
    static const JournalWords words;
    return words;
}
