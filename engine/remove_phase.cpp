#include "engine/remove_phase.h"

#include "platform/files.h"

void removeRunFiles(const std::vector<CreatedFile>& files, RunOutcome& outcome) {
    for (const CreatedFile& file : files) {
        if (const platform::Result removed = platform::removeFile(file.path); removed) {
            ++outcome.filesRemoved;
            outcome.removedBytes += file.bytes;
        } else {
            outcome.notRemoved.push_back({RunOperation::Remove, removed.error(), file.path});
        }
    }
}
