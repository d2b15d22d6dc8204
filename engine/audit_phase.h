// The audit phase: the last of a run, or a run of its own. Every block the file system
// lists as free is read from the device beneath the volume, past the system's cache, and
// compared with the pattern; after a run, with what the run wrote there, as the fill
// files' extents said before the files went. The journal's blocks are read too, and told
// apart. A failing device is a failure of the run; a volume that cannot be audited (its
// file system lists no free blocks, the device may not be read) is told and the run
// keeps its end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/audit_compare.h"
#include "engine/run_phase.h"
#include "platform/device_reader.h"
#include "platform/free_space_map.h"

class AuditPhase final : public Phase {
public:
    explicit AuditPhase(AuditOutcome& outcome) : outcome_(outcome) {}

    RunPhase id() const override { return RunPhase::Audit; }
    bool appliesTo(const RunPlan& plan) const override { return plan.audit; }
    bool keepsVolumeFull() const override { return false; }
    // After a run: what it wrote where is learnt before its files go.
    void prepare(RunContext& run) override;
    PhaseEnd run(RunContext& run) override;

private:
    void learnRun(RunContext& run);
    platform::SystemAnswer openMap(const std::wstring& directory);
    // Opens the volume's map and its device, and reads the free blocks and the
    // journal's; false, with the reason in the outcome, where the audit cannot be made.
    bool readMap(const std::wstring& directory, platform::DeviceReader& device,
                 std::vector<platform::DeviceRange>& free, std::vector<platform::DeviceRange>& journal);

    AuditOutcome& outcome_;
    platform::VolumeMap map_;
    std::optional<RunLayout> layout_;
};

// Why the volume that holds `path` cannot be audited here, in one line (UTF-8); empty
// when it can: its file system lists its free blocks and this process may read the
// device beneath it.
std::string whyNoAudit(const std::wstring& path);
