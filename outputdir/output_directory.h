// The window's side of the output directory: its default, the folder picker, the
// check-and-create step before a run with its error box, and the file-manager window
// opened on it. The rule itself (directory_rule.h) is the command line's too.
#pragma once

#include <cstdint>
#include <string>

#include "engine/fill_job.h"
#include "outputdir/directory_rule.h"
#include "platform/toolkit.h"

// The desktop folder followed by "zeroes" and the path separator; the relative
// "zeroes" + separator when the desktop folder cannot be determined.
std::wstring defaultOutputDirectory();

// The folder picker, starting at the current output directory. On a confirmed
// choice replaces job.outputDirectory (under jobLock) and answers yes.
bool chooseOutputDirectory(platform::Toolkit& toolkit, FillJob& job);

// The initial selection of the picker for an output directory.
std::wstring pickerInitialSelection(const std::wstring& outputDirectory);

// The window's step before a run: ensureOutputDirectory, then the "ERROR" box and no
// when the directory cannot be used, else a file-manager window on it and yes.
bool prepareOutputDirectory(platform::Toolkit& toolkit, const std::wstring& directory);
