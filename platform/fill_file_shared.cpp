// What both backends' fill files do alike, over the flush each backend has of its own.
#include "platform/files.h"

namespace platform {

Result FillFile::flush() {
    if (!isOpen()) return {};
    const int error = flushForClose();
    return error == 0 ? Result{} : Result::failure({error});
}

Result FillFile::closeKeeping(KeptFile& kept) {
    kept.close();
    if (!isOpen()) return {};
    const int error = flushForClose();
    kept.handle_ = handle_;
    handle_ = invalidHandle;
    return error == 0 ? Result{} : Result::failure({error});
}

}  // namespace platform
