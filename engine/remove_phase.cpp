#include "engine/remove_phase.h"

#include "platform/files.h"

void removeRunFiles(std::vector<CreatedFile>& files, RunOutcome& outcome) {
    for (CreatedFile& file : files) {
        // An unnamed file goes with its last handle: closing it is its removal.
        if (file.kept.isOpen()) {
            file.kept.close();
            ++outcome.filesRemoved;
            outcome.removedBytes += file.bytes;
        } else if (const platform::Result removed = platform::removeFile(file.path); removed) {
            ++outcome.filesRemoved;
            outcome.removedBytes += file.bytes;
        } else {
            outcome.notRemoved.push_back({RunOperation::Remove, removed.error(), file.path});
        }
    }
}
