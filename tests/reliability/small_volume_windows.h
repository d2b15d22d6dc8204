// The small volume of the Windows reliability tests: a tmpfs that a fixture mounts on
// the build machine and hands over as a folder of drive Z:.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Cases on the small volume: folder() is its folder. Without it mounted they skip,
// and fail under CI, where nothing may be skipped.
class SmallVolumeTest : public testing::Test {
protected:
    void SetUp() override {
        const char* folderVariable = std::getenv("VELLUMITE_SMALL_VOLUME");
        ASSERT_NE(folderVariable, nullptr);
        folder_ = folderVariable;
        if (!std::filesystem::exists(folder_ / ".small-volume")) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") FAIL() << "no small volume mounted";
            GTEST_SKIP() << "no small volume could be mounted (needs root); not tested";
        }
    }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};
