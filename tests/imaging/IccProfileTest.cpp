// Telling sRGB profiles from others: libvips' own profiles and small
// matrix/curve profiles built here, one property changed at a time.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include <vips/vips8>

#include "IccProfile.h"
#include "JpegFactory.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using Xyz = std::array<double, 3>;

// Writes big-endian, the byte order of ICC profiles, over four bytes that must already exist: `at`
// is not checked against the size.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (24 - 8 * i));
    }
}
void append32(Bytes& bytes, std::uint32_t value) {
    bytes.resize(bytes.size() + 4);
    put32(bytes, bytes.size() - 4, value);
}
void append16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<unsigned char>(value >> 8));
    bytes.push_back(static_cast<unsigned char>(value & 0xFF));
}
// Copies exactly four characters and no terminator, so a shorter name has to be padded with
// spaces, as "XYZ " is.
void appendTag(Bytes& bytes, const char* name) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<unsigned char>(name[i]));
    }
}
std::uint32_t fixed(double value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(value * 65536.0)));
}

Bytes xyzTag(const Xyz& xyz) {
    Bytes data;
    appendTag(data, "XYZ ");
    append32(data, 0);
    for (double v : xyz) {
        append32(data, fixed(v));
    }
    return data;
}

// Tone curves in the forms profiles use.
Bytes curveGamma(double gamma) {
    Bytes data;
    appendTag(data, "curv");
    append32(data, 0);
    append32(data, 1);
    // With an entry count of one, the entry is the exponent itself in 8.8 fixed point: 2.2 gives
    // 563, or 0x0233.
    append16(data, static_cast<std::uint16_t>(std::lround(gamma * 256)));
    append16(data, 0);  // padding to four bytes
    return data;
}
// Samples x^gamma at even steps from 0 to 1. It needs at least two entries, because the step
// divides by entries - 1, and an even number of them to keep the tag's length a multiple of four
// bytes.
Bytes curveTable(double gamma, int entries) {
    Bytes data;
    appendTag(data, "curv");
    append32(data, 0);
    append32(data, static_cast<std::uint32_t>(entries));
    for (int i = 0; i < entries; ++i) {
        double x = static_cast<double>(i) / (entries - 1);
        append16(data, static_cast<std::uint16_t>(std::lround(std::pow(x, gamma) * 65535)));
    }
    return data;
}
Bytes curveIdentity() {
    Bytes data;
    appendTag(data, "curv");
    append32(data, 0);
    // A count of zero, with no entries after it, means that output equals input.
    append32(data, 0);
    return data;
}
Bytes srgbParametric() {
    Bytes data;
    appendTag(data, "para");
    append32(data, 0);
    // Function type 3 takes five parameters g, a, b, c, d: (a*x + b)^g from d upwards and c*x
    // below it, which is the exact sRGB curve with its linear foot.
    append16(data, 3);
    append16(data, 0);
    for (double v : {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}) {
        append32(data, fixed(v));
    }
    return data;
}

// The defaults make an sRGB profile, so a test names just the field it changes. The three
// primaries add up to about (0.964, 1, 0.825), the D50 white that ICC profiles are relative to.
struct ProfileRecipe {
    const char* colourSpace = "RGB ";
    Xyz red = {0.4361, 0.2225, 0.0139};
    Xyz green = {0.3851, 0.7169, 0.0971};
    Xyz blue = {0.1431, 0.0606, 0.7141};
    Bytes curve = curveTable(2.2, 1024);
};

// Lays out a 128-byte header, the tag count at 128, the table of 12-byte entries from 132, then
// the data. With six tags the data starts at 132 + 72 = 204.
Bytes buildProfile(const ProfileRecipe& recipe) {
    const std::pair<const char*, Bytes> tags[] = {
        {"rXYZ", xyzTag(recipe.red)}, {"gXYZ", xyzTag(recipe.green)}, {"bXYZ", xyzTag(recipe.blue)},
        {"rTRC", recipe.curve},       {"gTRC", recipe.curve},         {"bTRC", recipe.curve},
    };
    Bytes profile(128, 0);
    std::copy_n(recipe.colourSpace, 4, profile.begin() + 16);
    std::copy_n("XYZ ", 4, profile.begin() + 20);
    std::copy_n("acsp", 4, profile.begin() + 36);
    append32(profile, std::size(tags));
    std::size_t table = profile.size();
    profile.resize(table + 12 * std::size(tags));
    for (std::size_t i = 0; i < std::size(tags); ++i) {
        const auto& [name, data] = tags[i];
        std::copy_n(name, 4, profile.begin() + static_cast<std::ptrdiff_t>(table + 12 * i));
        // The data is appended at the current end, so its offset has to be taken before the insert
        // below.
        put32(profile, table + 12 * i + 4, static_cast<std::uint32_t>(profile.size()));
        put32(profile, table + 12 * i + 8, static_cast<std::uint32_t>(data.size()));
        profile.insert(profile.end(), data.begin(), data.end());
    }
    // The total size goes into the first header field last, once all the data is in.
    put32(profile, 0, static_cast<std::uint32_t>(profile.size()));
    return profile;
}

