// The journal phase's words: the file system's journal written out in place before the
// run's files go. It has no fields of its own: a run that could not have it done relies
// on the sweep's own journal traffic.
#include <string>

#include "cli/phase_words.h"

namespace {

class JournalWords final : public PhaseWords {
public:
    std::string progressLine(const StartReport&, const RunProgress&) const override {
        return "journal: written in place";
    }
};

}  // namespace

const PhaseWords& journalWords() {
    static const JournalWords words;
    return words;
}
