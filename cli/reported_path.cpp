/*
 * Turns a wide path into its UTF-8 text, keeping exact bytes only where they differ.
 */
#include "cli/reported_path.h"

#include "platform/text.h"

ReportedPath reportedPath(const std::wstring& path) {
    ReportedPath reported{platform::wideToUtf8(path), platform::pathBytes(path)};
    if (reported.bytes == reported.text) reported.bytes.clear();
    return reported;
}
