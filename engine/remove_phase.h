// The remove phase: the files a run created, and only those, taken off the volume.
#pragma once

#include <vector>

#include "engine/run_files.h"
#include "engine/run_observer.h"

// Removes `files` (closes the unnamed ones); counts into `outcome` what was removed, and names what could not be
// and why.
void removeRunFiles(std::vector<CreatedFile>& files, RunOutcome& outcome);
