/*
 * Forecasts what a run of the job would do with each photo, by looking at folders, file states and
 * picture headers, and turns the result into lines of text. forecastRun hands the job to a
 * Forecaster, which takes the planned folders in order, decides an action for each photo, works
 * out its output size and remembers which output paths are already taken. That order matters,
 * because a later photo replaces an earlier one with the same output path. forecastLines then
 * needs only the job and the finished forecast, and reads no files itself.
 */
#include "DryRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "FileOps.h"
#include "JobValues.h"
#include "Messages.h"
#include "NumberText.h"
#include "PhotoPlanner.h"
#include "PictureFit.h"
#include "RunPlan.h"

namespace fb {
namespace {

// What would keep files from being written into a folder that the run makes
// with its parents: the reason a photo's line would give, and the error.
struct FolderProblem {
    // A view, not a copy: the text it points to must outlive the problem, as the message constants
    // do.
    std::string_view reason;  // empty: none that can be seen beforehand
    int error = 0;
};

// Climbs from the folder to the nearest ancestor that exists, because that is where the missing
// folders would have to be made. If only /a exists, then for /a/b/c the first two looks find
// nothing and /a decides. The result has an empty reason when that ancestor is a directory that
// can be written to and entered.
FolderProblem folderProblemOf(const std::string& folder, std::string_view writeReason) {
    std::string path = folder;
    // Stops at one character so that "/" stays the root; emptied, it would end up as the current
    // folder.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    bool exists = true;  // the folder itself, not one of its parents
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                return {msg::kNoFolder, ENOTDIR};
            }
            if (::access(path.c_str(), W_OK | X_OK) != 0) {
                // A closed folder that is already there stops the photo's own writing, while a
                // closed parent means the folder cannot be made, hence the two reasons.
                return {exists ? writeReason : msg::kNoFolder, errno};
            }
            return {};
        }
        // Only a missing path is a cause to try the parent. Any other error, such as a parent that
        // may not be searched, would stop the run's access to the folder too.
        if (errno != ENOENT) {
            return {msg::kNoFolder, errno};
        }
        exists = false;
        auto slash = path.rfind('/');
        // A relative path without a slash climbs to the current folder and "/name" climbs to the
        // root, so the path never becomes empty here.
        path = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    }
}

