#include "cli/phase_words.h"

// Each in its cli/words_<phase>.cpp.
const PhaseWords& dataWords();
const PhaseWords& metadataWords();
const PhaseWords& heldBackWords();
const PhaseWords& journalWords();
const PhaseWords& removeWords();
const PhaseWords& trimWords();
const PhaseWords& auditWords();

// The table: a phase without its line here is a compiler warning.
const PhaseWords& wordsOf(RunPhase phase) {
    switch (phase) {
        case RunPhase::Data: return dataWords();
        case RunPhase::Metadata: return metadataWords();
        case RunPhase::HeldBack: return heldBackWords();
        case RunPhase::Journal: return journalWords();
        case RunPhase::Remove: return removeWords();
        case RunPhase::Trim: return trimWords();
        case RunPhase::Audit: return auditWords();
    }
    return dataWords();
}
