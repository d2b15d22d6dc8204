// An open file descriptor of the POSIX services, closed when it goes, and the ways they
// open one.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace platform::posix {

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (descriptor_ >= 0) ::close(descriptor_);
            descriptor_ = other.release();
        }
        return *this;
    }

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    // Closes now; answers close()'s 0, or -1 with errno set.
    int close() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return ::close(descriptor);
    }
    // Hands the descriptor over to whoever closes it from now on.
    int release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

private:
    int descriptor_;
};

// open(), again where a signal interrupted it, never inherited by a program this process
// starts (O_CLOEXEC is added). Invalid, with errno set, where the system refuses.
Descriptor openRetryingInterrupts(const char* path, int flags, mode_t mode = 0);

// The directory itself, open for ioctls and syncfs; invalid, with errno set, where not
// (EINVAL for a path that no system call can take).
Descriptor openDirectory(const std::wstring& directory);

}  // namespace platform::posix
