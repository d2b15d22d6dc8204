// The guardian of a run (Linux): a child process forked from the run, which waits on a
// socket whose other end only the run holds. The run writes its notes into a memory file
// the two share; at the run's end it says so on the socket and the guardian ends. When
// the socket closes without that (the run's process is gone), the guardian reads the
// notes and undoes what is still noted: settings first, then entries; last it writes out
// the volumes noted, once the run's process is all gone.
//
// The run has threads, so the forked child may only call what is safe after fork():
// system calls, and no allocation. Everything it needs is on its stack.
#include "platform/run_guardian.h"

#include "platform/posix/failures.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// A note: its state, its kind, the length of what follows, what follows.
constexpr char activeNote = 'A';
constexpr char undoneNote = 'U';
constexpr char entryNote = 'E';    // a path
constexpr char settingNote = 'S';  // setting path, 0, value, 0, record path
constexpr char volumeNote = 'V';   // a folder of a volume whose changes are written out last
constexpr std::size_t noteHeader = 6;
constexpr char dismissal = 'D';

// ---- the guardian's side: system calls only ----

std::size_t textLength(const char* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

void say(const char* text) {
    std::size_t left = textLength(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0 && errno != EINTR) return;
        if (written > 0) {
            text += written;
            left -= static_cast<std::size_t>(written);
        }
    }
}

void sayNote(const char* what, const char* path) {
    say("vellumite-cli: the run ended without undoing what it did; the guardian ");
    say(what);
    say(" ");
    say(path);
    say("\n");
}

// Removes `name` in `directory` and, for a folder, all it holds, never through a link;
// answers whether it is gone.
bool removeAt(int directory, const char* name, int depth) {
    if (::unlinkat(directory, name, 0) == 0 || errno == ENOENT) return true;
    if (depth > 16) return false;
    const int folder = ::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    alignas(8) char entries[16384];
    // Read again from the start until a pass removes nothing: removing while reading
    // may pass entries over.
    for (bool removedAny = true; removedAny;) {
        removedAny = false;
        ::lseek(folder, 0, SEEK_SET);
        for (;;) {
            const long got = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                const char* entryName = entry->d_name;
                if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
                if (removeAt(folder, entryName, depth + 1)) removedAny = true;
            }
        }
    }
    ::close(folder);
    return ::unlinkat(directory, name, AT_REMOVEDIR) == 0;
}

void removeEntry(char* path) {
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr || slash[1] == 0) return;
    int parent = -1;
    if (slash == path) {
        parent = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        *slash = 0;
        parent = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        *slash = '/';
    }
    if (parent < 0) return;
    struct stat status{};
    // Already gone (the run removed it just before its end): nothing to tell.
    if (::fstatat(parent, slash + 1, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        ::close(parent);
        return;
    }
    const bool removed = removeAt(parent, slash + 1, 0);
    ::close(parent);
    sayNote(removed ? "removed" : "could not remove", path);
}

void putBack(char* payload, std::size_t length) {
    const char* setting = payload;
    const char* value = setting + textLength(setting) + 1;
    char* record = payload + (value - payload) + textLength(value) + 1;
    if (record > payload + length) return;
    const int file = ::open(setting, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file >= 0) {
        const ssize_t written = ::write(file, value, textLength(value));
        ::close(file);
        if (written > 0) {
            ::unlink(record);
            sayNote("put back", setting);
        }
    }
}

// Writes out what the volume holds (syncfs): a file system that counts the space of
// removed files as free only once it commits (btrfs) then tells it at once.
void flushVolumeOf(const char* folder) {
    const int handle = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return;
    ::syncfs(handle);
    ::close(handle);
}

// Goes over the notes three times: the settings first, which other programs' writes
// depend on, then the entries, then the volumes, written out.
void undoNotes(int notes) {
    struct stat status{};
    if (::fstat(notes, &status) != 0) return;
    for (const char pass : {settingNote, entryNote, volumeNote}) {
        off_t at = 0;
        char header[noteHeader];
        char payload[3 * 4096 + 8];
        while (at + static_cast<off_t>(noteHeader) <= status.st_size) {
            if (::pread(notes, header, noteHeader, at) != static_cast<ssize_t>(noteHeader)) return;
            std::uint32_t length = 0;
            std::memcpy(&length, header + 2, sizeof length);
            const off_t next = at + static_cast<off_t>(noteHeader + length);
            if (next > status.st_size || length >= sizeof payload) return;
            if (header[0] == activeNote && header[1] == pass &&
                ::pread(notes, payload, length, at + static_cast<off_t>(noteHeader)) ==
                    static_cast<ssize_t>(length)) {
                payload[length] = 0;
                if (pass == settingNote) {
                    putBack(payload, length);
                } else if (pass == entryNote) {
                    removeEntry(payload);
                } else {
                    flushVolumeOf(payload);
                }
            }
            at = next;
        }
    }
}

