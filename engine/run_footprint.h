// What a run puts on the volume under a name, and how it is undone however the run ends:
// the run's folder (the metadata sweep's directories) and its held-back file, each
// locked for its whole life, so that another run can tell a killed run's entry from a
// live one's; every named entry noted with the run's guardian before it is made, so that
// it goes even when the run's process is killed; and what killed runs left, removed
// before a full wipe begins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/run_observer.h"
#include "engine/run_outcome.h"
#include "engine/run_plan.h"
#include "platform/entry_lock.h"
#include "platform/run_guardian.h"
#include "platform/system_error.h"

class RunFootprint {
public:
    explicit RunFootprint(const RunPlan& plan) : plan_(plan) {}
    RunFootprint(const RunFootprint&) = delete;
    RunFootprint& operator=(const RunFootprint&) = delete;

    // The run's folder in the plan's directory, made, noted and locked at the first call.
    platform::Result makeFolder();
    bool hasFolder() const { return folder_.lock.held(); }
    const std::wstring& folder() const { return folder_.path; }
    // Removes the folder with all it holds; what could not be removed goes into `notRemoved`.
    void removeFolder(std::vector<RunFailure>& notRemoved);

    // The held-back file beside the folder: made by `create` at the name it is given
    // (a new file, never an existing one), noted and locked. Answers its path, or empty
    // with `failure` set.
    std::wstring makeHeldBackFile(const std::function<platform::Result(const std::wstring&)>& create,
                                  platform::Result& failure);
    // The held-back file is gone: its note and lock go too.
    void heldBackFileRemoved();

    // A run whose files go however it ends has the guardian write the volume out once
    // its process is gone, so that the space of its files without a name is told free
    // at once even where the file system counts it only once it commits (btrfs).
    void guardVolume() { static_cast<void>(guardian_.noteVolume(plan_.directory)); }

    // Notes a named entry (a fill file the run removes at its end) before it is made;
    // -1 where no guardian keeps it.
    std::int64_t note(const std::wstring& path);
    void undone(std::int64_t note);

    platform::RunGuardian& guardian() { return guardian_; }

private:
    struct Entry {
        std::wstring path;
        std::int64_t note = -1;
        platform::EntryLock lock;
    };
    // Makes an entry named for the run's process under `prefix`, taking another name
    // where that one is taken; `make` makes it at the path it is given.
    platform::Result makeEntry(const std::wstring& prefix,
                               const std::function<platform::Result(const std::wstring&)>& make,
                               Entry& entry);
    void forget(Entry& entry);

    const RunPlan& plan_;
    platform::RunGuardian guardian_;  // first made, last gone
    Entry folder_;
    Entry heldBackFile_;
};

// Removes, from `directory`, the folders and held-back files of runs that are gone
// (their lock can be taken), telling `observer` of each; answers what could not be removed.
std::vector<RunFailure> removeLeftovers(const std::wstring& directory, RunObserver& observer);

// Removes `path` and all in it, depth first, never through a link; failures are gathered.
void removeTree(const std::wstring& path, std::vector<RunFailure>& failures);
