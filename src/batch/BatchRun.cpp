#include "BatchRun.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "FileOps.h"
#include "JobValues.h"
#include "Messages.h"
#include "NamingRule.h"
#include "SizeLoop.h"

namespace fb {
namespace {

// A file error in the user's language where we have the words for it.
std::string describeFileError(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return "diskte yer yok";
        case EACCES:
        case EPERM:
            return "erişim izni yok";
        case EROFS:
            return "salt okunur dosya sistemi";
        case ENOENT:
            return "bulunamadı";
        case EISDIR:
            return "bir klasör";
        case ENOTDIR:
            return "yolda klasör olmayan bir öğe var";
        case EINVAL:
            return "sıradan bir dosya değil";
        case EIO:
            return "giriş/çıkış hatası";
        case ENAMETOOLONG:
            return "ad çok uzun";
        default:
            return FileResult::failure(error).cause;
    }
}

std::string describeFileError(const FileResult& result) {
    return describeFileError(result.error);
}

// How many of the following photos the run names to the image library after
// each photo, so that it can read and decode them ahead.
constexpr std::size_t kPhotosAnnounced = 3;

struct SourceFolder {
    std::string listedPath;
    FolderListing listing;  // photo entries only, in listing order
};

class Run {
  public:
    Run(const Job& job, const RunServices& services)
        : job_(job), services_(services), listener_(services.listener) {}

    RunResult execute();

  private:
    void processFolder(std::size_t index);
    void processPhoto(const SourceFolder& folder, const std::string& entryName,
                      const std::string& outputFolder, const FileResult& outputFolderMade,
                      const std::vector<std::string>& nextSources);
    // The source paths of up to `count` photos after photo `entry` of folder
    // `folder`.
    std::vector<std::string> nextSourcePaths(std::size_t folder, std::size_t entry,
                                             std::size_t count) const;
    // Writes the picture once: with a limit, at the first falling quality
    // whose encoding meets it, or at the last one tried.
    void writePicture(const std::string& photoLine, const std::string& outputPath,
                      const std::string& name, std::int64_t limitBytes);
    // Whether `verdicts` are what the size loop meets from the track bar's
    // position: one per quality in turn, the loop ending at the last one
    // exactly when `encoded` is Ok.
    bool replayable(const std::vector<MclSizeVerdict>& verdicts, MclStatus encoded) const;
    // The size loop with one MclImgEncode per quality; None when an encode
    // failed (the failure is logged).
    SizeLoop::End encodeStepByStep(const std::string& photoLine, std::int64_t limitBytes);
    // The track bar moves to `position`, and the window is told when it did.
    void movePosition(int position);
    // A write or an encode that failed: its log line names the cause.
    void failWrite(const std::string& photoLine, MclStatus status);
    void fail(const std::string& line, std::string_view reason, const std::string& cause);
    bool cancelRequested() const {
        return services_.cancel != nullptr && services_.cancel->load(std::memory_order_relaxed);
    }

    const Job& job_;
    const RunServices& services_;
    RunListener& listener_;
    std::vector<SourceFolder> folders_;
    ImageHandle image_ = 0;
    int position_ = 0;  // the track bar's position
    RunProgress progress_;
    int processed_ = 0;  // photos written or copied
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
    for (const std::string& listed : job_.sourceFolders) {
        FolderCheck check = checkFolder(listed);
        if (check.state == FolderState::Missing || check.state == FolderState::NotAFolder) {
            continue;
        }
        SourceFolder folder{listed, {}};
        if (check.state == FolderState::Unreadable) {
            folder.listing.result = FileResult::failure(check.error);
        } else {
            folder.listing = listFolder(listed);
        }
        std::erase_if(folder.listing.names,
                      [](const std::string& name) { return !isPhotoName(name); });
        progress_.total += static_cast<int>(folder.listing.names.size());
        folders_.push_back(std::move(folder));
    }

