// The background priority on Linux: the idle I/O class and nice 19, thread by thread,
// since Linux keeps both per thread (a new thread takes its creator's).
#include "platform/priority.h"

#include "platform/system_error.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
// The kernel's I/O priority classes (the C library has no ioprio_set of its own).
#include <linux/ioprio.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

constexpr int lowestNice = 19;

#ifdef __linux__
// The threads of this process now; only this one (0) when /proc cannot tell.
std::vector<pid_t> threadsOfProcess() {
    std::vector<pid_t> threads;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            const long id = std::strtol(entry->d_name, nullptr, 10);
            if (id > 0) threads.push_back(static_cast<pid_t>(id));
        }
        ::closedir(tasks);
    }
    if (threads.empty()) threads.push_back(0);
    return threads;
}
#endif

}  // namespace

SystemAnswer takeBackgroundPriority() {
#ifdef __linux__
    std::string refused;
    for (const pid_t thread : threadsOfProcess()) {
        // `who` is a thread id here: the kernel keeps the I/O priority per thread.
        if (::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, thread,
                      IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0)) != 0 && refused.empty()) {
            refused = "idle I/O class: " + systemErrorText({errno});
        }
        // Linux's setpriority names a thread by its id, too.
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), lowestNice) != 0 &&
            refused.empty()) {
            refused = "nice 19: " + systemErrorText({errno});
        }
    }
    return refused.empty() ? SystemAnswer::yes() : SystemAnswer::no(refused);
#else
    if (::setpriority(PRIO_PROCESS, 0, lowestNice) != 0) {
        return SystemAnswer::no("nice 19: " + systemErrorText({errno}));
    }
    return SystemAnswer::no("no idle I/O class on this system");
#endif
}

}  // namespace platform
