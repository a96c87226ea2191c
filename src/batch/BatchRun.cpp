// The run works on several photos at once and finishes them one by one in
// the run's order. A photo's work (reading, resizing, turning, encoding;
// copying a file beside its destination) may happen on a worker thread ahead
// of time; everything the user sees or the file system keeps (log lines, the
// track bar, messages, progress, files taking their names) happens on the
// run's thread, in order, exactly as when the photos are done one after the
// other. Work done ahead is checked before it is used: a photo whose source
// was replaced since (by an earlier photo's output) is read again, and a
// size loop begun at a quality that is no longer the track bar's is run
// again from it, unless its verdicts already hold the loop from there.
#include "BatchRun.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FileIdentity.h"
#include "FileOps.h"
#include "FileTimes.h"
#include "FreedMemory.h"
#include "JobValues.h"
#include "Messages.h"
#include "MetadataCopy.h"
#include "PhotoPlanner.h"
#include "RunPlan.h"
#include "SizeLoop.h"
#include "VipsImageLibrary.h"
#include "Workers.h"

namespace fb {

int defaultJobs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// Photos in flight at most, per worker: many, so that a slow photo started
// early is done by its turn while the others keep every core busy. What
// they hold together is bounded by the image library's memory budget: a
// finished photo of a job whose quality cannot move holds no picture, only
// its file written beside its output (two file descriptors); one of a
// size-limited job holds its picture, in case the track bar moves.
constexpr int kInFlightPerWorker = 32;
constexpr int kDescriptorsPerPhoto = 2;
constexpr int kDescriptorsSpared = 128;

// A photo's failure found ahead of time, reported when the run reaches it.
struct Failure {
    std::string_view reason;  // empty: none
    MclStatus status = MclStatus::Ok;
};

class Run;

// One photo: where it comes from and goes, and what was done for it ahead
// of time.
struct PhotoWork final : WorkItem {
    Run* run = nullptr;
    std::uint64_t weight = 0;  // which photos workers take first
    const PlannedFolder* folder = nullptr;
    PlannedPhoto photo;
    // An update found its output up to date: nothing is done for it.
    bool skipped = false;
    bool folderMade = true;
    // Copied rather than written: the job copies, and this is a JPEG.
    bool asCopy = false;
    ImageHandle image = 0;  // made for this photo when worked on ahead
    // The source as it was before it was read: a later look that finds
    // another file means the source was replaced meanwhile.
    FileIdentity source;
    Failure failure;
    int sourceWidth = 0, sourceHeight = 0, outputWidth = 0, outputHeight = 0;
    // The picture encoded: at `startQuality`, or through the size loop from
    // it, with its verdicts and the status of the encode.
    bool encoded = false;
    int startQuality = 0;
    std::vector<MclSizeVerdict> verdicts;
    MclStatus encodeStatus = MclStatus::Ok;
    // That encoding written beside the output on the worker, named when the
    // run reaches the photo; or why it could not be written. Neither when
    // the library keeps its encodings to itself, or the run encoded since.
    std::optional<PendingFile> output;
    FileResult outputResult;
    // Queued again to encode from the track bar's new position.
    bool reencode = false;
    // A copy made beside the output, named when the run reaches the photo;
    // or, for a copy that keeps only some metadata and could not be made,
    // why: an errno, or the photo's status when none tells.
    std::optional<PendingFile> copy;
    MclStatus copyStatus = MclStatus::Ok;
    int copyError = 0;
    // The source's times once it has been read, for an output that keeps
    // them.
    std::optional<FileTimes> sourceTimes;

    void work() override;
};

class Run {
  public:
    Run(const Job& job, const RunServices& services)
        : job_(job),
          services_(services),
          listener_(services.listener),
          limitBytes_(std::max<std::int64_t>(0, jobSizeLimit(job) * 1024)),  // 64-bit: no wrap
          copyJob_(isCopyJob(job)),
          readFlags_(readFlagsFor(job)),
          planner_(job) {}

