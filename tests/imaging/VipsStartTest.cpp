// libvips as the program starts it: no orc programs, every loader but the
// from-memory ones blocked, and the HEIF module, loaded while other workers
// read, blocking its own loaders and nobody else's.
#include <gtest/gtest.h>

#include <vips/vips8>
// vector.h needs vips.h first.
#include <vips/vector.h>

#include <string>

#include "ImageFormats.h"
#include "VipsStart.h"

namespace fb {
namespace {

bool blocked(const char* type) {
    const GType found = g_type_from_name(type);
    if (found == 0) {
        ADD_FAILURE() << type << " is not there";
        return false;
    }
    auto* operation = static_cast<VipsOperationClass*>(g_type_class_ref(found));
    const bool isBlocked = (operation->flags & VIPS_OPERATION_BLOCKED) != 0;
    g_type_class_unref(operation);
    return isBlocked;
}

TEST(VipsStartTest, NoOrcProgramAndOnlyTheFromMemoryLoaders) {
    ASSERT_TRUE(initVips());
    EXPECT_FALSE(vips_vector_isenabled());
    for (const char* loader : {"VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",
                               "VipsForeignLoadWebpBuffer", "VipsForeignLoadTiffBuffer"}) {
        EXPECT_FALSE(blocked(loader)) << loader;
    }
    for (const char* loader : {"VipsForeignLoadJpegFile", "VipsForeignLoadPngFile",
                               "VipsForeignLoadTiffSource", "VipsForeignLoadNsgifBuffer"}) {
        EXPECT_TRUE(blocked(loader)) << loader;
    }
}

TEST(VipsStartTest, TheHeifModuleBlocksItsOwnLoadersOnly) {
    ASSERT_TRUE(initVips());
    if (!formatAvailable(PhotoFormat::Heif)) {
        GTEST_SKIP() << "no HEIF module here";
    }
    EXPECT_FALSE(blocked("VipsForeignLoadHeifBuffer"));
    EXPECT_TRUE(blocked("VipsForeignLoadHeifFile"));
    EXPECT_TRUE(blocked("VipsForeignLoadHeifSource"));
    EXPECT_FALSE(blocked("VipsForeignLoadPngBuffer"));
    EXPECT_TRUE(blocked("VipsForeignLoadJpegFile"));
    // A module this library knows no loaders of is not loaded by it (libvips
    // may have loaded its modules itself, when it started beside threads).
    const bool magickThere = g_type_from_name("VipsForeignLoadMagick") != 0;
    (void)loadVipsModule("magick");
    EXPECT_EQ(g_type_from_name("VipsForeignLoadMagick") != 0, magickThere);
}

}  // namespace
}  // namespace fb
