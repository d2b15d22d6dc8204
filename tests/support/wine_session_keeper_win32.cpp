// Keeps the desktop of the tests' Wine session (tests/CMakeLists.txt). Wine closes a
// desktop a second after the last program on it ends, and the next program with a
// window starts a new one, which keeps that program's output open as long as it lives:
// a test would wait for it. Started on /dev/null with the session, this program opens
// the desktop and stays on it; it writes the file named by its argument once the
// desktop is there, and ends with the session (or after an hour, should that end be
// missed).
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2 || GetDesktopWindow() == nullptr) return 1;
    const HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    Sleep(60 * 60 * 1000);
    return 0;
}
