// What both backends' fill files do alike, over each backend's own flush, cut and
// unnamed file.
#include "platform/files.h"

#include <string>

#include "platform/volume_accounting.h"

namespace platform {

FillFile::~FillFile() { static_cast<void>(close()); }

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

// Part of a write that did not fit (a full volume, a file size limit) is taken back, so
// that the file holds whole writes, whole blocks, only. Where that fails, the count
// follows what the file holds.
Result FillFile::refuseWrite(std::int64_t writtenBefore, SystemError error) {
    if (isOpen()) written_ = cutBackTo(writtenBefore);
    return Result::failure(error);
}

// The probe's name, where the file has one (Windows), is this process's own.
bool unnamedFilesWork(const std::wstring& directory) {
    FillFile probe;
    const std::wstring probePath = withClosingSeparator(directory) + L"vellumite-probe-" +
                                   std::to_wstring(currentProcessId()) + L".tmp";
    if (!probe.createUnnamed(probePath)) return false;
    return static_cast<bool>(probe.close());
}

}  // namespace platform
