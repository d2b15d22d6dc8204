// The yes or no of a system service, and when no, the system's own reason for it.
#pragma once

#include <string>
#include <utility>

namespace platform {

struct SystemAnswer {
    bool done = false;
    std::string reason;  // UTF-8; when not done: the system's text (errno, GetLastError())

    static SystemAnswer yes() { return {true, {}}; }
    static SystemAnswer no(std::string why) { return {false, std::move(why)}; }
    explicit operator bool() const { return done; }
};

}  // namespace platform
