// Which photos a job meets, in which order, and where each one goes: the
// listed folders (and, for a recursive job, their subfolders), each folder's
// photo entries, and every photo's source and output paths. The run, the
// dry run and the report take their photos from here, so they always agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Job.h"
#include "TakenDate.h"

namespace fb {

struct PlannedFolder {
    // The folder as the log names it: the listed path, or for a subfolder
    // the listed path, "/" and its path below it.
    std::string path;
    // Where its photos go: target + "/" + the listed folder's last
    // component, and for a subfolder "/" and its path below the listed one.
    std::string outputFolder;
    FileResult listing;               // failed: its entries could not be read
    std::vector<std::string> photos;  // photo entry names, in listing order
};

// Every folder a run enters, in the order it enters them, with the photos it
// meets in each. Listed folders that are missing or no folder are left out;
// every other listed folder is there, with or without photos. A recursive
// job follows each listed folder's subfolders depth first, in listing
// order, right after the folder's own photos; it takes only subfolders that
// hold photos somewhere below (or that cannot be read), never a hidden one
// (".name"), the target folder, or a folder already met below the same
// listed folder (a bind mount that loops back), and it does not follow links
// to folders, so no walk can loop. In a recursive job a folder (or a link to
// one) is never taken for a photo, whatever its name. The entries are taken
// now, before anything is written, so a run never meets its own output.
[[nodiscard]] std::vector<PlannedFolder> planFolders(const Job& job);

// A photo of a planned folder: the path it is read from, the path it is
// written to, and the line the log shows for it (the folder's path followed
// by the entry's name, with no "/" between them).
struct PlannedPhoto {
    std::string sourcePath;
    std::string outputPath;
    std::string logLine;
    // With names by date: the date the name was made from, and its source.
    std::optional<PhotoDate> date;
    // In an update: its output was there before the run and is not older
    // than its source, so the photo is skipped.
    bool upToDate = false;
};
// planPhoto names each photo on its own; PhotoPlanner (PhotoPlanner.h)
// plans the run's photos in order, by date and for an update too.
[[nodiscard]] PlannedPhoto planPhoto(const Job& job, const PlannedFolder& folder,
                                     const std::string& entryName);

// Copy mode: no resize and no rotation asked for, so each photo is copied
// (byte for byte, or with the metadata the job chooses).
[[nodiscard]] bool isCopyJob(const Job& job);

// Whether this photo of the job is copied: in copy mode, every photo but a
// picture of another format (met with allImages), which is written as a
// JPEG, since a copy of it would be no JPEG.
[[nodiscard]] bool isCopiedPhoto(const Job& job, const std::string& sourcePath);

// The flags every read of the job's photos passes to the image library:
// other formats, the metadata kept.
[[nodiscard]] std::int32_t readFlagsFor(const Job& job);

}  // namespace fb
