#include "BatchRun.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "FileOps.h"
#include "JobValues.h"
#include "Messages.h"
#include "MetadataCopy.h"
#include "NamingRule.h"
#include "PhotoFormat.h"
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
    // Copy mode: byte for byte, or with the metadata the job chooses.
    void copyPhoto(const std::string& photoLine, const std::string& sourcePath,
                   const std::string& outputPath);
    // What every read asks the image library for: other formats, metadata.
    std::int32_t readFlags() const;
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
        std::erase_if(folder.listing.names, [&](const std::string& name) {
            return !isPhotoEntry(listed, name, job_.allImages);
        });
        progress_.total += static_cast<int>(folder.listing.names.size());
        folders_.push_back(std::move(folder));
    }

    image_ = services_.images.MclImgCreate();
    for (std::size_t index = 0; index < folders_.size() && !cancelled_; ++index) {
        if (cancelRequested()) {
            cancelled_ = true;
            break;
        }
        processFolder(index);
    }
    services_.images.MclImgFree(image_);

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

    // A picture of another format is written as a JPEG even when nothing
    // else is asked for: a copy of it would be no JPEG.
    if (width == 0 && job_.rotationIndex == 0 &&
        !(job_.allImages && isOtherFormat(sniffPhotoFile(sourcePath)))) {
        copyPhoto(photoLine, sourcePath, outputPath);
        return;
    }

    auto failed = [&](MclStatus status, std::string_view reason) {
        if (status == MclStatus::Ok) {
            return false;
        }
        fail(photoLine, isReadFailure(status) ? msg::kUnreadable : reason, describeStatus(status));
        return true;
    };
    if (failed(images.MclSimpleReadImage(sourcePath, readFlags(), image_), msg::kUnreadable)) {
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
    // Each quality is encoded in memory and measured; only the encoding that
    // ends the loop is written, so no attempt over the limit ever takes the
    // photo's name.
    SizeLoop loop(position_);
    SizeLoop::End end = SizeLoop::End::None;
    while (end == SizeLoop::End::None) {
        std::int64_t size = 0;
        MclStatus encoded = images.MclImgEncode(image_, loop.quality(), size);
        if (encoded != MclStatus::Ok) {
            failWrite(photoLine, encoded);
            return;
        }
        end = loop.step(measureSize(size, limitBytes));
        if (loop.position() != position_) {
            position_ = loop.position();
            listener_.qualityChanged(position_);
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

void Run::copyPhoto(const std::string& photoLine, const std::string& sourcePath,
                    const std::string& outputPath) {
    if (job_.metadata == MetadataChoice::Strip || job_.metadata == MetadataChoice::Keep) {
        const CopyOutcome copied = copyJpegWithMetadata(
            sourcePath, outputPath,
            job_.metadata == MetadataChoice::Keep ? CopiedMetadata::Keep : CopiedMetadata::Strip);
        if (copied.status == MclStatus::Ok) {
            ++processed_;
        } else if (copied.error != 0) {
            fail(photoLine, msg::kNotCopied, describeFileError(copied.error));
        } else {
            fail(photoLine, msg::kNotCopied, describeStatus(copied.status));
        }
        return;
    }
    if (FileResult copied = copyFileAtomically(sourcePath, outputPath); !copied) {
        fail(photoLine, msg::kNotCopied, describeFileError(copied));
    } else {
        ++processed_;
    }
}

std::int32_t Run::readFlags() const {
    std::int32_t flags = job_.allImages ? kMclReadOtherFormats : 0;
    if (job_.metadata == MetadataChoice::Keep) {
        flags |= kMclReadKeepMetadata;
    } else if (job_.metadata == MetadataChoice::KeepGps) {
        flags |= kMclReadKeepMetadata | kMclReadKeepGps;
    }
    return flags;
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
