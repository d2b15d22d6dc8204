// The handle inside a KeptFile, for the backends' services that make one (the sweep's
// unnamed entries) or ask about the file itself (its times, its extents). Not for the
// Parts: they hold kept files, never handles.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace platform {

struct KeptFileHandle {
    static std::intptr_t of(const KeptFile& kept) { return kept.handle_; }
    // `kept` holds `handle` from now on (closing one it held before).
    static void adopt(KeptFile& kept, std::intptr_t handle) {
        kept.close();
        kept.handle_ = handle;
    }
};

}  // namespace platform
