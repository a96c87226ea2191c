// A job: everything a run needs, as the front end (window or command line)
// holds it. Texts are UTF-8 and kept exactly as typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DatePattern.h"

namespace fb {

inline constexpr int kDefaultQuality = 85;
inline constexpr int kMinQuality = 1;
inline constexpr int kMaxQuality = 100;

// Item counts of the naming and rotation lists.
inline constexpr int kNamingItems = 2;    // "İsimleri Değiştirme", "8 Haneli Numaralar"
inline constexpr int kRotationItems = 4;  // "0", "90", "180", "270"

// What the written photos keep of their sources' metadata: the settings
// file's Metadata= ("", "strip", "keep", "keep-gps") and the CLI's --metadata.
enum class MetadataChoice {
    Default,  // none when re-encoded; copies byte for byte
    Strip,    // none, copies included (their pictures copied untouched)
    Keep,     // date, camera, description and rights, no GPS position
    KeepGps,  // the same with the GPS position; copies byte for byte
};

// The choice a text names: "", "strip", "keep" or "keep-gps" in any letter
// case, blanks around it ignored; nothing for any other text.
std::optional<MetadataChoice> metadataChoiceFromText(std::string_view text);

struct Job {
    std::vector<std::string> sourceFolders;  // paths as listed, in list order
    std::string target;                      // target folder, as typed
    std::string widthText;                   // "En"
    std::string heightText;                  // "Boy"
    int namingIndex = 0;                     // 0 names unchanged, 1 eight digits, -1 none
    int rotationIndex = 0;                   // 0..3 for 0/90/180/270 degrees, -1 none
    bool keepRatios = false;
    int quality = kDefaultQuality;  // track-bar position, 1..100
    std::string sizeLimitText;      // size limit in K, as typed
    // Subfolders too, each written to the same place under the output
    // folder. Not a setting of the window: only the command line sets it.
    bool recursive = false;
    MetadataChoice metadata = MetadataChoice::Default;
    // PNG, WebP, TIFF and HEIF pictures are photos too (by content or by
    // name), written as JPEG.
    bool allImages = false;
    // Names from the date each photo was taken, in this pattern, instead of
    // what the naming index says. Only the command line sets it.
    std::optional<DatePattern> dateNaming;
    // Every output gets its source's modification and access times. The
    // window takes it from the settings file's KeepDates=.
    bool keepDates = false;
    // A photo whose output is there from before the run and is not older
    // than its source is skipped. Only the command line sets it.
    bool update = false;
};

// The track bar holds its position within 1..100.
constexpr int clampQuality(long long position) {
    return position < kMinQuality
               ? kMinQuality
               : (position > kMaxQuality ? kMaxQuality : static_cast<int>(position));
}

}  // namespace fb