    RunResult execute();

    // The work on a photo that may happen ahead of time, on any thread.
    void workAhead(PhotoWork& work);

  private:
    // Photos, in the run's order, from folder `folder_` photo `entry_` on.
    bool nextPhoto(PhotoWork& work);
    // Starts on the folder the next photo comes from (or the next folder
    // without photos) on the run's thread: its log line, its failure.
    void enterFolder(std::size_t index);
    // Makes the folder's output folder and clears what a killed run left
    // there; once per folder.
    const FileResult& outputFolderOf(std::size_t index);

    // The photo's work up to its encode (read, resize, turn), on `image`.
    void shapePicture(PhotoWork& work, ImageHandle image);
    // The photo's picture encoded at `quality`, through the size loop when
    // there is a limit.
    void encodePicture(PhotoWork& work, ImageHandle image, int quality);
    // On the worker: the encoding written beside the photo's output; the
    // image given back when nothing more is asked of it.
    void prepareOutput(PhotoWork& work);
    // Photos worked on ahead whose encoding the track bar's move has made
    // stale, queued again to encode from its new position.
    void reencodeStale(std::deque<std::unique_ptr<PhotoWork>>& queued, Workers& workers);

    // On the run's thread, in order: everything the user sees of the photo.
    void finishPhoto(PhotoWork& work);
    void finishCopy(PhotoWork& work, PhotoRecord& record);
    // The photo's copy made beside its output: byte for byte, or with the
    // metadata the job chooses.
    void prepareCopyOf(PhotoWork& work, FileIdentity* sourceIdentity);
    void finishPicture(PhotoWork& work, PhotoRecord& record, ImageHandle image);
    // Whether the size loop's work from the worker holds from the track
    // bar's position now: its verdicts from there on (the loop's decisions
    // for a quality never depend on where it started); they are kept so.
    bool encodeStillHolds(PhotoWork& work) const;
    bool encodeHoldsAt(const PhotoWork& work, int position) const;

    // The photo's output is in place: its times, when the job keeps them,
    // its size, and the earlier photo of the run whose output it replaced.
    void outputWritten(PhotoWork& work, PhotoRecord& record);
    // The source's times, taken once it has been read (the read may have
    // changed its access time) and before its output takes its name (which
    // may be the source's own).
    void takeSourceTimes(PhotoWork& work) const {
        if (job_.keepDates) {
            work.sourceTimes = fileTimesOf(work.photo.sourcePath);
        }
    }
    // Whether `verdicts` are what the size loop meets from the track bar's
    // position: one per quality in turn, the loop ending at the last one
    // exactly when `encoded` is Ok.
    bool replayable(const std::vector<MclSizeVerdict>& verdicts, MclStatus encoded) const;
    // The track bar moves to `position`, and the window is told when it did.
    void movePosition(int position);
    // A write or an encode that failed: its log line names the cause.
    void failWrite(PhotoRecord& record, const std::string& photoLine, MclStatus status,
                   ImageHandle image);
    // The photo's output takes its name: the file written on the worker,
    // or the encoding held by the library.
    MclStatus nameOutput(PhotoWork& work, PhotoRecord& record, ImageHandle image);
    // An output that did not take its name: the file error of the one
    // written on the worker, or the library's.
    void failOutput(PhotoWork& work, PhotoRecord& record, MclStatus status, ImageHandle image);
    // How many photos may be in flight at once with `jobs` workers.
    std::size_t photosInFlight(int jobs) const;
    void fail(const std::string& line, std::string_view reason, const std::string& cause,
              PhotoRecord* record = nullptr);
    bool cancelRequested() const {
        return services_.cancel != nullptr && services_.cancel->load(std::memory_order_relaxed);
    }
    void sizeOfPicture(ImageHandle image, int& width, int& height) {
        std::int32_t w = 0;
        std::int32_t h = 0;
        if (services_.images.MclImgGetSize(image, w, h) == MclStatus::Ok) {
            width = w;
            height = h;
        }
    }

