// Planning a run's photos in order: names by date with their burst numbers,
// and the up-to-date test of an update.
#include "PhotoPlanner.h"

#include <sys/stat.h>

#include <ctime>

#include "FileTimes.h"
#include "HeaderDate.h"
#include "NamingRule.h"

namespace fb {

std::optional<PhotoDate> photoDateOf(const std::string& path) {
    if (auto date = metadataDateOf(path)) {
        return date;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    struct tm local {};
    // tm_year counts from 1900 and tm_mon from 0, hence the additions here and below. A year
    // outside 1 to 9999 gives no date.
    if (::localtime_r(&st.st_mtim.tv_sec, &local) == nullptr || local.tm_year + 1900 < 1 ||
        local.tm_year + 1900 > 9999) {
        return std::nullopt;
    }
    TakenDate date;
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    date.hour = local.tm_hour;
    date.minute = local.tm_min;
    date.second = local.tm_sec;
    date.nanosecond = static_cast<int>(st.st_mtim.tv_nsec);
    // tm_gmtoff is in seconds east of UTC: 10800 becomes 180 minutes.
    date.offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return PhotoDate{date, DateSource::File};
}

PhotoPlanner::PhotoPlanner(const Job& job) : job_(job) {
    if (job_.dateNaming) {
        // The zone modification times are shown in, as the environment
        // says now.
        ::tzset();
    }
}

// Starts from planPhoto's paths, then replaces the output path by the date name before the update
// test, because that test must look at the final path. Planning a photo changes takenBy_ and
// written_, so the order of the calls decides the names.
PlannedPhoto PhotoPlanner::plan(const PlannedFolder& folder, const std::string& entryName) {
    PlannedPhoto photo = planPhoto(job_, folder, entryName);
    if (!job_.dateNaming && !job_.update) {
        return photo;
    }
    struct stat source {};
    // When stat fails, source stays zeroed and regular is false; the key below is then marked
    // unknown, so two unreadable files do not pass for the same one.
    const bool regular = ::stat(photo.sourcePath.c_str(), &source) == 0 && S_ISREG(source.st_mode);
    if (job_.dateNaming) {
        const FileKey key{static_cast<std::uint64_t>(source.st_dev),
                          static_cast<std::uint64_t>(source.st_ino), regular};
        photo.outputPath = folder.outputFolder + "/" + nameByDate(photo, folder, entryName, key);
    }
    if (job_.update) {
        // An output already claimed by an earlier photo of the run is not up to date for this one,
        // whatever its times say.
        if (regular && !written_.contains(photo.outputPath)) {
            struct stat output {};
            // Equal times count as up to date.
            photo.upToDate = ::stat(photo.outputPath.c_str(), &output) == 0 &&
                             S_ISREG(output.st_mode) && !isEarlier(output.st_mtim, source.st_mtim);
        }
        if (!photo.upToDate) {
            written_.insert(photo.outputPath);
        }
    }
    return photo;
}

std::string PhotoPlanner::nameByDate(PlannedPhoto& photo, const PlannedFolder& folder,
                                     const std::string& entryName, const FileKey& source) {
    photo.date = photoDateOf(photo.sourcePath);
    if (!photo.date) {
        // Nothing to be looked at: the photo fails when it is read.
        return targetName(entryName, 0);
    }
    const std::string stem = job_.dateNaming->format(photo.date->date);
    // The stem has lost the entry's own extension, so a picture of another format gets .JPG, while
    // photo.jpeg keeps its own as .JPEG.
    const std::string extension =
        isPhotoName(entryName) ? asciiUpper(extensionOf(entryName)) : std::string(".JPG");
    for (std::size_t n = 1;; ++n) {
        std::string candidate = n == 1 ? stem : stem + "_" + std::to_string(n);
        // The key leaves out the extension, so two photos with one date stem get different numbers
        // even when one is .JPG and the other .JPEG: the second becomes stem_2.
        const auto [holder, fresh] =
            takenBy_.try_emplace(folder.outputFolder + "/" + candidate, source);
        // The same file met again, by a second listing or a hard link, gets the name it already
        // holds instead of a new number.
        if (fresh || (source.known && holder->second == source)) {
            return candidate + extension;
        }
    }
}

}  // namespace fb
