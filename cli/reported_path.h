// Paths as the command line reports them.
#pragma once

#include <string>

#include "cli/report.h"

// Its UTF-8 text, and its exact bytes where the text is not them (a Linux name that
// is not UTF-8).
ReportedPath reportedPath(const std::wstring& path);