    const Job& job_;
    const RunServices& services_;
    RunListener& listener_;
    const std::int64_t limitBytes_;
    const bool copyJob_;
    const std::int32_t readFlags_;
    std::vector<PlannedFolder> folders_;
    PhotoPlanner planner_;
    // Output folders made so far (by folder index), and the folder the run
    // has entered last.
    std::vector<std::optional<FileResult>> outputFolders_;
    std::size_t entered_ = 0;
    bool anyEntered_ = false;
    // The next photo to plan.
    std::size_t folder_ = 0;
    std::size_t entry_ = 0;
    // With workers, each photo gets an image of its own; without, one image
    // serves the whole run.
    bool ahead_ = false;
    ImageHandle image_ = 0;
    // The track bar's position; workers read it to start a size loop.
    std::atomic<int> position_{0};
    RunProgress progress_;
    int processed_ = 0;  // photos written or copied
    int overwritten_ = 0;
    int skipped_ = 0;  // photos an update found up to date
    // Every output path written in this run, with the source written there
    // last: a later photo with the same output replaces that one.
    std::unordered_map<std::string, std::string> writtenBy_;
    bool cancelled_ = false;
};

void PhotoWork::work() {
    run->workAhead(*this);
}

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
    outputFolders_.resize(folders_.size());
    for (const PlannedFolder& folder : folders_) {
        progress_.total += static_cast<int>(folder.photos.size());
    }

    // One job: the photos one after the other on this thread, through one
    // image. More: as many workers, each photo with an image of its own.
    const int jobs = std::max(1, services_.jobs);
    std::optional<Workers> workers;
    // Undoes an earlier run's release, also for a run without workers.
    keepFreedMemory();
    if (jobs > 1 && progress_.total > 1) {
        try {
            workers.emplace(jobs);
            ahead_ = true;
        } catch (const std::system_error&) {
            // No thread to be had: one after the other.
        }
    }
    // A copy job needs the image library only to measure the photos (which
    // takes a while to start).
    // Pictures of other formats are written, not copied, even then.
    const bool needsImages = !copyJob_ || services_.measureCopies || job_.allImages;
    if (needsImages && !ahead_) {
        image_ = services_.images.MclImgCreate();
    }
    if (needsImages && ahead_) {
        services_.images.MclImgExpectJobs(jobs);
    }
    if (needsImages && !copyJob_ && jobWidth(job_) > 0) {
        // So that the library reads even the first photo for its size.
        services_.images.MclImgExpectResample(job_.keepRatios,
                                              static_cast<std::int32_t>(jobWidth(job_)),
                                              static_cast<std::int32_t>(jobHeight(job_)));
    }

