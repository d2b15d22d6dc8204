// Where the journal writes next: not told on Windows.
#include "platform/volume_accounting.h"

namespace platform {

// NTFS keeps no journal position that a program may read.
std::optional<JournalPosition> journalPosition(const std::wstring&) { return std::nullopt; }

}  // namespace platform
