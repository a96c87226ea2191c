// The metadata a published photo keeps when its user asks for it: the date
// it was taken, the camera and lens, the exposure, the description and the
// rights (artist, copyright, creator, usage terms, credit), from EXIF, IPTC
// and XMP, and the GPS position only on request. Everything else (maker
// notes, serial numbers, thumbnails, editing history, faces) is left behind.
// The readers take only those fields and never trust an offset, a count or a
// length; the writers make fresh EXIF, XMP and IPTC segments for the written
// picture, with the orientation and the sizes it really has.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "JpegSegments.h"

namespace fb {

// One TIFF directory entry with its value as stored.
struct TiffField {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;  // 1..12: BYTE, ASCII, SHORT, LONG, RATIONAL, ...
    std::uint32_t count = 0;
    std::vector<unsigned char> value;  // count values of the type, in the block's byte order
    bool operator==(const TiffField&) const = default;
};

struct ExifFields {
    bool littleEndian = false;
    std::vector<TiffField> image;  // IFD0: description, make, model, date, artist, copyright
    std::vector<TiffField> photo;  // EXIF IFD: dates, exposure, lens, colour space
    std::vector<TiffField> gps;    // GPS IFD, read only when asked for
    int orientation = 1;           // 1..8 as the block says (anything else reads as 1)
    bool operator==(const ExifFields&) const = default;
};

struct IptcDataset {
    std::uint8_t record = 0;
    std::uint8_t dataset = 0;
    std::vector<unsigned char> value;
    bool operator==(const IptcDataset&) const = default;
};

enum class XmpProperty {
    Creator,       // dc:creator
    Rights,        // dc:rights (the copyright notice)
    Description,   // dc:description
    UsageTerms,    // xmpRights:UsageTerms
    WebStatement,  // xmpRights:WebStatement
    Marked,        // xmpRights:Marked
    Credit,        // photoshop:Credit
    DateCreated,   // photoshop:DateCreated
    CreateDate,    // xmp:CreateDate: read for the date a photo was taken, never kept
};

enum class XmpForm { Simple, Seq, Bag, Alt };

struct XmpItem {
    std::string lang;  // xml:lang, "" when none
    std::string text;  // UTF-8
    bool operator==(const XmpItem&) const = default;
};

struct XmpValue {
    XmpProperty property = XmpProperty::Creator;
    XmpForm form = XmpForm::Simple;
    std::vector<XmpItem> items;  // one for a simple value
    bool operator==(const XmpValue&) const = default;
};

struct PhotoMetadata {
    ExifFields exif;
    std::vector<IptcDataset> iptc;
    std::vector<XmpValue> xmp;
    bool operator==(const PhotoMetadata&) const = default;
};

// The kept fields of a TIFF structure: an EXIF block without its "Exif\0\0"
// header, or a whole TIFF file. Only IFD0 and the EXIF and GPS directories
// it points to are read, each once; entries that do not fit are skipped.
[[nodiscard]] ExifFields readExif(std::span<const unsigned char> tiff, bool keepGps);

// The kept datasets of IPTC data: bare IIM datasets, or Photoshop image
// resources (with or without the "Photoshop 3.0" header of an APP13
// segment) holding them.
[[nodiscard]] std::vector<IptcDataset> readIptc(std::span<const unsigned char> data);

// The kept properties of an XMP packet; none when it is not well-formed XML.
[[nodiscard]] std::vector<XmpValue> readXmp(std::span<const unsigned char> packet);

// The dates an XMP packet gives for when its photo was taken:
// photoshop:DateCreated and xmp:CreateDate, as written; none when it is not
// well-formed XML.
[[nodiscard]] std::vector<XmpValue> readXmpDates(std::span<const unsigned char> packet);

// The kept metadata of a JPEG stream: its first EXIF, XMP and Photoshop
// segments before the first scan.
[[nodiscard]] PhotoMetadata readJpegMetadata(std::span<const unsigned char> jpeg, bool keepGps);

// The kept metadata of the blobs libvips hands over for other formats: EXIF
// (with or without "Exif\0\0", or after HEIF's four-byte offset), XMP and
// IPTC.
[[nodiscard]] PhotoMetadata readMetadataBlobs(std::span<const unsigned char> exif,
                                              std::span<const unsigned char> xmp,
                                              std::span<const unsigned char> iptc, bool keepGps);

// The picture the segments are written for.
struct MetadataTarget {
    int width = 0;
    int height = 0;
    int orientation = 1;  // 1 for a picture turned upright; a copy keeps its source's
    bool srgb = true;     // the picture was brought to sRGB: the colour space says so
};

// APP1 EXIF, APP1 XMP and APP13 IPTC segments, each only when it has
// something to say (EXIF also for an orientation other than 1). Each fits a
// segment: when one would not, its largest values are left out until it does.
[[nodiscard]] std::vector<JpegSegment> metadataSegments(const PhotoMetadata& metadata,
                                                        const MetadataTarget& target);

}  // namespace fb