    std::deque<std::unique_ptr<PhotoWork>> queued;
    const std::size_t mostQueued = ahead_ ? photosInFlight(jobs) : 1;
    bool planned = false;  // every photo is queued
    for (;;) {
        while (!planned && queued.size() < mostQueued) {
            auto work = std::make_unique<PhotoWork>();
            if (!nextPhoto(*work)) {
                planned = true;
                if (workers) {
                    workers->lastQueued();
                }
                break;
            }
            if (ahead_ && !work->skipped) {
                // Made here, in the run's order: the image library lets the
                // first image go first when memory is short.
                if (needsImages) {
                    work->image = services_.images.MclImgCreate();
                }
                workers->queue(*work, work->weight);
            }
            queued.push_back(std::move(work));
        }
        if (queued.empty()) {
            // Folders after the last photo, without photos of their own.
            while (entered_ + 1 < folders_.size() || (!anyEntered_ && !folders_.empty())) {
                if (cancelRequested()) {
                    cancelled_ = true;
                    break;
                }
                enterFolder(anyEntered_ ? entered_ + 1 : 0);
            }
            break;
        }
        PhotoWork& work = *queued.front();
        // Folders before this photo's, the ones without photos included.
        const auto folderIndex = static_cast<std::size_t>(work.folder - folders_.data());
        while (!cancelled_ && (!anyEntered_ || entered_ < folderIndex)) {
            if (cancelRequested()) {
                cancelled_ = true;
                break;
            }
            enterFolder(anyEntered_ ? entered_ + 1 : 0);
        }
        if (cancelled_ || cancelRequested()) {
            cancelled_ = true;
            break;
        }
        if (ahead_ && !work.skipped) {
            workers->waitFor(work);
        }
        const int positionBefore = position_;
        finishPhoto(work);
        if (ahead_ && position_ != positionBefore) {
            reencodeStale(queued, *workers);
        }
        if (work.image != 0) {
            services_.images.MclImgFree(work.image);
        }
        queued.pop_front();
        listener_.progress(progress_);
    }
    // What was worked on ahead and not reached is dropped: nothing of it is
    // written.
    if (workers) {
        workers->stop();
    }
    for (const auto& work : queued) {
        if (work->image != 0) {
            services_.images.MclImgFree(work->image);
        }
    }
    queued.clear();
    if (image_ != 0) {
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
    if (skipped_ > 0) {
        summary += '\n';
        summary += msg::kSkippedCount;
        summary += NumberToText(skipped_);
    }
    listener_.summary(summary);

    result.photos = progress_.done;
    result.processed = processed_;
    result.failed = progress_.failed;
    result.overwritten = overwritten_;
    result.skipped = skipped_;
    result.finalQuality = position_;
    result.cancelled = cancelled_;
    return result;
}

bool Run::nextPhoto(PhotoWork& work) {
    while (folder_ < folders_.size() && entry_ >= folders_[folder_].photos.size()) {
        ++folder_;
        entry_ = 0;
    }
    if (folder_ >= folders_.size()) {
        return false;
    }
    const PlannedFolder& folder = folders_[folder_];
    work.run = this;
    work.folder = &folder;
    work.photo = planner_.plan(folder, folder.photos[entry_]);
    work.skipped = work.photo.upToDate;
    work.asCopy = !work.skipped && copyJob_ && isCopiedPhoto(job_, work.photo.sourcePath);
    if (ahead_ && !work.skipped) {
        // A copy or a write made ahead lands in the output folder, which
        // must be there.
        work.folderMade = static_cast<bool>(outputFolderOf(folder_));
        // Unless the track bar may move, the largest photos are begun first:
        // the last of them would otherwise keep the others waiting.
        if (limitBytes_ <= 0) {
            work.weight = static_cast<std::uint64_t>(
                std::max<std::int64_t>(0, identityOf(work.photo.sourcePath).size) + 1);
        }
    }
    ++entry_;
    return true;
}

const FileResult& Run::outputFolderOf(std::size_t index) {
    std::optional<FileResult>& made = outputFolders_[index];
    if (!made) {
        const PlannedFolder& folder = folders_[index];
        made = forceDirectories(folder.outputFolder);
        if (*made && !folder.photos.empty()) {
            // Leftovers of an earlier run that was killed while it wrote here.
            (void)removeStaleTemporaryFiles(folder.outputFolder);
        }
    }
    return *made;
}

void Run::enterFolder(std::size_t index) {
    entered_ = index;
    anyEntered_ = true;
    const PlannedFolder& folder = folders_[index];
    (void)outputFolderOf(index);
    listener_.logLine(folder.path);
    if (!folder.listing) {
        fail(folder.path, msg::kUnreadable, describeFileError(folder.listing));
    }
}

void Run::workAhead(PhotoWork& work) {
    try {
        if (!work.folderMade) {
            return;
        }
        if (work.asCopy) {
            if (services_.measureCopies && work.image != 0 &&
                services_.images.MclSimpleReadImage(work.photo.sourcePath, 0, work.image) ==
                    MclStatus::Ok) {
                sizeOfPicture(work.image, work.sourceWidth, work.sourceHeight);
            }
            prepareCopyOf(work, &work.source);
            return;
        }
        if (work.reencode) {
            work.reencode = false;
            encodePicture(work, work.image, position_.load(std::memory_order_relaxed));
            prepareOutput(work);
            return;
        }
        // Looked at before the read: should the source be replaced during
        // the read, the run's look tells.
        work.source = identityOf(work.photo.sourcePath);
        shapePicture(work, work.image);
        if (work.failure.reason.empty()) {
            encodePicture(work, work.image, position_.load(std::memory_order_relaxed));
            prepareOutput(work);
        }
    } catch (const std::exception&) {
        // Out of memory on the way: the run does the photo itself.
        work.output.reset();
        work.outputResult = {};
        work.source = {};
        work.copy.reset();
        work.copyStatus = MclStatus::Ok;
        work.copyError = 0;
        work.failure = {};
        work.encoded = false;
    }
}

void Run::shapePicture(PhotoWork& work, ImageHandle image) {
    ImageLibrary& images = services_.images;
    auto failed = [&](MclStatus status, std::string_view reason) {
        if (status == MclStatus::Ok) {
            return false;
        }
        work.failure = {isReadFailure(status) ? msg::kUnreadable : reason, status};
        return true;
    };
    work.failure = {};
    work.encoded = false;
    work.output.reset();
    work.outputResult = {};
    work.sourceWidth = work.sourceHeight = work.outputWidth = work.outputHeight = 0;
    if (failed(images.MclSimpleReadImage(work.photo.sourcePath, readFlags_, image),
               msg::kUnreadable)) {
        return;
    }
    sizeOfPicture(image, work.sourceWidth, work.sourceHeight);
    const std::int64_t width = jobWidth(job_);
    if (width > 0) {
        const std::int64_t height = jobHeight(job_);
        auto w = static_cast<std::int32_t>(width);
        auto h = static_cast<std::int32_t>(height);
        MclStatus resized = job_.keepRatios ? images.MclImgResampleToFit(image, w, h, 0, 0)
                                            : images.MclImgResample(image, w, h);
        if (failed(resized, msg::kNotResized)) {
            return;
        }
    }
    if (job_.rotationIndex > 0) {
        if (failed(images.MclImgRotate(image, job_.rotationIndex), msg::kNotRotated)) {
            return;
        }
    }
    sizeOfPicture(image, work.outputWidth, work.outputHeight);
}

void Run::encodePicture(PhotoWork& work, ImageHandle image, int quality) {
    work.output.reset();
    work.outputResult = {};
    work.startQuality = quality;
    work.verdicts.clear();
    if (limitBytes_ > 0) {
        work.encodeStatus =
            services_.images.MclImgEncodeToLimit(image, quality, limitBytes_, work.verdicts);
    } else {
        std::int64_t size = 0;
        work.encodeStatus = services_.images.MclImgEncode(image, quality, size);
    }
    work.encoded = true;
}

void Run::prepareOutput(PhotoWork& work) {
    if (work.encodeStatus != MclStatus::Ok) {
        return;
    }
    const std::optional<std::span<const unsigned char>> bytes =
        services_.images.MclImgEncodedBytes(work.image);
    if (!bytes) {
        return;  // the library writes it when the run reaches the photo
    }
    PendingFile pending = prepareWrite(work.photo.outputPath, *bytes);
    if (!pending.result()) {
        work.outputResult = pending.result();
        return;
    }
    work.output = std::move(pending);
    if (limitBytes_ <= 0) {
        // The quality cannot move: nothing of the picture is asked for
        // again, and its memory goes now rather than at its turn.
        services_.images.MclImgFree(work.image);
        work.image = 0;
    }
}

void Run::finishPhoto(PhotoWork& work) {
    const PlannedPhoto& photo = work.photo;
    ++progress_.done;
    listener_.logLine(photo.logLine);

    PhotoRecord record;
    record.sourcePath = photo.sourcePath;
    record.outputPath = photo.outputPath;
    record.date = photo.date;
    // The source as it is now, when the photo's turn has come.
    const FileIdentity source = identityOf(photo.sourcePath);
    record.sourceBytes = source.size;
    record.limitBytes = limitBytes_;
    const auto folderIndex = static_cast<std::size_t>(work.folder - folders_.data());
    const FileResult& made = outputFolderOf(folderIndex);
    if (work.skipped) {
        // Nothing is read or written: the output stays as it is.
        ++skipped_;
        record.action = PhotoAction::Skipped;
        record.outputBytes = fileSizeOf(record.outputPath).value_or(-1);
        listener_.logLine(photo.logLine + std::string(msg::kReasonSeparator) +
                          std::string(msg::kUpToDate));
    } else if (!made) {
        fail(photo.logLine, msg::kNoFolder, describeFileError(made), &record);
    } else if (work.asCopy) {
        // A copy made of a file that has been replaced since is made again.
        if ((work.copy || work.copyStatus != MclStatus::Ok) &&
            (work.source.size < 0 || work.source != source)) {
            work.copy.reset();
            work.copyStatus = MclStatus::Ok;
            work.copyError = 0;
        }
        finishCopy(work, record);
    } else {
        ImageHandle image = ahead_ ? work.image : image_;
        if (!ahead_ || work.source.size < 0 || work.source != source) {
            // Not worked on ahead, or read before an earlier photo's output
            // replaced it: read now.
            if (image == 0) {
                image = work.image = services_.images.MclImgCreate();
            }
            shapePicture(work, image);
        }
        finishPicture(work, record, image);
    }
    listener_.photoDone(record);
}

void Run::finishCopy(PhotoWork& work, PhotoRecord& record) {
    const std::string& photoLine = work.photo.logLine;
    if (!work.copy && work.copyStatus == MclStatus::Ok) {
        if (services_.measureCopies) {
            ImageHandle image = ahead_ ? work.image : image_;
            work.sourceWidth = work.sourceHeight = 0;
            if (image != 0 &&
                services_.images.MclSimpleReadImage(record.sourcePath, 0, image) == MclStatus::Ok) {
                sizeOfPicture(image, work.sourceWidth, work.sourceHeight);
            }
        }
        prepareCopyOf(work, nullptr);
    }
    record.sourceWidth = work.sourceWidth;
    record.sourceHeight = work.sourceHeight;
    if (!work.copy) {
        fail(photoLine, msg::kNotCopied,
             work.copyError != 0 ? describeFileError(work.copyError)
                                 : describeStatus(work.copyStatus),
             &record);
        return;
    }
    takeSourceTimes(work);
    if (FileResult copied = work.copy->commit(); !copied) {
        fail(photoLine, msg::kNotCopied, describeFileError(copied), &record);
        return;
    }
    record.action = PhotoAction::Copied;
    record.outputWidth = record.sourceWidth;
    record.outputHeight = record.sourceHeight;
    outputWritten(work, record);
}

void Run::prepareCopyOf(PhotoWork& work, FileIdentity* sourceIdentity) {
    work.copy.reset();
    work.copyStatus = MclStatus::Ok;
    work.copyError = 0;
    const PlannedPhoto& photo = work.photo;
    if (job_.metadata != MetadataChoice::Strip && job_.metadata != MetadataChoice::Keep) {
        work.copy = prepareCopy(photo.sourcePath, photo.outputPath, sourceIdentity);
        return;
    }
    PreparedCopy prepared = prepareJpegCopyWithMetadata(
        photo.sourcePath, photo.outputPath,
        job_.metadata == MetadataChoice::Keep ? CopiedMetadata::Keep : CopiedMetadata::Strip,
        ImageLimits{}.maxFileBytes, sourceIdentity);
    if (prepared.file) {
        work.copy = std::move(prepared.file);
    } else {
        work.copyStatus = prepared.outcome.status;
        work.copyError = prepared.outcome.error;
    }
}

bool Run::encodeHoldsAt(const PhotoWork& work, int position) const {
    if (!work.encoded) {
        return false;
    }
    if (work.startQuality == position) {
        return true;
    }
    if (limitBytes_ <= 0 || work.startQuality < position) {
        return false;
    }
    // The loop from the lower position meets the same qualities from there
    // on: the work holds when it went that far down (or failed there).
    if (std::any_of(work.verdicts.begin(), work.verdicts.end(),
                    [&](const MclSizeVerdict& v) { return v.quality == position; })) {
        return true;
    }
    const int failedAt =
        work.verdicts.empty() ? work.startQuality : work.verdicts.back().quality - 1;
    return work.encodeStatus != MclStatus::Ok && failedAt == position;
}

bool Run::encodeStillHolds(PhotoWork& work) const {
    const int position = position_;
    if (!encodeHoldsAt(work, position)) {
        return false;
    }
    if (work.startQuality != position) {
        // The verdicts from the lower position on: the loop met them alike.
        auto from = std::find_if(work.verdicts.begin(), work.verdicts.end(),
                                 [&](const MclSizeVerdict& v) { return v.quality == position; });
        work.verdicts.erase(work.verdicts.begin(), from);
        work.startQuality = position;
    }
    return true;
}

void Run::reencodeStale(std::deque<std::unique_ptr<PhotoWork>>& queued, Workers& workers) {
    if (limitBytes_ <= 0) {
        return;
    }
    const int position = position_;
    // The photo just finished is at the front.
    for (std::size_t i = 1; i < queued.size(); ++i) {
        PhotoWork& later = *queued[i];
        if (workers.done(later) && later.encoded && later.failure.reason.empty() &&
            later.image != 0 && !encodeHoldsAt(later, position)) {
            later.reencode = true;
            // Before photos not begun yet, in the run's order.
            workers.queue(later, 1);
        }
    }
}

void Run::finishPicture(PhotoWork& work, PhotoRecord& record, ImageHandle image) {
    ImageLibrary& images = services_.images;
    const std::string& photoLine = work.photo.logLine;
    record.sourceWidth = work.sourceWidth;
    record.sourceHeight = work.sourceHeight;
    if (!work.failure.reason.empty()) {
        fail(photoLine, work.failure.reason,
             describeImageFailure(images, image, work.failure.status), &record);
        return;
    }
    record.outputWidth = work.outputWidth;
    record.outputHeight = work.outputHeight;
    takeSourceTimes(work);
    const std::string name = record.outputPath.substr(record.outputPath.rfind('/') + 1);
    const int position = position_;
    if (limitBytes_ <= 0) {
        MclStatus written = MclStatus::Ok;
        if (encodeStillHolds(work)) {
            written = work.encodeStatus == MclStatus::Ok ? nameOutput(work, record, image)
                                                         : work.encodeStatus;
        } else {
            written =
                images.MclSimpleWriteImage(image, record.outputPath, kMclFormatJpeg, position);
        }
        if (written != MclStatus::Ok) {
            failOutput(work, record, written, image);
            return;
        }
        record.action = PhotoAction::Written;
        record.quality = position;
        outputWritten(work, record);
        return;
    }
    // The library finds every quality's verdict in memory; only the encoding
    // that ends the loop is written, so no attempt over the limit ever takes
    // the photo's name. The verdicts are taken through the loop's own
    // decisions, which move the track bar and end the loop as they did when
    // each quality was encoded in turn.
    if (!encodeStillHolds(work)) {
        encodePicture(work, image, position);
    }
    SizeLoop::End end = SizeLoop::End::None;
    int quality = position;
    if (!replayable(work.verdicts, work.encodeStatus)) {
        // Verdicts the loop cannot follow: the library is not to be trusted
        // with this photo, and every quality is encoded in turn instead.
        work.output.reset();
        work.outputResult = {};
        SizeLoop loop(position);
        while (end == SizeLoop::End::None) {
            std::int64_t size = 0;
            MclStatus one = images.MclImgEncode(image, loop.quality(), size);
            if (one != MclStatus::Ok) {
                failWrite(record, photoLine, one, image);
                return;
            }
            end = loop.step(measureSize(size, limitBytes_));
            movePosition(loop.position());
        }
        quality = loop.quality();
    } else {
        SizeLoop loop(position);
        for (const MclSizeVerdict& verdict : work.verdicts) {
            end = loop.step({verdict.fits, verdict.overTwice});
            movePosition(loop.position());
        }
        if (work.encodeStatus != MclStatus::Ok) {
            failWrite(record, photoLine, work.encodeStatus, image);
            return;
        }
        quality = loop.quality();
    }
    if (MclStatus written = nameOutput(work, record, image); written != MclStatus::Ok) {
        failOutput(work, record, written, image);
        return;
    }
    record.action = PhotoAction::Written;
    record.quality = quality;
    outputWritten(work, record);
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
        listener_.qualityChanged(position);
    }
}

