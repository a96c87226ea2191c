// When a photo was taken, as its EXIF and XMP record it: EXIF
// DateTimeOriginal (with its fraction of a second and time offset), else
// EXIF CreateDate (DateTimeDigitized), else XMP photoshop:DateCreated, else
// xmp:CreateDate.
// The clock is the one where the photo was taken, as the camera wrote it; an
// offset, where one is recorded, says which zone that is and is never
// applied. Damaged or missing fields give no date (the next source is
// tried); nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ByteSource.h"

namespace fb {

struct TakenDate {
    int year = 1;  // 1..9999
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;                    // 0..60
    int nanosecond = 0;                // the fraction of the second recorded, 0 when none
    std::optional<int> offsetMinutes;  // east of UTC, when recorded
    bool operator==(const TakenDate&) const = default;
};

// Where a date came from.
enum class DateSource { Exif, Xmp, File };

struct PhotoDate {
    TakenDate date;
    DateSource source = DateSource::Exif;
    bool operator==(const PhotoDate&) const = default;
};

// An EXIF date and time ("2024:05:12 14:30:00", trailing NULs and blanks
// ignored; "-" between the date's parts is read too), with its sub-second
// digits ("25" is a quarter of a second) and its offset ("+03:00"); a
// sub-second or offset field that does not read is left out. Nothing for a
// date that is blank, zero or out of range.
[[nodiscard]] std::optional<TakenDate> parseExifDate(std::string_view dateTime,
                                                     std::string_view subSeconds = {},
                                                     std::string_view offset = {});

// An XMP date (ISO 8601 as XMP writes it): "2024-05-12", "2024-05-12T14:30",
// "2024-05-12T14:30:00.25+03:00", "...Z". A date without a day (a year, a
// month) is no date here.
[[nodiscard]] std::optional<TakenDate> parseXmpDate(std::string_view text);

// The date taken from a TIFF structure (an EXIF block without its
// "Exif\0\0" header, or a whole TIFF file): DateTimeOriginal, else
// CreateDate, in the EXIF directory (or, where a writer put them there, in
// IFD0).
[[nodiscard]] std::optional<TakenDate> exifDateTaken(ByteSource& tiff);

// The date taken from an XMP packet: photoshop:DateCreated, else
// xmp:CreateDate.
[[nodiscard]] std::optional<TakenDate> xmpDateTaken(std::span<const unsigned char> packet);

// The date as ISO 8601, with its fraction (as few digits as it needs) and
// offset where known: "2024-05-12T14:30:00.25+03:00".
[[nodiscard]] std::string isoText(const TakenDate& date);

}  // namespace fb
