#include "BatchRun.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FileOps.h"
#include "JobValues.h"
#include "Messages.h"
#include "RunPlan.h"
#include "SizeLoop.h"

namespace fb {
namespace {

// How many of the following photos the run names to the image library after
// each photo, so that it can read and decode them ahead.
constexpr std::size_t kPhotosAnnounced = 3;

class Run {
  public:
    Run(const Job& job, const RunServices& services)
        : job_(job), services_(services), listener_(services.listener) {}

    RunResult execute();

  private:
    void processFolder(std::size_t index);
    void processPhoto(const PlannedFolder& folder, const std::string& entryName,
                      const FileResult& outputFolderMade,
                      const std::vector<std::string>& nextSources);
    // Reads, resizes, turns and writes the photo.
    void convertPhoto(PhotoRecord& record, const std::string& photoLine,
                      const std::vector<std::string>& nextSources);
    void copyPhoto(PhotoRecord& record, const std::string& photoLine);
    // The source paths of up to `count` photos after photo `entry` of folder
    // `folder`.
    std::vector<std::string> nextSourcePaths(std::size_t folder, std::size_t entry,
                                             std::size_t count) const;
    // Writes the picture once: with a limit, at the first falling quality
    // whose encoding meets it, or at the last one tried.
    void writePicture(PhotoRecord& record, const std::string& photoLine, const std::string& name);
    // The photo's output is in place: its size, and the earlier photo of the
    // run whose output it replaced.
    void outputWritten(PhotoRecord& record, const std::string& photoLine);
    // Whether `verdicts` are what the size loop meets from the track bar's
    // position: one per quality in turn, the loop ending at the last one
    // exactly when `encoded` is Ok.
    bool replayable(const std::vector<MclSizeVerdict>& verdicts, MclStatus encoded) const;
    // The track bar moves to `position`, and the window is told when it did.
    void movePosition(int position);
    // A write or an encode that failed: its log line names the cause.
    void failWrite(PhotoRecord& record, const std::string& photoLine, MclStatus status);
    void fail(const std::string& line, std::string_view reason, const std::string& cause,
              PhotoRecord* record = nullptr);
    bool cancelRequested() const {
        return services_.cancel != nullptr && services_.cancel->load(std::memory_order_relaxed);
    }
    void sizeOfPicture(int& width, int& height) {
        std::int32_t w = 0;
        std::int32_t h = 0;
        if (services_.images.MclImgGetSize(image_, w, h) == MclStatus::Ok) {
            width = w;
            height = h;
        }
    }