void Run::outputWritten(PhotoWork& work, PhotoRecord& record) {
    const std::string& photoLine = work.photo.logLine;
    // Given once the output has its name, so that no file ever has the
    // source's times before it is whole.
    FileResult dated = FileResult::success();
    if (job_.keepDates) {
        dated = work.sourceTimes ? setFileTimes(record.outputPath, *work.sourceTimes)
                                 : FileResult::failure(ENOENT);
    }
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
    if (!dated) {
        // The output stands, without its source's times: the run says so and
        // counts it among the failures.
        ++progress_.failed;
        record.failure = std::string(msg::kDatesNotKept) + " (" + describeFileError(dated) + ")";
        listener_.logLine(photoLine + std::string(msg::kReasonSeparator) + record.failure);
    }
}

void Run::failWrite(PhotoRecord& record, const std::string& photoLine, MclStatus status,
                    ImageHandle image) {
    // A picture decoded only when it is first encoded fails here if its
    // data is damaged.
    fail(photoLine, isReadFailure(status) ? msg::kUnreadable : msg::kUnwritable,
         describeImageFailure(services_.images, image, status), &record);
}

MclStatus Run::nameOutput(PhotoWork& work, PhotoRecord& record, ImageHandle image) {
    if (work.output) {
        FileResult named = work.output->commit();
        work.output.reset();
        if (!named) {
            work.outputResult = std::move(named);
            return MclStatus::WriteError;
        }
        return MclStatus::Ok;
    }
    if (!work.outputResult) {
        return MclStatus::WriteError;  // it could not be written on the worker
    }
    return services_.images.MclImgWriteEncoded(image, record.outputPath);
}

void Run::failOutput(PhotoWork& work, PhotoRecord& record, MclStatus status, ImageHandle image) {
    if (!work.outputResult) {
        fail(work.photo.logLine, msg::kUnwritable, describeFileError(work.outputResult), &record);
        return;
    }
    failWrite(record, work.photo.logLine, status, image);
}

std::size_t Run::photosInFlight(int jobs) const {
    const auto workers = static_cast<std::size_t>(jobs);
    std::size_t most = workers * kInFlightPerWorker;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const rlim_t spare = files.rlim_cur > kDescriptorsSpared
                                 ? (files.rlim_cur - kDescriptorsSpared) / kDescriptorsPerPhoto
                                 : 0;
        most = std::min<std::size_t>(most, std::max<std::size_t>(workers, spare));
    }
    return most;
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
