// A failure's cause is its own thread's: memory that ran out on one worker
// never makes another worker's damaged picture an out-of-memory failure, and
// the other way round, although libvips' one error buffer holds both texts.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ImageFormats.h"
#include "VipsFailure.h"
#include "VipsStart.h"

namespace fb {
namespace {

// An allocation no machine grants: libvips reports it as its own does.
void runOutOfMemory() {
    EXPECT_EQ(vips_tracked_malloc(std::size_t{1} << 60), nullptr);
}

// A PNG signature followed by nothing a PNG reader can use.
MclStatus readDamagedPng() {
    static const std::vector<unsigned char> bytes = {
        0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1, 2, 3};
    OtherHeader header;
    return readOtherHeader(bytes, PhotoFormat::Png, 1 << 20, header);
}

TEST(VipsFailureTest, MemoryIsToldOnTheThreadThatRanOut) {
    ASSERT_TRUE(initVips());
    const VipsFailureWatch watch;
    EXPECT_EQ(watch.failure(MclStatus::Corrupt), MclStatus::Corrupt);
    runOutOfMemory();
    EXPECT_EQ(watch.failure(MclStatus::Corrupt), MclStatus::OutOfMemory);
    // A watch started afterwards sees none.
    EXPECT_EQ(VipsFailureWatch().failure(MclStatus::Corrupt), MclStatus::Corrupt);
}

TEST(VipsFailureTest, AnotherWorkersFailureIsNotThisPhotosCause) {
    ASSERT_TRUE(initVips());
    // One worker runs out of memory; its text is in libvips' buffer when
    // the other worker's picture turns out damaged.
    std::thread([] { runOutOfMemory(); }).join();
    EXPECT_EQ(readDamagedPng(), MclStatus::CorruptImage);
    // A worker whose own allocation failed keeps its cause, whatever the
    // others met meanwhile.
    std::thread([] {
        const VipsFailureWatch watch;
        runOutOfMemory();
        std::thread([] { EXPECT_EQ(readDamagedPng(), MclStatus::CorruptImage); }).join();
        EXPECT_EQ(watch.failure(MclStatus::Corrupt), MclStatus::OutOfMemory);
    }).join();
}

}  // namespace
}  // namespace fb
