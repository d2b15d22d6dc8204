// The metadata phase's words: the sweep's files, and the limit that ended it.
#include <nlohmann/json.hpp>

#include <string>

#include "cli/number_text.h"
#include "cli/phase_words.h"

namespace {

const char* limitName(MetadataLimit limit) {
    switch (limit) {
        case MetadataLimit::Files: return "files";
        case MetadataLimit::Time: return "time";
        case MetadataLimit::None: break;
    }
    return nullptr;
}

class MetadataWords final : public PhaseWords {
public:
    std::string progressLine(const StartReport&, const RunProgress& progress) const override {
        return "metadata: " + groupedCountText(progress.metadataFiles, "file", "files");
    }

    void addProgressFields(nlohmann::ordered_json& event, const RunProgress& progress) const override {
        event["metadata_files"] = progress.metadataFiles;
    }

    void addEndFields(nlohmann::ordered_json& event, const RunSummary& summary) const override {
        const MetadataOutcome& sweep = summary.outcome->metadata;
        event["metadata_files"] = sweep.files;
        const char* limit = limitName(sweep.limit);
        event["metadata_limit"] = limit ? nlohmann::ordered_json(limit) : nullptr;
        // Told where it is known: the sweep ended at a limit, or followed the volume's
        // records of its once-used inodes.
        if (sweep.unreachedInodes >= 0) event["metadata_unreached_inodes"] = sweep.unreachedInodes;
    }

    // A sweep that never began is not told for people; the end event still counts it.
    void addSummaryClauses(SummaryClauses& clauses, const RunSummary& summary) const override {
        const MetadataOutcome& sweep = summary.outcome->metadata;
        if (sweep.files == 0 && sweep.limit == MetadataLimit::None) return;
        const std::string files = groupedCountText(sweep.files, "file", "files");
        switch (sweep.limit) {
            case MetadataLimit::Files:
                clauses.ofVolume.push_back("the metadata sweep stopped at its file limit after " + files);
                return;
            case MetadataLimit::Time:
                clauses.ofVolume.push_back("the metadata sweep stopped at its time limit after " + files);
                return;
            case MetadataLimit::None: break;
        }
        clauses.ofVolume.push_back("the metadata sweep made " + files);
    }
};

}  // namespace

const PhaseWords& metadataWords() {
    static const MetadataWords words;
    return words;
}
