// The trim phase's words (--trim): whether the volume gave its free space back, and when
// not, why.
#include <nlohmann/json.hpp>

#include <string>

#include "cli/phase_words.h"

namespace {

// Has no progress fields: its line names the phase and no amounts.
class TrimWords final : public PhaseWords {
public:
    std::string progressLine(const StartReport&, const RunProgress&) const override {
        return "trim: the volume's free space";
    }

    void addEndFields(nlohmann::ordered_json& event, const RunSummary& summary) const override {
        const TrimOutcome& trim = summary.outcome->trim;
        event["trimmed"] = trim.trimmed;
        // trim_error is present only when the trim failed, so a trimmed volume's event has no such
        // key.
        if (!trim.trimmed) event["trim_error"] = trim.error;
    }

    void addSummaryClauses(SummaryClauses& clauses, const RunSummary& summary) const override {
        const TrimOutcome& trim = summary.outcome->trim;
        // A failed trim's clause carries the error text as the outcome gives it.
        clauses.ofVolume.push_back(trim.trimmed ? "the free space is trimmed" : "not trimmed: " + trim.error);
    }
};

}  // namespace

const PhaseWords& trimWords() {
    static const TrimWords words;
    return words;
}
