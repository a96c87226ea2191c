// Reads the few ICC tags that tell sRGB apart: the colourant tags and the
// tone curves of the three channels.
#include "IccProfile.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace fb {
namespace {

// The sRGB primaries as an ICC profile holds them, adapted to D50.
constexpr std::array<std::array<double, 3>, 3> kSrgbColourants = {{
    {0.4361, 0.2225, 0.0139},
    {0.3851, 0.7169, 0.0971},
    {0.1431, 0.0606, 0.7141},
}};
// Profiles in use round the primaries differently in the third decimal; the
// nearest other spaces (Display P3, Adobe RGB) differ by 0.08 and more.
constexpr double kColourantTolerance = 0.01;

// sRGB's curve gives 0.214 at mid-grey, a 2.2 gamma 0.218; a linear curve
// gives 0.5 and a 1.8 gamma 0.287.
constexpr double kMidGreyLow = 0.18;
constexpr double kMidGreyHigh = 0.25;

// Packs a four-letter signature with its first letter in the top byte, as u32 reads it from the
// file, so both compare as plain numbers: "RGB " is 0x52474220. The array size of 5 counts the
// closing null, so a literal of another length does not compile.
constexpr std::uint32_t tag(const char (&name)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// A bounds-checked, big-endian view of the profile. It does not own the bytes, which must outlive
// it, and a read past the end gives nullopt instead of a value.
class Profile {
  public:
    explicit Profile(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> u32(std::size_t at) const {
        // Comparing the remaining length, not at + 4 with the size, keeps a huge offset from
        // wrapping round; the first test makes the subtraction valid.
        if (at > bytes_.size() || bytes_.size() - at < 4) {
            return std::nullopt;
        }
        return (static_cast<std::uint32_t>(bytes_[at]) << 24) |
               (static_cast<std::uint32_t>(bytes_[at + 1]) << 16) |
               (static_cast<std::uint32_t>(bytes_[at + 2]) << 8) |
               static_cast<std::uint32_t>(bytes_[at + 3]);
    }
    std::optional<std::uint16_t> u16(std::size_t at) const {
        if (at > bytes_.size() || bytes_.size() - at < 2) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
    }
    std::optional<double> s15Fixed16(std::size_t at) const {
        auto raw = u32(at);
        if (!raw) {
            return std::nullopt;
        }
        // The cast to a signed number comes before the division so that negative values survive:
        // 0xFFFF0000 gives -1.0, and 0x00006FA2 gives 28578 / 65536, about 0.4361.
        return static_cast<double>(static_cast<std::int32_t>(*raw)) / 65536.0;
    }

    // Where the tag's data lies, checked to be inside the profile.
    struct Span {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    std::optional<Span> find(std::uint32_t signature) const {
        auto count = u32(128);
        // The tag count stands at byte 128 and 12-byte entries follow from 132. A successful read
        // of the count proves at least 132 bytes, so the subtraction cannot wrap. A 156-byte
        // profile has room for two entries; a larger count is rejected before the loop starts.
        if (!count || *count > (bytes_.size() - 132) / 12) {
            return std::nullopt;
        }
        for (std::uint32_t i = 0; i < *count; ++i) {
            std::size_t entry = 132 + 12 * static_cast<std::size_t>(i);
            // The first entry with the signature decides: if its range is bad the search ends with
            // nothing, and later duplicates are not tried.
            if (u32(entry) != signature) {
                continue;
            }
            auto offset = u32(entry + 4);
            auto size = u32(entry + 8);
            if (!offset || !size || *offset > bytes_.size() || *size > bytes_.size() - *offset) {
                return std::nullopt;
            }
            return Span{*offset, *size};
        }
        return std::nullopt;
    }

  private:
    std::span<const unsigned char> bytes_;
};

bool colourantIsSrgb(const Profile& profile, std::uint32_t signature,
                     const std::array<double, 3>& expected) {
    auto data = profile.find(signature);
    // Twenty bytes are the 8 before the numbers plus three 4-byte values, X, Y and Z.
    if (!data || data->size < 20 || profile.u32(data->offset) != tag("XYZ ")) {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = profile.s15Fixed16(data->offset + 8 + 4 * i);
        if (!value || std::fabs(*value - expected[i]) > kColourantTolerance) {
            return false;
        }
    }
    return true;
}

// The curve's output for a mid-grey input, for the 'curv' and 'para' types.
std::optional<double> midGrey(const Profile& profile, Profile::Span data) {
    // The caller must have checked that data.size is at least 12; with less, the subtraction in
    // the entry count test below would wrap.
    auto type = profile.u32(data.offset);
    if (type == tag("curv")) {
        auto count = profile.u32(data.offset + 8);
        if (!count || *count == 0 || *count > (data.size - 12) / 2) {
            return std::nullopt;  // no entries: the identity, a linear curve
        }
        if (*count == 1) {
            // A single entry is a gamma in 256ths: 563 is about 2.2 and gives 0.218. The count
            // test above proves that the entry lies inside the tag, so the optional can be read
            // unchecked here and for the table below.
            auto gamma = profile.u16(data.offset + 12);
            return std::pow(0.5, static_cast<double>(*gamma) / 256.0);
        }
        // A table is sampled at its middle entry without interpolation, index 512 of 1024, which
        // is close enough for the wide mid-grey range.
        auto middle = profile.u16(data.offset + 12 + 2 * static_cast<std::size_t>(*count / 2));
        return static_cast<double>(*middle) / 65535.0;
    }
    if (type == tag("para")) {
        auto function = profile.u16(data.offset + 8);
        // The number of parameters for each function type, 0 to 4, in the order they are stored.
        static constexpr std::array<int, 5> kParameters = {1, 3, 4, 5, 7};
        if (!function || *function >= kParameters.size()) {
            return std::nullopt;
        }
        // Parameters that the function type does not have stay 0.
        std::array<double, 7> p{};
        for (int i = 0; i < kParameters[*function]; ++i) {
            auto value = profile.s15Fixed16(data.offset + 12 + 4 * static_cast<std::size_t>(i));
            // s15Fixed16 checks only against the end of the profile; this keeps the parameter
            // inside its own tag as well.
            if (!value || 12 + 4 * static_cast<std::size_t>(i + 1) > data.size) {
                return std::nullopt;
            }
            p[static_cast<std::size_t>(i)] = *value;
        }
        const double x = 0.5;
        const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
        // A base of zero or less counts as 0, since a negative base with a fractional exponent
        // would give NaN.
        auto power = [&](double base) { return base > 0 ? std::pow(base, g) : 0.0; };
        // x is compared with the break point, -b / a or d, to choose the power or the lower
        // segment; a is tested first to avoid dividing by zero. The usual sRGB curve is type 3
        // with g 2.4 and d 0.04045: 0.5 lies above d and gives about 0.214.
        switch (*function) {
            case 0:
                return std::pow(x, g);
            case 1:
                return a != 0 && x >= -b / a ? power(a * x + b) : 0.0;
            case 2:
                return (a != 0 && x >= -b / a ? power(a * x + b) : 0.0) + c;
            case 3:
                return x >= d ? power(a * x + b) : c * x;
            default:
                return x >= d ? power(a * x + b) + e : c * x + f;
        }
    }
    return std::nullopt;
}

bool curveIsSrgbLike(const Profile& profile, std::uint32_t signature) {
    auto data = profile.find(signature);
    if (!data || data->size < 12) {
        return false;
    }
    auto value = midGrey(profile, *data);
    // A missing value fails here, and so does NaN, for which both comparisons are false.
    return value && *value >= kMidGreyLow && *value <= kMidGreyHigh;
}

}  // namespace

bool isSrgbProfile(std::span<const unsigned char> bytes) {
    const Profile profile(bytes);
    // 132 bytes are the 128-byte header and the tag count. Byte 16 holds the colour space of the
    // data and byte 20 that of the connection space; the colourants are meaningful only for this
    // pair.
    if (bytes.size() < 132 || profile.u32(16) != tag("RGB ") || profile.u32(20) != tag("XYZ ")) {
        return false;
    }
    return colourantIsSrgb(profile, tag("rXYZ"), kSrgbColourants[0]) &&
           colourantIsSrgb(profile, tag("gXYZ"), kSrgbColourants[1]) &&
           colourantIsSrgb(profile, tag("bXYZ"), kSrgbColourants[2]) &&
           curveIsSrgbLike(profile, tag("rTRC")) && curveIsSrgbLike(profile, tag("gTRC")) &&
           curveIsSrgbLike(profile, tag("bTRC"));
}

}  // namespace fb
