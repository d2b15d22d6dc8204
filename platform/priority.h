// The process's share of the machine.
#pragma once

#include "platform/system_answer.h"

namespace platform {

// Gives the process the lowest I/O and CPU priority the system offers, so that it
// runs on what others leave (Linux: the idle I/O class and nice 19 for each thread;
// Windows: the idle priority class and the process background mode). Threads started
// afterwards inherit it: call it before starting any. Answers no, with the system's
// reason, when any part of it was refused.
SystemAnswer takeBackgroundPriority();

}  // namespace platform
