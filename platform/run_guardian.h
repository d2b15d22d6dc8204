// A process of the program's own that outlives a run: it keeps the list of what the run
// must undo on the volume (entries with a name, a released setting) and undoes it at once
// should the run's process end without saying it is done: SIGKILL, the OOM killer, a
// crash. It ignores SIGINT, SIGTERM and SIGHUP (the run itself handles those) and says on
// standard error what it undid. Should it be killed too (a whole control group killed),
// the next run finds what is left by its locks (platform/entry_lock.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/system_error.h"

namespace platform {

class RunGuardian {
public:
    RunGuardian() = default;
    ~RunGuardian() { dismiss(); }
    RunGuardian(const RunGuardian&) = delete;
    RunGuardian& operator=(const RunGuardian&) = delete;

    // Starts the guardian, unless it runs already: before the run names anything on the
    // volume or releases a setting of it. Yes where the platform needs none (Windows:
    // the run's files are deleted at their close, whatever ends the process).
    Result start();
    bool started() const { return process_ >= 0; }

    // Notes, before it is made, an entry with a name that the run must remove however it
    // ends (a file, or a folder with all it holds; a link is removed, never followed).
    // Starts the guardian first. Answers the note, or nullopt where it could not be kept.
    std::optional<std::int64_t> noteEntry(const std::wstring& path);
    // Notes, before the setting is released, how to put it back: the setting (POSIX: a
    // file under /sys) to be written `value`, and its record, to be removed then.
    std::optional<std::int64_t> noteSetting(const std::string& setting, const std::string& value,
                                            const std::string& record);
    // Notes the volume of `directory`, written out (syncfs) once the run's process is all
    // gone and the rest undone: what had no name is freed with the process, and a file
    // system that counts freed space only once it commits (btrfs) tells it then.
    std::optional<std::int64_t> noteVolume(const std::wstring& directory);
    // The run undid what that note says itself.
    void undone(std::int64_t note);

    // The run ends, having undone all it could: the guardian ends, undoing nothing.
    void dismiss();

private:
    std::optional<std::int64_t> note(char kind, const std::string& payload);

    std::int64_t process_ = -1;
    int notes_ = -1;     // POSIX: the notes, in memory that the guardian reads at the end
    int channel_ = -1;   // POSIX: closed by the system when the run's process ends
    std::int64_t notesBytes_ = 0;
};

}  // namespace platform
