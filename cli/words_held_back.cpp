// The held-back phase's words: the space the volume holds back from every writer, written
// while it was released, and the free space that no write reached, with the reasons.
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cli/number_text.h"
#include "cli/phase_words.h"

namespace {

// "18.0 MiB kept by XFS for its own trees", several joined by "; "; empty when it holds
// no bytes. Space the run could have released, had the system let it, says why not.
std::string unreachedText(const HeldBackOutcome& heldBack) {
    std::string text;
    for (const platform::UnreachedSpace& space : heldBack.unreached.value()) {
        if (space.bytes <= 0) continue;
        if (!text.empty()) text += "; ";
        text += sizeText(space.bytes) + " " + space.reason;
        if (space.releasable && !heldBack.error.empty()) {
            text += " (not released: " + heldBack.error + ")";
        }
    }
    return text;
}

class HeldBackWords final : public PhaseWords {
public:
    std::string progressLine(const StartReport&, const RunProgress&) const override {
        return "held-back: the space the volume holds back";
    }

    void addEndFields(nlohmann::ordered_json& event, const RunSummary& summary) const override {
        const HeldBackOutcome& heldBack = summary.outcome->heldBack;
        event["held_back_bytes"] = heldBack.bytes;
        // How long other programs' writes had no pool for the file system's metadata.
        event["held_back_seconds"] = std::round(heldBack.seconds * 1000) / 1000;
        if (!heldBack.error.empty()) event["held_back_error"] = heldBack.error;
        // Unset when the run ended before the volume was read: nothing is claimed then.
        if (!heldBack.unreached) return;
        std::int64_t total = 0;
        auto spaces = nlohmann::ordered_json::array();
        for (const platform::UnreachedSpace& space : *heldBack.unreached) {
            total += space.bytes;
            spaces.push_back({{"bytes", space.bytes}, {"reason", space.reason}});
        }
        event["unreached_bytes"] = total;
        event["unreached"] = std::move(spaces);
    }

    // The free space is called filled only when nothing was left unreached.
    std::string completedHow(const RunSummary& summary) const override {
        const HeldBackOutcome& heldBack = summary.outcome->heldBack;
        if (!heldBack.unreached) return {};
        const std::string unreached = unreachedText(heldBack);
        return unreached.empty() ? "" : " except " + unreached;
    }
};

}  // namespace

const PhaseWords& heldBackWords() {
    static const HeldBackWords words;
    return words;
}
