#include "cli/phase_words.h"

// Each in its cli/words_<phase>.cpp.
const PhaseWords& dataWords();
const PhaseWords& metadataWords();
const PhaseWords& heldBackWords();
const PhaseWords& journalWords();
const PhaseWords& removeWords();
const PhaseWords& trimWords();

// The table: a phase without its line here is a compiler warning.
const PhaseWords& wordsOf(RunPhase phase) {
    switch (phase) {
        case RunPhase::Data: return dataWords();
        case RunPhase::Metadata: return metadataWords();
        case RunPhase::HeldBack: return heldBackWords();
        case RunPhase::Journal: return journalWords();
        case RunPhase::Remove: return removeWords();
        case RunPhase::Trim: return trimWords();
    }
    return dataWords();
}
