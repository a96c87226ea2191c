// What a run of a job would do, found out without writing anything (no
// folder, no photo, no temporary file, no settings): every folder and photo
// the run would meet, where each would go (named as the run names it), what
// would be done to it and at which size, every output that would replace
// another, and which photos an update would skip. Photos are read and
// checked as the run reads them but never decoded, so only what decoding
// finds (a photo too large to decode, damage deep in a picture of another
// format) shows only in the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ImageLibrary.h"
#include "Job.h"
#include "TakenDate.h"

namespace fb {

// Skip: an update would find its output up to date and do nothing for it.
enum class PlannedAction { Copy, Write, Skip, Fail };

struct PhotoForecast {
    std::string sourcePath;
    std::string outputPath;
    PlannedAction action = PlannedAction::Fail;
    std::string failure;  // for Fail: the reason the run's failure line would give
    // Upright width and height as read (0: the header could not be read),
    // and as they would be written (for a copy, as read).
    int sourceWidth = 0;
    int sourceHeight = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    // An earlier photo of the job that would be written to the same output
    // path (its source path), which this one would replace.
    std::string replacesPhoto;
    // A file that is there now would be replaced: another file, or the
    // photo itself (the target being the source folder).
    bool replacesFile = false;
    bool replacesItself = false;
    // With names by date: the date the name is made from, and its source.
    std::optional<PhotoDate> date;
};

struct FolderForecast {
    std::string path;          // as the run's log would name it
    std::string outputFolder;  // where its photos would go
    std::string failure;       // the reason its entries cannot be read
    // An earlier folder of the job whose photos would go to the same output
    // folder (the same last name).
    std::string sharesOutputWith;
    std::vector<PhotoForecast> photos;
};

struct RunForecast {
    std::vector<FolderForecast> folders;
    int photos = 0;
    int writes = 0;
    int copies = 0;
    int failures = 0;        // photos, and folders that cannot be read
    int photosReplaced = 0;  // outputs a later photo would replace
    int filesReplaced = 0;   // files there now that would be replaced
    int skips = 0;           // photos an update would find up to date
};

// `images` serves only to read headers.
[[nodiscard]] RunForecast forecastRun(const Job& job, ImageLibrary& images);

// The forecast as the command line lists it: for each folder its line and
// the lines of its photos, then the closing lines.
[[nodiscard]] std::vector<std::string> forecastLines(const Job& job, const RunForecast& forecast);

}  // namespace fb
