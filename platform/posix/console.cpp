// The console on POSIX: signals reach the waiting thread through a pipe, the one
// thing a signal handler may safely write to.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

namespace {

// The read end is [0] and the write end is [1], both -1 until catchStopSignals makes the pipe;
// waitForStopSignal and wakeStopWait check for that.
int signalPipe[2] = {-1, -1};

// No signal number is zero, so waitForStopSignal never takes this byte for a stop.
constexpr char wakeByte = 0;

void onStopSignal(int signalNumber) {
    // write may change errno, so it is put back for the code the signal interrupted.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // The signal number goes as one byte, and a full non-blocking pipe drops it instead of
    // blocking the handler.
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

int descriptorOf(ConsoleStream stream) {
    return stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool isTerminal(ConsoleStream stream) { return ::isatty(descriptorOf(stream)) == 1; }

void writeText(ConsoleStream stream, const std::string& utf8) {
    const char* bytes = utf8.data();
    std::size_t left = utf8.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptorOf(stream), bytes, left);
        if (written < 0 && errno == EINTR) continue;
        // Any other failure, or no progress, ends the write, and the rest of the text is lost.
        if (written <= 0) return;
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
}

Result catchStopSignals() {
    // The pipe is made once; a later call keeps it and only sets the handlers again.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Result::failure({errno});
    }
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets a slow call interrupted by SIGINT or SIGTERM resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    struct sigaction ignore{};
    // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the
    // process.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0 ||
        ::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        return Result::failure({errno});
    }
    return {};
}

StopSignal waitForStopSignal(int milliseconds) {
    if (signalPipe[0] < 0) return StopSignal::None;
    pollfd waiting{signalPipe[0], POLLIN, 0};
    // A timeout and a failed poll both answer None.
    if (::poll(&waiting, 1, milliseconds) <= 0) return StopSignal::None;
    char byte = wakeByte;
    while (::read(signalPipe[0], &byte, 1) == 1) {
        // One byte at a time, so that a second signal stays for the next wait.
        if (byte == SIGINT) return StopSignal::Interrupt;
        if (byte == SIGTERM) return StopSignal::Terminate;
    }
    return StopSignal::None;
}

void wakeStopWait() {
    if (signalPipe[1] < 0) return;
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &wakeByte, 1);
}

}  // namespace platform
