#include "engine/remove_phase.h"

#include "platform/files.h"

void removeRunFiles(const std::vector<CreatedFile>& files, RunOutcome& outcome) {
    for (const CreatedFile& file : files) {
        if (platform::removeFile(file.path)) {
            ++outcome.filesRemoved;
            outcome.removedBytes += file.bytes;
        } else {
            outcome.notRemoved.push_back(file.path);
        }
    }
}
