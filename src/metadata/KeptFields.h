// The kept-field policy: which EXIF fields, IPTC datasets and XMP
// properties a published photo keeps when its user asks for its metadata,
// and the caps on their sizes. The readers take only these (and the GPS
// directory's fields, 0 to 0x1F, only on request: readExif); everything else
// is left behind.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Metadata.h"

namespace fb::metadatadetail {

// Caps on what is kept: a value larger than this is left out, and so is
// anything past the counts.
constexpr std::size_t kMaxFieldBytes = 16 * 1024;
constexpr std::size_t kMaxIptcDatasets = 256;
constexpr std::size_t kMaxXmpItems = 64;
constexpr std::size_t kMaxXmpText = 8 * 1024;
constexpr std::size_t kMaxXmpPacket = 1 << 20;
constexpr int kMaxXmpDepth = 64;

// IFD0 fields kept: image description, make, model, date and time, artist,
// copyright.
constexpr std::array<std::uint16_t, 6> kImageTags = {0x010E, 0x010F, 0x0110,
                                                     0x0132, 0x013B, 0x8298};

// EXIF IFD fields kept: exposure time, f-number, exposure program, ISO,
// sensitivity type, EXIF version, date taken and digitised with their time
// offsets and sub-seconds, APEX shutter, aperture and bias, maximum aperture,
// metering, light source, flash, focal length (and its 35 mm equivalent),
// colour space, exposure mode, white balance, scene type, the lens's focal
// lengths and f-numbers, its make and model.
constexpr std::array<std::uint16_t, 30> kPhotoTags = {
    0x829A, 0x829D, 0x8822, 0x8827, 0x8830, 0x9000, 0x9003, 0x9004, 0x9010, 0x9011,
    0x9012, 0x9201, 0x9202, 0x9204, 0x9205, 0x9207, 0x9208, 0x9209, 0x920A, 0x9290,
    0x9291, 0x9292, 0xA001, 0xA402, 0xA403, 0xA405, 0xA406, 0xA432, 0xA433, 0xA434};

inline bool kept(std::span<const std::uint16_t> tags, std::uint16_t tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Record 1: the coded character set. Record 2: date and time created,
// by-line (creator) and its title, credit, source, copyright notice and
// caption.
inline bool keptDataset(std::uint8_t record, std::uint8_t dataset) {
    if (record == 1) {
        return dataset == 90;
    }
    if (record == 2) {
        switch (dataset) {
            case 55:
            case 60:
            case 80:
            case 85:
            case 110:
            case 115:
            case 116:
            case 120:
                return true;
            default:
                return false;
        }
    }
    return false;
}

// The XMP namespaces of the kept properties, and of the date xmp:CreateDate.
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kXmpRights = "http://ns.adobe.com/xap/1.0/rights/";
constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kXmpBasic = "http://ns.adobe.com/xap/1.0/";

struct XmpName {
    std::string_view ns;
    std::string_view local;
    XmpProperty property;
};
// The kept XMP properties, by namespace and name.
constexpr std::array<XmpName, 8> kXmpNames = {{
    {kDc, "creator", XmpProperty::Creator},
    {kDc, "rights", XmpProperty::Rights},
    {kDc, "description", XmpProperty::Description},
    {kXmpRights, "UsageTerms", XmpProperty::UsageTerms},
    {kXmpRights, "WebStatement", XmpProperty::WebStatement},
    {kXmpRights, "Marked", XmpProperty::Marked},
    {kPhotoshop, "Credit", XmpProperty::Credit},
    {kPhotoshop, "DateCreated", XmpProperty::DateCreated},
}};

// The properties that say when a photo was taken.
constexpr std::array<XmpName, 2> kXmpDateNames = {{
    {kPhotoshop, "DateCreated", XmpProperty::DateCreated},
    {kXmpBasic, "CreateDate", XmpProperty::CreateDate},
}};

}  // namespace fb::metadatadetail
