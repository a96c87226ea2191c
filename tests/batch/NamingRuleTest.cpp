/*
 * Checks the naming rules on strings alone, without touching the disk: which names count as
 * photos, what an output is called, and which part of a source path names its output subfolder.
 * The first two run through tables and print the failing row's input, so one bad row does not hide
 * the others.
 */
#include <gtest/gtest.h>

#include "NamingRule.h"

namespace fb {
namespace {

// Only "jpg" and "jpeg" after the last dot count, in any case. A bare ".jpg" passes, but a blank
// after the extension does not.
TEST(NamingRule, PhotoTestLooksAtTheExtensionAlone) {
    struct Row {
        const char* name;
        bool photo;
    } rows[] = {{"a.jpg", true},    {"b.Jpeg", true},    {"C.JPG", true},   {"f.jpg", true},
                {".jpg", true},     {"x.jpe", false},    {"y.jfif", false}, {"z.jpg.bak", false},
                {"jpg", false},     {"noext", false},    {".", false},      {"..", false},
                {"a.JPEG ", false}, {"tatil.jPeG", true}};
    for (const Row& row : rows) {
        EXPECT_EQ(isPhotoName(row.name), row.photo) << row.name;
    }
}

// Indexes 0 and -1 keep the name; 1 and 2 both number it. Digits are joined across the name, so
// "a1b2.c3" gives 123, padded to 00000123.
TEST(NamingRule, TargetNames) {
    struct Row {
        const char* entry;
        int naming;
        const char* target;
    } rows[] = {
        {"IMG_0042.jpg", 1, "00000042.JPG"},
        {"DSC01234.JPEG", 1, "00001234.JPEG"},
        {"tatil.jpg", 1, "tatil.jpg"},  // no digits: its own name, extension as found
        {"IMG_0001.jpg", 1, "00000001.JPG"},
        {"DSC_0001.jpg", 1, "00000001.JPG"},  // the same name: the later one replaces
        {"DSC_0001.jpeg", 1, "00000001.JPEG"},
        {"20240101_123456.jpg", 1, "20240101123456.JPG"},  // more than eight digits stay
        {"12345678.jpg", 1, "12345678.JPG"},
        {"a1b2.c3.jpg", 1, "00000123.JPG"},  // every digit of the name counts
        {"IMG_0042.jpg", 0, "IMG_0042.jpg"},
        {"IMG_0042.jpg", -1, "IMG_0042.jpg"},
        {"IMG_0042.jpg", 2, "00000042.JPG"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(targetName(row.entry, row.naming), row.target) << row.entry << " " << row.naming;
    }
}

// The text after the last slash is taken as it is, so a path ending in a slash gives an empty
// name.
TEST(NamingRule, SubfolderIsTheLastComponent) {
    EXPECT_EQ(subfolderName("/home/ali/Tatil"), "Tatil");
    EXPECT_EQ(subfolderName("/"), "");
    EXPECT_EQ(subfolderName("/media/disk/"), "");
    EXPECT_EQ(subfolderName("Tatil"), "Tatil");
}

}  // namespace
}  // namespace fb
