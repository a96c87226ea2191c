// What the EXIF, XMP and IPTC readers and writers share with the whole
// photo's metadata (Metadata.cpp): the headers their segments start with,
// and the payloads the writers make for metadataSegments.
#pragma once

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "Metadata.h"

namespace fb::metadatadetail {

inline bool startsWith(std::span<const unsigned char> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

constexpr std::string_view kPhotoshopHeader{"Photoshop 3.0\0", 14};
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};

// The EXIF segment's payload; empty when there is nothing to say.
std::vector<unsigned char> exifPayload(const ExifFields& exif, const MetadataTarget& target);

// Removes the largest value of the three lists; false when there is none.
bool dropLargestField(ExifFields& exif);

// The IPTC segment's payload (Photoshop resources holding the datasets);
// empty when there is nothing to say.
std::vector<unsigned char> iptcPayload(std::vector<IptcDataset> datasets);

// The XMP segment's payload; empty when there is nothing to say.
std::vector<unsigned char> xmpPayload(const std::vector<XmpValue>& all);

}  // namespace fb::metadatadetail