// The cause goes in brackets after the reason, and the brackets are left out when there is no
// cause.
std::string failureText(std::string_view reason, const std::string& cause) {
    return std::string(reason) + (cause.empty() ? "" : " (" + cause + ")");
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Compares device and inode, so two different spellings of a path, or a link and its target, count
// as the same file. If either cannot be looked up, the answer is false.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Serves a single forecast: writtenBy_ is not cleared, so a second run on the same object would
// take the first one's outputs for earlier photos. The job and the library are held by reference
// and must outlive it.
class Forecaster {
  public:
    Forecaster(const Job& job, ImageLibrary& images) : job_(job), images_(images), planner_(job) {}

    RunForecast run() {
        RunForecast forecast;
        std::unordered_map<std::string, std::string> folderOf;  // output folder -> first folder
        // One image serves all the photos in turn; forecastPhoto needs it, so it is made before
        // the first photo and freed after the last.
        image_ = images_.MclImgCreate();
        for (const PlannedFolder& planned : planFolders(job_)) {
            FolderForecast folder;
            folder.path = planned.path;
            folder.outputFolder = planned.outputFolder;
            // try_emplace keeps the first folder for an output folder. If A, B and C all write to
            // the same place, B and C are both reported as sharing with A.
            auto [first, isFirst] = folderOf.try_emplace(planned.outputFolder, planned.path);
            if (!isFirst) {
                folder.sharesOutputWith = first->second;
            }
            if (!planned.listing) {
                folder.failure = failureText(msg::kUnreadable, describeFileError(planned.listing));
                // Failures count unreadable source folders as well as photos, so they can be more
                // than the photos met.
                ++forecast.failures;
            }
            const bool copy = isCopyJob(job_);
            // Checked once for each source folder, since all its photos share the output folder.
            // The reason differs because a copy job reports a failed copy and other jobs a failed
            // write.
            const FolderProblem problem =
                folderProblemOf(planned.outputFolder, copy ? msg::kNotCopied : msg::kUnwritable);
            for (const std::string& entry : planned.photos) {
                PhotoForecast photo = forecastPhoto(planner_.plan(planned, entry), problem);
                ++forecast.photos;
                switch (photo.action) {
                    case PlannedAction::Copy:
                        ++forecast.copies;
                        break;
                    case PlannedAction::Write:
                        ++forecast.writes;
                        break;
                    case PlannedAction::Skip:
                        ++forecast.skips;
                        break;
                    case PlannedAction::Fail:
                        ++forecast.failures;
                        break;
                }
                // Each flag adds 0 or 1. The counts must be taken before the photo is moved into
                // its folder on the next line.
                forecast.photosReplaced += !photo.replacesPhoto.empty();
                forecast.filesReplaced += photo.replacesFile;
                folder.photos.push_back(std::move(photo));
            }
            forecast.folders.push_back(std::move(folder));
        }
        images_.MclImgFree(image_);
        return forecast;
    }

  private:
    // The checks go from the cheapest and most general to the photo's own: up to date, output
    // folder, header, then copy or write. The first that settles the matter returns, so a photo
    // has one failure reason at most. Sizes not reached by then keep their initial values.
    PhotoForecast forecastPhoto(const PlannedPhoto& planned, const FolderProblem& problem) {
        PhotoForecast photo;
        photo.sourcePath = planned.sourcePath;
        photo.outputPath = planned.outputPath;
        photo.date = planned.date;
        if (planned.upToDate) {
            // Nothing of it is read: the run would not read it either.
            photo.action = PlannedAction::Skip;
            return photo;
        }
        if (!problem.reason.empty()) {
            return failed(photo, problem.reason, describeFileError(problem.error));
        }
        // Only the header is read: other formats are told, metadata is not.
        const MclStatus readStatus = images_.MclSimpleReadImage(
            photo.sourcePath, readFlagsFor(job_) & kMclReadOtherFormats, image_);
        // A failed read is only noted here, because a copied photo does not need a readable
        // header; it becomes a failure further down, for photos that are to be written again.
        const bool read = readStatus == MclStatus::Ok;
        if (read) {
            sizeOfPicture(photo.sourceWidth, photo.sourceHeight);
        }
        if (isCopiedPhoto(job_, photo.sourcePath)) {
            struct stat st {};
            if (::stat(photo.sourcePath.c_str(), &st) != 0) {
                return failed(photo, msg::kNotCopied, describeFileError(errno));
            }
            if (!S_ISREG(st.st_mode)) {
                // stat succeeded here, so errno holds no cause and one is picked by hand: a
                // directory gets its own error, and other things that are not regular files get
                // EINVAL.
                return failed(photo, msg::kNotCopied,
                              describeFileError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
            }
            if (::access(photo.sourcePath.c_str(), R_OK) != 0) {
                return failed(photo, msg::kNotCopied, describeFileError(errno));
            }
            photo.action = PlannedAction::Copy;
            photo.outputWidth = photo.sourceWidth;
            photo.outputHeight = photo.sourceHeight;
            return collisions(photo);
        }
        if (!read) {
            return failed(photo, msg::kUnreadable,
                          describeImageFailure(images_, image_, readStatus));
        }
        PictureSize size{photo.sourceWidth, photo.sourceHeight};
        if (const std::int64_t width = jobWidth(job_); width > 0) {
            const std::int64_t height = jobHeight(job_);
            // As the run passes them to the library: 32-bit values.
            const auto w = static_cast<std::int32_t>(width);
            const auto h = static_cast<std::int32_t>(height);
            // The narrowing keeps the low 32 bits, so a width of 4294967296 passes the test above
            // but is 0 here and fails the photo.
            if (w < 1 || h < 1) {
                return failed(photo, msg::kNotResized, describeStatus(MclStatus::InvalidSize));
            }
            // Without kept ratios the picture takes exactly the box's size. With them, the source
            // size stands when fitIntoBox gives no value.
            size = job_.keepRatios ? fitIntoBox(size, w, h).value_or(size) : PictureSize{w, h};
        }
        // Index 1 is a turn by 90 degrees and 3 by 270, which swap the sides. This comes after the
        // resize, so the box applies to the picture before it is turned: 800x600 then comes out as
        // 600x800.
        if (job_.rotationIndex == 1 || job_.rotationIndex == 3) {
            size = {size.height, size.width};
        }
        photo.action = PlannedAction::Write;
        photo.outputWidth = size.width;
        photo.outputHeight = size.height;
        return collisions(photo);
    }

    PhotoForecast failed(PhotoForecast& photo, std::string_view reason, const std::string& cause) {
        photo.action = PlannedAction::Fail;
        photo.failure = failureText(reason, cause);
        return photo;
    }

    // A photo that would write nothing replaces nothing; one that would is
    // met by the later photos with the same output path.
    PhotoForecast collisions(PhotoForecast& photo) {
        // writtenBy_ holds the last source for each output path. When A, B and C share one, B is
        // told that it replaces A, and the exchange stores B so that C is told about B, not A.
        auto [earlier, first] = writtenBy_.try_emplace(photo.outputPath, photo.sourcePath);
        if (!first) {
            photo.replacesPhoto = std::exchange(earlier->second, photo.sourcePath);
        } else if (struct stat st{}; ::lstat(photo.outputPath.c_str(), &st) == 0) {
            // Only the first photo for a path looks at the disk, so a photo never replaces both a
            // photo and an older file. lstat sees a link itself, even one that leads nowhere, as
            // something in the way.
            photo.replacesFile = true;
            photo.replacesItself = sameFile(photo.outputPath, photo.sourcePath);
        }
        return photo;
    }

    void sizeOfPicture(int& width, int& height) {
        std::int32_t w = 0;
        std::int32_t h = 0;
        // On failure the caller's width and height stay as they were.
        if (images_.MclImgGetSize(image_, w, h) == MclStatus::Ok) {
            width = w;
            height = h;
        }
    }

    const Job& job_;
    ImageLibrary& images_;
    PhotoPlanner planner_;
    ImageHandle image_ = 0;
    // Output path to the source of the latest photo that would write it.
    std::unordered_map<std::string, std::string> writtenBy_;
};

std::string photoLine(const Job& job, const PhotoForecast& photo) {
    std::string line = photo.sourcePath + std::string(msg::kArrow) + photo.outputPath +
                       std::string(msg::kReasonSeparator);
    if (photo.action == PlannedAction::Fail) {
        return line + std::string(msg::kWillFail) + photo.failure;
    }
    if (photo.action == PlannedAction::Skip) {
        return line + std::string(msg::kWillSkip);
    }
    if (photo.action == PlannedAction::Copy) {
        line += msg::kWillCopy;
        // A copy whose header could not be read has width 0, and its line then gives no size.
        if (photo.sourceWidth > 0) {
            line += ", " + sizeText(photo.sourceWidth, photo.sourceHeight);
        }
        return line;
    }
    line += std::string(msg::kWillWrite) + ", " + sizeText(photo.sourceWidth, photo.sourceHeight) +
            std::string(msg::kArrow) + sizeText(photo.outputWidth, photo.outputHeight);
    std::vector<std::string> steps;
    if (jobWidth(job) > 0) {
        const std::string box =
            sizeText(static_cast<int>(jobWidth(job)), static_cast<int>(jobHeight(job)));
        // The forecast holds the size after turning, so the sides are swapped back to compare the
        // fitted size with the source. For a 4000x3000 source and an output of 600x800, the fitted
        // size is 800x600.
        const bool turned = job.rotationIndex == 1 || job.rotationIndex == 3;
        const int fittedWidth = turned ? photo.outputHeight : photo.outputWidth;
        const int fittedHeight = turned ? photo.outputWidth : photo.outputHeight;
        if (!job.keepRatios) {
            // This test comes first because a resize without kept ratios is never a matter of
            // fitting, even if the box equals the source size.
            steps.push_back(std::string(msg::kWillResizeBefore) + box +
                            std::string(msg::kWillResizeAfter));
        } else if (fittedWidth == photo.sourceWidth && fittedHeight == photo.sourceHeight) {
            // Equal sizes mean that the fitting changes nothing, so the line says that the photo
            // fits the box instead of announcing a resize.
            steps.push_back(std::string(msg::kFitsBefore) + box + std::string(msg::kFitsAfter));
        } else {
            steps.push_back(box + std::string(msg::kWillFitAfter));
        }
    }
    if (job.rotationIndex > 0) {
        steps.push_back(std::string(msg::kWillRotateBefore) +
                        std::to_string(job.rotationIndex * 90) +
                        std::string(msg::kWillRotateAfter));
    }
    if (!steps.empty()) {
        line += " (";
        for (const std::string& step : steps) {
            // The first step is known by its address, which works only while the loop goes by
            // reference.
            line += (&step == &steps.front() ? "" : ", ") + step;
        }
        line += ")";
    }
    const int quality = clampQuality(job.quality);
    // Under a size limit the run may lower the quality photo by photo, and nothing is encoded
    // here, so only the starting quality and the limit can be given.
    if (jobSizeLimit(job) > 0) {
        line += ", " + std::string(msg::kStartQuality) + std::to_string(quality) + ", " +
                std::string(msg::kAtMost) + job.sizeLimitText + "K";
    } else {
        line += ", " + std::string(msg::kQuality) + std::to_string(quality);
    }
    return line;
}

}  // namespace

RunForecast forecastRun(const Job& job, ImageLibrary& images) {
    return Forecaster(job, images).run();
}

// Each folder's line comes first, then its shared output and its failure, then its photos, each
// followed by at most one line on what it replaces. The totals close the list; replaced photos,
// replaced files and skips are left out when they are zero.
std::vector<std::string> forecastLines(const Job& job, const RunForecast& forecast) {
    std::vector<std::string> lines;
    const std::string separator(msg::kReasonSeparator);
    for (const FolderForecast& folder : forecast.folders) {
        lines.push_back(folder.path + std::string(msg::kArrow) + folder.outputFolder);
        if (!folder.sharesOutputWith.empty()) {
            lines.push_back(folder.path + separator + folder.sharesOutputWith +
                            std::string(msg::kSharesOutputAfter));
        }
        if (!folder.failure.empty()) {
            lines.push_back(folder.path + separator + folder.failure);
        }
        for (const PhotoForecast& photo : folder.photos) {
            lines.push_back(photoLine(job, photo));
            if (!photo.replacesPhoto.empty()) {
                lines.push_back(photo.sourcePath + separator +
                                std::string(msg::kWillReplacePhotoBefore) + photo.replacesPhoto +
                                std::string(msg::kWillReplacePhotoAfter));
            } else if (photo.replacesItself) {
                // Must be tested before replacesFile, which is set as well whenever a photo
                // replaces itself, or the more exact line would never be shown.
                lines.push_back(photo.sourcePath + separator +
                                std::string(msg::kWillReplaceItself));
            } else if (photo.replacesFile) {
                lines.push_back(photo.sourcePath + separator + std::string(msg::kWillReplaceFile));
            }
        }
    }
    lines.push_back(std::string(msg::kForecastSummary) + NumberToText(forecast.photos));
    lines.push_back(std::string(msg::kForecastWrites) + NumberToText(forecast.writes) +
                    std::string(msg::kForecastCopies) + NumberToText(forecast.copies) +
                    std::string(msg::kForecastFailures) + NumberToText(forecast.failures));
    if (forecast.photosReplaced > 0) {
        lines.push_back(std::string(msg::kForecastPhotosReplaced) +
                        NumberToText(forecast.photosReplaced));
    }
    if (forecast.filesReplaced > 0) {
        lines.push_back(std::string(msg::kForecastFilesReplaced) +
                        NumberToText(forecast.filesReplaced));
    }
    if (forecast.skips > 0) {
        lines.push_back(std::string(msg::kForecastSkipped) + NumberToText(forecast.skips));
    }
    return lines;
}

}  // namespace fb
