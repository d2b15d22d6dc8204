#include "engine/run_footprint.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/volume_accounting.h"

namespace {

const std::wstring folderPrefix = L"vellumite-sweep.";
const std::wstring heldBackPrefix = L"vellumite-held-back.";

// Whether `name` is one of a run's entries under `prefix`: the prefix, the process, and
// after a dash the attempt when the first name was taken.
bool namesRunEntry(const std::wstring& name, const std::wstring& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::wstring rest = name.substr(prefix.size());
    const auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    const std::size_t dash = rest.find(L'-');
    const std::wstring process = rest.substr(0, dash);
    const std::wstring attempt = dash == std::wstring::npos ? L"0" : rest.substr(dash + 1);
    return !process.empty() && process.size() <= 18 && std::all_of(process.begin(), process.end(), digit) &&
           !attempt.empty() && attempt.size() <= 9 && std::all_of(attempt.begin(), attempt.end(), digit);
}

constexpr int nameAttempts = 100;

}  // namespace

void removeTree(const std::wstring& path, std::vector<RunFailure>& failures) {
    const platform::DirectoryListing listing = platform::listDirectory(path);
    for (const platform::ListedEntry& listed : listing.entries) {
        const std::wstring entry = path + platform::pathSeparator() + listed.name;
        // A link goes as a link: what it points to is never taken.
        if (listed.isDirectory) {
            removeTree(entry, failures);
        } else if (const platform::Result removed = platform::removeFile(entry); !removed) {
            failures.push_back({RunOperation::Remove, removed.error(), entry});
        }
    }
    if (const platform::Result removed = platform::removeDirectory(path); !removed) {
        failures.push_back({RunOperation::Remove, removed.error(), path});
    }
}

platform::Result RunFootprint::makeEntry(const std::wstring& prefix,
                                         const std::function<platform::Result(const std::wstring&)>& make,
                                         Entry& entry) {
    const std::wstring base = platform::withClosingSeparator(plan_.directory) + prefix +
                              std::to_wstring(platform::currentProcessId());
    platform::Result made;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        entry.path = attempt == 0 ? base : base + L"-" + std::to_wstring(attempt);
        entry.note = note(entry.path);
        made = make(entry.path);
        if (!made) {
            undone(entry.note);
            // The name is taken (another process identifier namespace may have this
            // number too): another one.
            if (platform::namesExistingEntry(made.error())) continue;
            return made;
        }
        // Locked at once. A run that took the lock first found the entry, took it for a
        // killed run's and removes it: this one tries another name.
        made = entry.lock.take(entry.path);
        if (made) return made;
        undone(entry.note);
        if (platform::lockHeldElsewhere(made.error()) || !platform::findEntry(entry.path)) continue;
        return made;
    }
    return made;
}

void RunFootprint::forget(Entry& entry) {
    entry.lock.release();
    undone(entry.note);
    entry.note = -1;
}

platform::Result RunFootprint::makeFolder() {
    if (hasFolder()) return {};
    const platform::Result made = makeEntry(folderPrefix, platform::makeDirectory, folder_);
    if (!made) return made;
    // Spread like the volume's top-level directories; where the file system cannot, the
    // sweep still takes what it finds free, only less evenly.
    static_cast<void>(platform::spreadSubdirectories(folder_.path));
    return made;
}

void RunFootprint::removeFolder(std::vector<RunFailure>& notRemoved) {
    if (!hasFolder()) return;
    const std::size_t before = notRemoved.size();
    removeTree(folder_.path, notRemoved);
    if (notRemoved.size() == before) forget(folder_);
}

std::wstring RunFootprint::makeHeldBackFile(
    const std::function<platform::Result(const std::wstring&)>& create, platform::Result& failure) {
    failure = makeEntry(heldBackPrefix, create, heldBackFile_);
    return failure ? heldBackFile_.path : std::wstring();
}

void RunFootprint::heldBackFileRemoved() { forget(heldBackFile_); }

std::int64_t RunFootprint::note(const std::wstring& path) {
    return guardian_.noteEntry(path).value_or(-1);
}

void RunFootprint::undone(std::int64_t note) {
    if (note >= 0) guardian_.undone(note);
}

std::vector<RunFailure> removeLeftovers(const std::wstring& directory, RunObserver& observer) {
    std::vector<RunFailure> failures;
    const std::wstring base = platform::withClosingSeparator(directory);
    for (const platform::ListedEntry& listed : platform::listDirectory(base).entries) {
        // Only what has the form the run gave it: a folder (never a link to one), or a file.
        const bool runFolder = listed.isDirectory && namesRunEntry(listed.name, folderPrefix);
        const bool heldBackFile = !listed.isDirectory && namesRunEntry(listed.name, heldBackPrefix);
        if (!runFolder && !heldBackFile) continue;
        const std::wstring path = base + listed.name;
        platform::EntryLock lock;
        // An entry whose lock another process holds is a live run's; a link is nobody's.
        if (!lock.take(path)) continue;
        const std::size_t before = failures.size();
        if (runFolder) {
            removeTree(path, failures);
        } else if (const platform::Result removed = platform::removeFile(path); !removed) {
            failures.push_back({RunOperation::Remove, removed.error(), path});
        }
        observer.leftoverFound({path, failures.size() == before ? std::nullopt
                                                                : std::optional(failures[before].error)});
    }
    return failures;
}
