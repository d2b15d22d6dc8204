#include "cli/background.h"

#include "platform/priority.h"

void takeBackgroundPriority(ConsoleOutput& console, StartReport& start) {
    const platform::SystemAnswer answer = platform::takeBackgroundPriority();
    start.askedBackground = true;
    start.background = answer.done;
    if (!answer.done) {
        console.message("vellumite-cli: --background: cannot take the lowest priority (" +
                        answer.reason + "); the run goes on\n");
    }
}