TEST(IccProfile, LibvipsProfiles) {
    test::initTestVips();
    const std::pair<const char*, bool> rows[] = {{"srgb", true}, {"p3", false}, {"cmyk", false}};
    for (auto [name, srgb] : rows) {
        VipsBlob* blob = vips::VImage::profile_load(name);
        std::size_t size = 0;
        // The pointer belongs to the blob, so the check has to run before the unref below.
        const auto* data = static_cast<const unsigned char*>(vips_blob_get(blob, &size));
        EXPECT_EQ(isSrgbProfile({data, size}), srgb) << name;
        vips_area_unref(VIPS_AREA(blob));
    }
}

TEST(IccProfile, BuiltProfilesOneDifferenceAtATime) {
    struct Row {
        const char* name;
        ProfileRecipe recipe;
        bool srgb;
    };
    const Row rows[] = {
        {"sRGB, curve table", {}, true},
        {"sRGB, parametric curve", {.curve = srgbParametric()}, true},
        {"sRGB primaries, gamma 2.2", {.curve = curveGamma(2.2)}, true},
        {"sRGB primaries rounded otherwise", {.red = {0.4360, 0.2224, 0.0139}}, true},
        {"sRGB primaries, linear (identity curve)", {.curve = curveIdentity()}, false},
        {"sRGB primaries, gamma 1.0", {.curve = curveGamma(1.0)}, false},
        {"sRGB primaries, gamma 1.8", {.curve = curveTable(1.8, 256)}, false},
        {"Display P3 primaries",
         {.red = {0.5151, 0.2412, -0.0011},
          .green = {0.2919, 0.6922, 0.0419},
          .blue = {0.1572, 0.0666, 0.7841}},
         false},
        {"Adobe RGB primaries",
         {.red = {0.6097, 0.3111, 0.0195},
          .green = {0.2053, 0.6257, 0.0609},
          .blue = {0.1492, 0.0632, 0.7446}},
         false},
        {"grey colour space", {.colourSpace = "GRAY"}, false},
    };
    // The gamma 2.2 row shows that a plain power curve close to sRGB's counts as sRGB, while 1.8
    // does not. The grey row differs in the header alone, its tags being the sRGB ones.
    for (const Row& row : rows) {
        EXPECT_EQ(isSrgbProfile(buildProfile(row.recipe)), row.srgb) << row.name;
    }
}

TEST(IccProfile, MalformedProfilesAreNotSrgb) {
    Bytes good = buildProfile({});
    ASSERT_TRUE(isSrgbProfile(good));
    // The cuts fall at nothing, inside the header, one byte short of the whole tag count, inside
    // the tag table (132 to 204), and one byte short of the last curve.
    for (std::size_t length :
         {std::size_t{0}, std::size_t{100}, std::size_t{131}, std::size_t{200}, good.size() - 1}) {
        EXPECT_FALSE(
            isSrgbProfile(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length))))
            << length;
    }
    Bytes hugeCount = good;
    put32(hugeCount, 128, 0xFFFFFFFF);
    EXPECT_FALSE(isSrgbProfile(hugeCount));
    Bytes tagPastTheEnd = good;
    // The offset field of the first table entry. Added to the tag's 20 bytes in 32 bits it would
    // wrap round to 4 and seem to lie inside the profile.
    put32(tagPastTheEnd, 132 + 4, 0xFFFFFFF0);
    EXPECT_FALSE(isSrgbProfile(tagPastTheEnd));
    Bytes hugeCurve = buildProfile({.curve = curveTable(2.2, 16)});
    // The curve's entry count claims more than its tag holds.
    for (std::size_t i = 0; i + 8 < hugeCurve.size(); ++i) {
        if (std::equal(hugeCurve.begin() + static_cast<std::ptrdiff_t>(i),
                       hugeCurve.begin() + static_cast<std::ptrdiff_t>(i + 4), "curv")) {
            // The count sits eight bytes into the tag. All three curves are changed, as each has
            // its own copy. Twice this count plus the 12 bytes before the entries would wrap round
            // to 10 in 32 bits.
            put32(hugeCurve, i + 8, 0x7FFFFFFF);
        }
    }
    EXPECT_FALSE(isSrgbProfile(hugeCurve));
}

}  // namespace
}  // namespace fb
