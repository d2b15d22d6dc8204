/*
 * Hardens the library search path before handing control to runProgram.
 */
#include "platform/process.h"
#include "ui/app_controller.h"

int main() {
    platform::hardenLibrarySearch();
    runProgram();
}