// Closes every descriptor but the two it needs (and standard error, which it writes to).
void keepOnly(int first, int second) {
    const int low = std::min(first, second), high = std::max(first, second);
    for (int descriptor = 0; descriptor < 2; ++descriptor) {
        if (descriptor != low && descriptor != high) ::close(descriptor);
    }
    if (low > 3) ::close_range(3, static_cast<unsigned>(low - 1), 0);
    if (high > low + 1) ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    ::close_range(static_cast<unsigned>(high + 1), ~0U, 0);
}

// Until the run's process is all gone, its files closed by the system (what has no name
// freed) and this process handed to another parent; a few seconds at the most.
void awaitTheRunsEnd(pid_t run) {
    const struct timespec pause{0, 1000000};
    for (int waited = 0; ::getppid() == run && waited < 5000; ++waited) ::nanosleep(&pause, nullptr);
}

[[noreturn]] void guard(int channel, int notes) {
    const pid_t run = ::getppid();
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
    keepOnly(channel, notes);
    ::prctl(PR_SET_NAME, "vellumite-guard", 0, 0, 0);
    for (;;) {
        char said = 0;
        const ssize_t got = ::recv(channel, &said, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got == 1 && said == dismissal) ::_exit(0);
        if (got == 1) continue;
        break;  // closed: the run's process is ending
    }
    awaitTheRunsEnd(run);
    undoNotes(notes);
    ::_exit(0);
}

}  // namespace

Result RunGuardian::start() {
    if (started()) return {};
    const int notes = ::memfd_create("vellumite-notes", MFD_CLOEXEC);
    if (notes < 0) return posix::lastFailure();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        const Result failed = posix::lastFailure();
        ::close(notes);
        return failed;
    }
    const pid_t child = ::fork();
    if (child == 0) guard(ends[1], notes);
    if (child < 0) {
        const Result failed = posix::lastFailure();
        ::close(notes), ::close(ends[0]), ::close(ends[1]);
        return failed;
    }
    ::close(ends[1]);
    process_ = child;
    notes_ = notes;
    channel_ = ends[0];
    notesBytes_ = 0;
    return {};
}

std::optional<std::int64_t> RunGuardian::note(char kind, const std::string& payload) {
    if (!start() || payload.size() >= 3 * 4096) return std::nullopt;
    std::string bytes(noteHeader, 0);
    bytes[0] = activeNote;
    bytes[1] = kind;
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(bytes.data() + 2, &length, sizeof length);
    bytes += payload;
    const std::int64_t at = notesBytes_;
    if (::pwrite(notes_, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
        return std::nullopt;
    }
    notesBytes_ += static_cast<std::int64_t>(bytes.size());
    return at;
}

std::optional<std::int64_t> RunGuardian::noteEntry(const std::wstring& path) {
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes) || bytes.find('\0') != std::string::npos) return std::nullopt;
    return note(entryNote, bytes);
}

std::optional<std::int64_t> RunGuardian::noteVolume(const std::wstring& directory) {
    std::string bytes;
    if (!posix::toSystemBytes(directory, bytes) || bytes.find('\0') != std::string::npos) return std::nullopt;
    return note(volumeNote, bytes);
}

std::optional<std::int64_t> RunGuardian::noteSetting(const std::string& setting,
                                                     const std::string& value,
                                                     const std::string& record) {
    return note(settingNote, setting + '\0' + value + '\0' + record);
}

void RunGuardian::undone(std::int64_t note) {
    if (notes_ < 0 || note < 0) return;
    static_cast<void>(::pwrite(notes_, &undoneNote, 1, note));
}

void RunGuardian::dismiss() {
    if (!started()) return;
    static_cast<void>(::send(channel_, &dismissal, 1, MSG_NOSIGNAL));
    ::close(channel_);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
    }
    ::close(notes_);
    process_ = -1;
    notes_ = channel_ = -1;
}

}  // namespace platform
