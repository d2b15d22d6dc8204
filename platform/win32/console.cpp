// The console on Windows: the control handler runs on a thread of its own and hands
// its event to the waiting thread through an event object.
#include "platform/console.h"

#include <windows.h>

#include <atomic>
#include <climits>

#include "platform/text.h"

namespace platform {

namespace {

HANDLE stopEvent = nullptr;
std::atomic<int> pendingSignal{0};  // a StopSignal value not answered yet

HANDLE handleOf(ConsoleStream stream) {
    return GetStdHandle(stream == ConsoleStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

BOOL WINAPI onConsoleControl(DWORD controlType) {
    const bool interrupt = controlType == CTRL_C_EVENT || controlType == CTRL_BREAK_EVENT;
    pendingSignal.store(static_cast<int>(interrupt ? StopSignal::Interrupt : StopSignal::Terminate));
    SetEvent(stopEvent);
    if (!interrupt) {
        // After a close, log-off or shut-down the system ends the process as soon as
        // this returns: wait here, so the run can finish its block and end itself.
        Sleep(10000);
    }
    return TRUE;
}

}  // namespace

bool isTerminal(ConsoleStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(handleOf(stream), &mode) != 0;
}

void writeText(ConsoleStream stream, const std::string& utf8) {
    const HANDLE handle = handleOf(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || utf8.empty()) return;
    if (isTerminal(stream)) {
        const std::wstring text = utf8ToWide(utf8);
        DWORD written = 0;
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const char* bytes = utf8.data();
    std::size_t left = utf8.size();
    while (left > 0) {
        const DWORD request = left > INT_MAX ? INT_MAX : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(handle, bytes, request, &written, nullptr) || written == 0) return;
        bytes += written;
        left -= written;
    }
}

Result catchStopSignals() {
    if (stopEvent == nullptr) stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (stopEvent == nullptr || !SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
        return Result::failure({static_cast<int>(GetLastError())});
    }
    return {};
}

StopSignal waitForStopSignal(int milliseconds) {
    if (stopEvent == nullptr) return StopSignal::None;
    WaitForSingleObject(stopEvent, static_cast<DWORD>(milliseconds));
    return static_cast<StopSignal>(pendingSignal.exchange(static_cast<int>(StopSignal::None)));
}

void wakeStopWait() {
    if (stopEvent != nullptr) SetEvent(stopEvent);
}

}  // namespace platform
