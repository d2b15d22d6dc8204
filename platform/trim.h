// Giving a volume's free space back to the storage beneath it.
#pragma once

#include <string>

#include "platform/system_answer.h"

namespace platform {

// Asks the file system of the volume that holds `directory` to tell the storage that
// its free blocks hold nothing, so that an SSD, a thin-provisioned disk or a virtual
// disk image can take them back (Linux: FITRIM on the directory, the whole volume;
// Windows: the system's retrim, defrag.exe VOLUME /L from the system folder). Waits
// until it is done. A volume or a system that cannot trim answers no, with its reason.
SystemAnswer trimFreeSpace(const std::wstring& directory);

}  // namespace platform
