// Where the journal writes next: not told on Windows.
#include "platform/volume_accounting.h"

namespace platform {

// NTFS keeps no journal position that a program may read.
std::optional<JournalPosition> journalPosition(const std::wstring&) { return std::nullopt; }

}  // namespace platform

namespace platform {

// NTFS's log is its own: neither its size nor a way to zero it is offered.
JournalFacts journalFacts(const std::wstring&) { return {}; }

}  // namespace platform