    // A copy job never needs the image library (which takes a while to
    // start).
    if (!isCopyJob(job_)) {
        image_ = services_.images.MclImgCreate();
    }
    for (std::size_t index = 0; index < folders_.size() && !cancelled_; ++index) {
        if (cancelRequested()) {
            cancelled_ = true;
            break;
        }
        processFolder(index);
    }
    if (!isCopyJob(job_)) {
        services_.images.MclImgFree(image_);
    }

    if (position_ != initialQuality) {
        listener_.qualityLoweredMessage(std::string(msg::kQualityLowered));
    }
    // Nothing failed: every photo met was written or copied, and the summary
    // is the one the user knows. Otherwise it counts the photos written or
    // copied, and the failures on a line of their own.
    std::string summary(cancelled_              ? msg::kCancelledSummary
                        : progress_.failed == 0 ? msg::kSummary
                                                : msg::kSummaryWithFailures);
    summary += NumberToText(processed_);
    if (progress_.failed > 0) {
        summary += '\n';
        summary += msg::kFailedCount;
        summary += NumberToText(progress_.failed);
    }
    listener_.summary(summary);

    result.photos = progress_.done;
    result.processed = processed_;
    result.failed = progress_.failed;
    result.finalQuality = position_;
    result.cancelled = cancelled_;
    return result;
}

std::vector<std::string> Run::nextSourcePaths(std::size_t folder, std::size_t entry,
                                              std::size_t count) const {
    std::vector<std::string> paths;
    for (++entry; folder < folders_.size() && paths.size() < count; ++folder, entry = 0) {
        const auto& names = folders_[folder].listing.names;
        for (; entry < names.size() && paths.size() < count; ++entry) {
            paths.push_back(folders_[folder].listedPath + "/" + names[entry]);
        }
    }
    return paths;
}

void Run::processFolder(std::size_t index) {
    const SourceFolder& folder = folders_[index];
    const std::string outputFolder =
        job_.target + "/" + std::string(subfolderName(folder.listedPath));
    const FileResult made = forceDirectories(outputFolder);
    listener_.logLine(folder.listedPath);
    if (!folder.listing.result) {
        fail(folder.listedPath, msg::kUnreadable, describeFileError(folder.listing.result));
    }
    const auto& names = folder.listing.names;
    if (made && !names.empty()) {
        // Leftovers of an earlier run that was killed while it wrote here.
        (void)removeStaleTemporaryFiles(outputFolder);
    }
    for (std::size_t entry = 0; entry < names.size(); ++entry) {
        if (cancelRequested()) {
            cancelled_ = true;
            return;
        }
        processPhoto(folder, names[entry], outputFolder, made,
                     nextSourcePaths(index, entry, kPhotosAnnounced));
        listener_.progress(progress_);
    }
}

void Run::processPhoto(const SourceFolder& folder, const std::string& entryName,
                       const std::string& outputFolder, const FileResult& outputFolderMade,
                       const std::vector<std::string>& nextSources) {
    ImageLibrary& images = services_.images;
    const std::int64_t limitBytes = jobSizeLimit(job_) * 1024;  // 64-bit: no wrap-around
    const std::string photoLine = folder.listedPath + entryName;
    ++progress_.done;
    listener_.logLine(photoLine);

    const std::string name = targetName(entryName, job_.namingIndex);
    if (!outputFolderMade) {
        fail(photoLine, msg::kNoFolder, describeFileError(outputFolderMade));
        return;
    }
    const std::string sourcePath = folder.listedPath + "/" + entryName;
    const std::string outputPath = outputFolder + "/" + name;
    const std::int64_t width = jobWidth(job_);

    if (isCopyJob(job_)) {
        if (FileResult copied = copyFileAtomically(sourcePath, outputPath); !copied) {
            fail(photoLine, msg::kNotCopied, describeFileError(copied));
        } else {
            ++processed_;
        }
        return;
    }

    auto failed = [&](MclStatus status, std::string_view reason) {
        if (status == MclStatus::Ok) {
            return false;
        }
        fail(photoLine, isReadFailure(status) ? msg::kUnreadable : reason, describeStatus(status));
        return true;
    };
    if (failed(images.MclSimpleReadImage(sourcePath, 0, image_), msg::kUnreadable)) {
        return;
    }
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
    // The next photos can be read and decoded while this one is written.
    for (const std::string& next : nextSources) {
        images.MclImgReadAhead(image_, next);
    }
    writePicture(photoLine, outputPath, name, limitBytes);
}

void Run::writePicture(const std::string& photoLine, const std::string& outputPath,
                       const std::string& name, std::int64_t limitBytes) {
    ImageLibrary& images = services_.images;
    if (limitBytes <= 0) {
        MclStatus written =
            images.MclSimpleWriteImage(image_, outputPath, kMclFormatJpeg, position_);
        if (written != MclStatus::Ok) {
            failWrite(photoLine, written);
            return;
        }
        ++processed_;
        return;
    }
    // The library finds every quality's verdict in memory; only the encoding
    // that ends the loop is written, so no attempt over the limit ever takes
    // the photo's name. The verdicts are taken through the loop's own
    // decisions, which move the track bar and end the loop as they did when
    // each quality was encoded in turn.
    std::vector<MclSizeVerdict> verdicts;
    const MclStatus encoded = images.MclImgEncodeToLimit(image_, position_, limitBytes, verdicts);
    SizeLoop::End end = SizeLoop::End::None;
    if (!replayable(verdicts, encoded)) {
        // Verdicts the loop cannot follow: the library is not to be trusted
        // with this photo, and every quality is encoded in turn instead.
        end = encodeStepByStep(photoLine, limitBytes);
        if (end == SizeLoop::End::None) {
            return;  // failed, and said so
        }
    } else {
        SizeLoop loop(position_);
        for (const MclSizeVerdict& verdict : verdicts) {
            end = loop.step({verdict.fits, verdict.overTwice});
            movePosition(loop.position());
        }
        if (encoded != MclStatus::Ok) {
            failWrite(photoLine, encoded);
            return;
        }
    }
    if (MclStatus written = images.MclImgWriteEncoded(image_, outputPath);
        written != MclStatus::Ok) {
        failWrite(photoLine, written);
        return;
    }
    ++processed_;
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

SizeLoop::End Run::encodeStepByStep(const std::string& photoLine, std::int64_t limitBytes) {
    SizeLoop loop(position_);
    SizeLoop::End end = SizeLoop::End::None;
    while (end == SizeLoop::End::None) {
        std::int64_t size = 0;
        MclStatus encoded = services_.images.MclImgEncode(image_, loop.quality(), size);
        if (encoded != MclStatus::Ok) {
            failWrite(photoLine, encoded);
            return SizeLoop::End::None;
        }
        end = loop.step(measureSize(size, limitBytes));
        movePosition(loop.position());
    }
    return end;
}

void Run::movePosition(int position) {
    if (position != position_) {
        position_ = position;
        listener_.qualityChanged(position_);
    }
}

void Run::failWrite(const std::string& photoLine, MclStatus status) {
    // A picture decoded only when it is first encoded fails here if its
    // data is damaged.
    if (isReadFailure(status)) {
        fail(photoLine, msg::kUnreadable, describeStatus(status));
        return;
    }
    const int error =
        status == MclStatus::WriteError ? services_.images.MclImgLastErrno(image_) : 0;
    fail(photoLine, msg::kUnwritable,
         error != 0 ? describeFileError(error) : describeStatus(status));
}

void Run::fail(const std::string& line, std::string_view reason, const std::string& cause) {
    ++progress_.failed;
    std::string text = line + std::string(msg::kReasonSeparator) + std::string(reason);
    if (!cause.empty()) {
        text += " (" + cause + ")";
    }
    listener_.logLine(text);
}

}  // namespace

RunResult runBatch(const Job& job, const RunServices& services) {
    return Run(job, services).execute();
}

}  // namespace fb
