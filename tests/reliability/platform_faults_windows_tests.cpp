// The fill file on a volume that fills up for real, under the Windows build: the small
// tmpfs that the fixture mounts and hands over as a folder of drive Z:. The refusal
// is the volume's being full, and the file keeps whole writes only.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/system_error.h"
#include "../engine/engine_test_support.h"
#include "small_volume_windows.h"

namespace {

using namespace enginetest;

using PlatformFaultsWindows = SmallVolumeTest;

TEST_F(PlatformFaultsWindows, AFullVolumeRefusesAsFullAndTheFileHoldsWholeWritesOnly) {
    const fs::path& folder = this->folder();
    const fs::path path = folder / "platform-fault";
    // Aligned as the worker's block, so that the writes go unbuffered.
    alignas(4096) static unsigned char block[fillBlockSize];
    std::memset(block, 0x4D, sizeof block);
    {
        platform::FillFile file;
        ASSERT_TRUE(file.createOrEmpty(path.wstring()));
        platform::Result refused;
        std::int64_t taken = 0;
        while (taken < 16 && (refused = file.write(block, sizeof block))) ++taken;
        ASSERT_FALSE(static_cast<bool>(refused)) << "16 MiB fitted on the small volume";
        const int code = refused.error().code;
        EXPECT_TRUE(code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
            << platform::systemErrorName(refused.error()) << " "
            << platform::systemErrorText(refused.error());
        EXPECT_EQ(platform::failureKindOf(refused.error()), platform::FailureKind::VolumeFull);
        EXPECT_EQ(file.bytesWritten(), taken * mib);

        // What room is left takes a smaller write, right after the whole blocks.
        std::int64_t expected = taken * mib;
        if (file.write(block, 4096)) expected += 4096;
        EXPECT_EQ(file.bytesWritten(), expected);
        EXPECT_TRUE(file.close());
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), expected);
    }
    fs::remove(path);
}

}  // namespace
