// The guardian of a run (Windows): none is needed. The run's files are deleted at their
// close, which the system does however the process ends; its folders are found by their
// locks (the open handle) by the next run. The notes are kept by nobody.
#include "platform/run_guardian.h"

namespace platform {

Result RunGuardian::start() { return {}; }

std::optional<std::int64_t> RunGuardian::note(char, const std::string&) { return 0; }

std::optional<std::int64_t> RunGuardian::noteEntry(const std::wstring&) { return 0; }

std::optional<std::int64_t> RunGuardian::noteSetting(const std::string&, const std::string&,
                                                     const std::string&) {
    return 0;
}

std::optional<std::int64_t> RunGuardian::noteVolume(const std::wstring&) { return 0; }

void RunGuardian::undone(std::int64_t) {}

void RunGuardian::dismiss() {}

}  // namespace platform
