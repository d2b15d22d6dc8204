// The pattern source on its own, and the read back that compares a file with it: the
// same bytes however the stream is cut, and a difference found wherever it lies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pattern_source.h"
#include "engine/read_back.h"
#include "engine/run_plan.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/test_seed.h"

namespace {

using namespace enginetest;

// `bytes` of the source, taken in pieces of `piece` bytes.
std::vector<unsigned char> cutInto(PatternSource source, std::size_t bytes, std::size_t piece) {
    std::vector<unsigned char> out(bytes);
    for (std::size_t at = 0; at < bytes; at += piece) {
        source.fill(out.data() + at, std::min(piece, bytes - at));
    }
    return out;
}

TEST(PatternSource, GivesTheSameBytesHoweverTheyAreTaken) {
    const std::uint64_t seed = testsupport::testSeed();
    for (const FillType type : {FillType::AllZero, FillType::AllOne, FillType::Random}) {
        SCOPED_TRACE(fillTypeName(type));
        const PatternSource source(type, fileStreamSeed(seed, 3));
        const std::size_t bytes = 3 * fillBlockSize + 8192;
        const auto inBlocks = cutInto(source, bytes, fillBlockSize);
        EXPECT_EQ(cutInto(source, bytes, 64 * 1024), inBlocks);
        EXPECT_EQ(cutInto(source, bytes, 4 * fillBlockSize), inBlocks);
        EXPECT_EQ(source.isConstant(), type != FillType::Random);
        if (type == FillType::Random) {
            // Blocks differ from each other, and so do the files of a run.
            EXPECT_FALSE(std::equal(inBlocks.begin(), inBlocks.begin() + fillBlockSize,
                                    inBlocks.begin() + fillBlockSize));
            EXPECT_NE(cutInto(PatternSource(type, fileStreamSeed(seed, 4)), bytes, fillBlockSize),
                      inBlocks);
        } else {
            EXPECT_TRUE(allBytesAre(inBlocks, type == FillType::AllOne ? 0xFF : 0x00));
        }
    }
}

TEST(PatternSource, SkippingReachesTheSameBytesAsMakingThemAll) {
    // The audit reaches a block anywhere in a file by skipping to it: the bytes there
    // must be those the writer gave it, near the start, past a block, and far out.
    const std::uint64_t seed = testsupport::testSeed();
    const std::size_t span = 3 * fillBlockSize + 4096;
    const PatternSource whole(FillType::Random, fileStreamSeed(seed, 7));
    const std::vector<unsigned char> made = cutInto(whole, span, fillBlockSize);
    for (const std::size_t offset : {std::size_t{0}, std::size_t{64}, std::size_t{4096},
                                     fillBlockSize - 1024, fillBlockSize, 2 * fillBlockSize + 12288}) {
        SCOPED_TRACE(offset);
        PatternSource skipped = whole;
        skipped.skip(offset);
        const std::vector<unsigned char> there = cutInto(skipped, span - offset, 64 * 1024);
        EXPECT_TRUE(std::equal(there.begin(), there.end(), made.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
    // Skips add up, however they are cut; the constant patterns have nothing to skip.
    PatternSource inTwo = whole;
    inTwo.skip(fillBlockSize);
    inTwo.skip(fillBlockSize + 4096);
    EXPECT_EQ(cutInto(inTwo, 8192, 8192),
              std::vector<unsigned char>(made.begin() + 2 * fillBlockSize + 4096,
                                         made.begin() + 2 * fillBlockSize + 12288));
    PatternSource ones(FillType::AllOne, 1);
    ones.skip(std::uint64_t{1} << 40);
    EXPECT_TRUE(allBytesAre(cutInto(ones, 4096, 4096), 0xFF));
}

class ReadBackTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(directory.valid()); }

    // A file of `bytes` written from `source` in whole blocks, as a run writes it.
    fs::path writtenFrom(const PatternSource& source, std::int64_t bytes) {
        const fs::path file = directory.path() / "written";
        writeBytes(file, cutInto(source, static_cast<std::size_t>(bytes), fillBlockSize));
        return file;
    }

    TemporaryDirectory directory;
};

TEST_F(ReadBackTest, FindsAChangedByteWhereverItLies) {
    // Around the 4 MiB pieces that are read: the first byte, the ends of a piece, in a
    // later piece, and the last byte of a last piece that is not whole.
    const std::int64_t bytes = 9 * mib + 8192;
    const std::int64_t offsets[] = {0, 4 * mib - 1, 4 * mib, 8 * mib + 5, bytes - 1};
    const std::uint64_t seed = testsupport::testSeed();
    for (const FillType type : {FillType::AllZero, FillType::Random}) {
        const PatternSource source(type, fileStreamSeed(seed, 0));
        const fs::path file = writtenFrom(source, bytes);
        EXPECT_EQ(readBackAndCompare(file.wstring(), bytes, source, {}, {}).verdict,
                  ReadBackVerdict::Same);
        for (const std::int64_t offset : offsets) {
            SCOPED_TRACE(std::string(fillTypeName(type)) + " at " + std::to_string(offset));
            auto changed = readBytes(file);
            changed[static_cast<std::size_t>(offset)] ^= 0x10;
            writeBytes(file, changed);
            const ReadBackResult result = readBackAndCompare(file.wstring(), bytes, source, {}, {});
            EXPECT_EQ(result.verdict, ReadBackVerdict::Differs);
            EXPECT_EQ(result.differenceOffset, offset);
            changed[static_cast<std::size_t>(offset)] ^= 0x10;
            writeBytes(file, changed);
        }
    }
}

TEST_F(ReadBackTest, ComparesWithTheFilesOwnStreamAndTellsTheProgress) {
    const std::uint64_t seed = testsupport::testSeed();
    const std::int64_t bytes = 9 * mib + 8192;
    const fs::path file = writtenFrom(PatternSource(FillType::Random, fileStreamSeed(seed, 7)), bytes);
    std::vector<std::int64_t> progress;
    const ReadBackResult same = readBackAndCompare(
        file.wstring(), bytes, PatternSource(FillType::Random, fileStreamSeed(seed, 7)), {},
        [&progress](std::int64_t compared) { progress.push_back(compared); });
    EXPECT_EQ(same.verdict, ReadBackVerdict::Same);
    EXPECT_EQ(progress, (std::vector<std::int64_t>{4 * mib, 8 * mib, bytes}));
    // Another file's stream differs at once.
    const ReadBackResult other = readBackAndCompare(
        file.wstring(), bytes, PatternSource(FillType::Random, fileStreamSeed(seed, 8)), {}, {});
    EXPECT_EQ(other.verdict, ReadBackVerdict::Differs);
    EXPECT_LT(other.differenceOffset, 8);
}

TEST_F(ReadBackTest, AStopBetweenPiecesEndsTheReading) {
    const std::int64_t bytes = 12 * mib;
    const PatternSource source(FillType::AllOne, 0);
    const fs::path file = writtenFrom(source, bytes);
    int asked = 0;
    const ReadBackResult result = readBackAndCompare(
        file.wstring(), bytes, source, [&asked] { return ++asked == 2; }, {});
    EXPECT_EQ(result.verdict, ReadBackVerdict::Stopped);
    EXPECT_EQ(asked, 2);
}

}  // namespace
