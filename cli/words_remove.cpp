// The remove phase's words (--remove): whether every file of the run went, and what
// space came back.
#include <nlohmann/json.hpp>

#include <string>

#include "cli/number_text.h"
#include "cli/phase_words.h"

namespace {

class RemoveWords final : public PhaseWords {
public:
    // With no count of entries known, zero or less, the line names no numbers; otherwise the
    // removed count is grouped and the total goes through countText with its singular and plural.
    std::string progressLine(const StartReport&, const RunProgress& progress) const override {
        if (progress.entriesToRemove <= 0) return "remove: the run's files";
        return "remove: " + groupedNumber(progress.removedEntries) + " of " +
               countText(progress.entriesToRemove, "entry", "entries");
    }

    void addProgressFields(nlohmann::ordered_json& event, const RunProgress& progress) const override {
        event["removed_entries"] = progress.removedEntries;
        event["entries"] = progress.entriesToRemove;
    }

    void addEndFields(nlohmann::ordered_json& event, const RunSummary& summary) const override {
        // "removed" is true only when notRemoved() is empty, whatever filesRemoved counts.
        event["removed"] = summary.outcome->notRemoved().empty();
        event["removed_files"] = summary.outcome->remove.filesRemoved;
        event["removed_bytes"] = summary.outcome->remove.removedBytes;
    }

    void addSummaryClauses(SummaryClauses& clauses, const RunSummary& summary) const override {
        const RemoveOutcome& removed = summary.outcome->remove;
        // removedBytes is told in MiB through wholeMebibytes.
        std::string clause = "removed " + countText(removed.filesRemoved, "file", "files") + ", " +
                             wholeMebibytes(static_cast<double>(removed.removedBytes)) +
                             " MiB came back";
        // The clause does not say which files remained or how many.
        if (!summary.outcome->notRemoved().empty()) clause += ", some could not be removed";
        clauses.ofFiles.push_back(std::move(clause));
    }
};

}  // namespace

// Built once on the first call, and the same object on each call.
const PhaseWords& removeWords() {
    static const RemoveWords words;
    return words;
}
