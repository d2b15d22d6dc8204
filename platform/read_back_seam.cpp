// The programs' version of the read-back seam: reading back changes nothing.
#include "platform/files.h"

namespace platform {

void beforeReadBack(const std::wstring&) {}

}  // namespace platform