    const Job& job_;
    const RunServices& services_;
    RunListener& listener_;
    std::vector<PlannedFolder> folders_;
    ImageHandle image_ = 0;
    int position_ = 0;  // the track bar's position
    RunProgress progress_;
    int processed_ = 0;  // photos written or copied
    int overwritten_ = 0;
    // Every output path written in this run, with the source written there
    // last: a later photo with the same output replaces that one.
    std::unordered_map<std::string, std::string> writtenBy_;
    bool cancelled_ = false;
};

RunResult Run::execute() {
    RunResult result;
    if (services_.settings != nullptr) {
        if (IniWriteResult saved = saveJobSettings(*services_.settings, job_); !saved) {
            result.error = saved.message;
            return result;
        }
    }
    result.started = true;
    listener_.logCleared();
    position_ = clampQuality(job_.quality);
    const int initialQuality = position_;

    // Every folder's entries are taken before the first photo is touched, so
    // the run never meets its own output and knows how much lies ahead.
    folders_ = planFolders(job_);
    for (const PlannedFolder& folder : folders_) {
        progress_.total += static_cast<int>(folder.photos.size());
    }

    // A copy job needs the image library only to measure the photos (which
    // takes a while to start).
    const bool needsImages = !isCopyJob(job_) || services_.measureCopies;
    if (needsImages) {
        image_ = services_.images.MclImgCreate();
    }
    for (std::size_t index = 0; index < folders_.size() && !cancelled_; ++index) {
        if (cancelRequested()) {
            cancelled_ = true;
            break;
        }
        processFolder(index);
    }
    if (needsImages) {
        services_.images.MclImgFree(image_);
    }

    if (position_ != initialQuality) {
        listener_.qualityLoweredMessage(std::string(msg::kQualityLowered));
    }
    // Nothing failed: every photo met was written or copied, and the summary
    // is the one the user knows. Otherwise it counts the photos written or
    // copied, and the failures on a line of their own. Outputs replaced by
    // later photos get a line of their own too.
    std::string summary(cancelled_              ? msg::kCancelledSummary
                        : progress_.failed == 0 ? msg::kSummary
                                                : msg::kSummaryWithFailures);
    summary += NumberToText(processed_);
    if (progress_.failed > 0) {
        summary += '\n';
        summary += msg::kFailedCount;
        summary += NumberToText(progress_.failed);
    }
    if (overwritten_ > 0) {
        summary += '\n';
        summary += msg::kOverwrittenCount;
        summary += NumberToText(overwritten_);
    }
    listener_.summary(summary);

    result.photos = progress_.done;
    result.processed = processed_;
    result.failed = progress_.failed;
    result.overwritten = overwritten_;
    result.finalQuality = position_;
    result.cancelled = cancelled_;
    return result;
}

std::vector<std::string> Run::nextSourcePaths(std::size_t folder, std::size_t entry,
                                              std::size_t count) const {
    std::vector<std::string> paths;
    for (++entry; folder < folders_.size() && paths.size() < count; ++folder, entry = 0) {
        const auto& names = folders_[folder].photos;
        for (; entry < names.size() && paths.size() < count; ++entry) {
            paths.push_back(folders_[folder].path + "/" + names[entry]);
        }
    }
    return paths;
}

void Run::processFolder(std::size_t index) {
    const PlannedFolder& folder = folders_[index];
    const FileResult made = forceDirectories(folder.outputFolder);
    listener_.logLine(folder.path);
    if (!folder.listing) {
        fail(folder.path, msg::kUnreadable, describeFileError(folder.listing));
    }
    const auto& names = folder.photos;
    if (made && !names.empty()) {
        // Leftovers of an earlier run that was killed while it wrote here.
        (void)removeStaleTemporaryFiles(folder.outputFolder);
    }
    for (std::size_t entry = 0; entry < names.size(); ++entry) {
        if (cancelRequested()) {
            cancelled_ = true;
            return;
        }
        processPhoto(folder, names[entry], made, nextSourcePaths(index, entry, kPhotosAnnounced));
        listener_.progress(progress_);
    }
}

void Run::processPhoto(const PlannedFolder& folder, const std::string& entryName,
                       const FileResult& outputFolderMade,
                       const std::vector<std::string>& nextSources) {
    const PlannedPhoto photo = planPhoto(job_, folder, entryName);
    ++progress_.done;
    listener_.logLine(photo.logLine);

    PhotoRecord record;
    record.sourcePath = photo.sourcePath;
    record.outputPath = photo.outputPath;
    record.sourceBytes = fileSizeOf(photo.sourcePath).value_or(-1);
    record.limitBytes = std::max<std::int64_t>(0, jobSizeLimit(job_) * 1024);  // 64-bit: no wrap
    if (!outputFolderMade) {
        fail(photo.logLine, msg::kNoFolder, describeFileError(outputFolderMade), &record);
    } else if (isCopyJob(job_)) {
        copyPhoto(record, photo.logLine);
    } else {
        convertPhoto(record, photo.logLine, nextSources);
    }
    listener_.photoDone(record);
}

void Run::copyPhoto(PhotoRecord& record, const std::string& photoLine) {
    if (services_.measureCopies &&
        services_.images.MclSimpleReadImage(record.sourcePath, 0, image_) == MclStatus::Ok) {
        sizeOfPicture(record.sourceWidth, record.sourceHeight);
    }
    if (FileResult copied = copyFileAtomically(record.sourcePath, record.outputPath); !copied) {
        fail(photoLine, msg::kNotCopied, describeFileError(copied), &record);
        return;
    }
    record.action = PhotoAction::Copied;
    record.outputWidth = record.sourceWidth;
    record.outputHeight = record.sourceHeight;
    outputWritten(record, photoLine);
}

void Run::convertPhoto(PhotoRecord& record, const std::string& photoLine,
                       const std::vector<std::string>& nextSources) {
    ImageLibrary& images = services_.images;
    auto failed = [&](MclStatus status, std::string_view reason) {
        if (status == MclStatus::Ok) {
            return false;
        }
        fail(photoLine, isReadFailure(status) ? msg::kUnreadable : reason,
             describeImageFailure(images, image_, status), &record);
        return true;
    };
    if (failed(images.MclSimpleReadImage(record.sourcePath, 0, image_), msg::kUnreadable)) {
        return;
    }
    sizeOfPicture(record.sourceWidth, record.sourceHeight);
    const std::int64_t width = jobWidth(job_);
    if (width > 0) {
        const std::int64_t height = jobHeight(job_);
        auto w = static_cast<std::int32_t>(width);
        auto h = static_cast<std::int32_t>(height);
        MclStatus resized = job_.keepRatios ? images.MclImgResampleToFit(image_, w, h, 0, 0)
                                            : images.MclImgResample(image_, w, h);
        if (failed(resized, msg::kNotResized)) {
            return;
        }
    }
    if (job_.rotationIndex > 0) {
        if (failed(images.MclImgRotate(image_, job_.rotationIndex), msg::kNotRotated)) {
            return;
        }
    }
    sizeOfPicture(record.outputWidth, record.outputHeight);
    // The next photos can be read and decoded while this one is written.
    for (const std::string& next : nextSources) {
        images.MclImgReadAhead(image_, next);
    }
    writePicture(record, photoLine, record.outputPath.substr(record.outputPath.rfind('/') + 1));
}

void Run::writePicture(PhotoRecord& record, const std::string& photoLine, const std::string& name) {
    ImageLibrary& images = services_.images;
    if (record.limitBytes <= 0) {
        MclStatus written =
            images.MclSimpleWriteImage(image_, record.outputPath, kMclFormatJpeg, position_);
        if (written != MclStatus::Ok) {
            failWrite(record, photoLine, written);
            return;
        }
        record.action = PhotoAction::Written;
        record.quality = position_;
        outputWritten(record, photoLine);
        return;
    }
    // The library finds every quality's verdict in memory; only the encoding
    // that ends the loop is written, so no attempt over the limit ever takes
    // the photo's name. The verdicts are taken through the loop's own
    // decisions, which move the track bar and end the loop as they did when
    // each quality was encoded in turn.
    std::vector<MclSizeVerdict> verdicts;
    const MclStatus encoded =
        images.MclImgEncodeToLimit(image_, position_, record.limitBytes, verdicts);
    SizeLoop::End end = SizeLoop::End::None;
    int quality = position_;
    if (!replayable(verdicts, encoded)) {
        // Verdicts the loop cannot follow: the library is not to be trusted
        // with this photo, and every quality is encoded in turn instead.
        SizeLoop loop(position_);
        while (end == SizeLoop::End::None) {
            std::int64_t size = 0;
            MclStatus one = images.MclImgEncode(image_, loop.quality(), size);
            if (one != MclStatus::Ok) {
                failWrite(record, photoLine, one);
                return;
            }
            end = loop.step(measureSize(size, record.limitBytes));
            movePosition(loop.position());
        }
        quality = loop.quality();
    } else {
        SizeLoop loop(position_);
        for (const MclSizeVerdict& verdict : verdicts) {
            end = loop.step({verdict.fits, verdict.overTwice});
            movePosition(loop.position());
        }
        if (encoded != MclStatus::Ok) {
            failWrite(record, photoLine, encoded);
            return;
        }
        quality = loop.quality();
    }
    if (MclStatus written = images.MclImgWriteEncoded(image_, record.outputPath);
        written != MclStatus::Ok) {
        failWrite(record, photoLine, written);
        return;
    }
    record.action = PhotoAction::Written;
    record.quality = quality;
    outputWritten(record, photoLine);
    if (end == SizeLoop::End::GaveUp) {
        listener_.qualityStopMessage(name + std::string(msg::kQualityStopMiddle) +
                                     job_.sizeLimitText + std::string(msg::kQualityStopAfter));
    }
}

bool Run::replayable(const std::vector<MclSizeVerdict>& verdicts, MclStatus encoded) const {
    SizeLoop loop(position_);
    SizeLoop::End end = SizeLoop::End::None;
    for (const MclSizeVerdict& verdict : verdicts) {
        if (end != SizeLoop::End::None || verdict.quality != loop.quality() ||
            (verdict.fits && verdict.overTwice)) {
            return false;
        }
        end = loop.step({verdict.fits, verdict.overTwice});
    }
    // A loop that succeeded has ended; one that failed stopped on the way.
    return (end != SizeLoop::End::None) == (encoded == MclStatus::Ok);
}

void Run::movePosition(int position) {
    if (position != position_) {
        position_ = position;
        listener_.qualityChanged(position_);
    }
}

void Run::outputWritten(PhotoRecord& record, const std::string& photoLine) {
    ++processed_;
    record.outputBytes = fileSizeOf(record.outputPath).value_or(-1);
    if (record.limitBytes > 0 && record.outputBytes >= 0) {
        record.withinLimit = record.outputBytes <= record.limitBytes;
    }
    // Files that were there before the run are the user's choice of target;
    // only an output of this run that a later photo replaces is reported.
    auto [earlier, first] = writtenBy_.try_emplace(record.outputPath, record.sourcePath);
    if (!first) {
        record.replacedSource = std::exchange(earlier->second, record.sourcePath);
        ++overwritten_;
        listener_.logLine(photoLine + std::string(msg::kReasonSeparator) +
                          std::string(msg::kReplacedBefore) + record.replacedSource +
                          std::string(msg::kReplacedAfter));
    }
}

void Run::failWrite(PhotoRecord& record, const std::string& photoLine, MclStatus status) {
    // A picture decoded only when it is first encoded fails here if its
    // data is damaged.
    fail(photoLine, isReadFailure(status) ? msg::kUnreadable : msg::kUnwritable,
         describeImageFailure(services_.images, image_, status), &record);
}

void Run::fail(const std::string& line, std::string_view reason, const std::string& cause,
               PhotoRecord* record) {
    ++progress_.failed;
    std::string why(reason);
    if (!cause.empty()) {
        why += " (" + cause + ")";
    }
    listener_.logLine(line + std::string(msg::kReasonSeparator) + why);
    if (record != nullptr) {
        record->action = PhotoAction::Failed;
        record->failure = std::move(why);
    }
}

}  // namespace

RunResult runBatch(const Job& job, const RunServices& services) {
    return Run(job, services).execute();
}

}  // namespace fb
