#include "RunPlan.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <utility>

#include "FileOps.h"
#include "ImageLibrary.h"
#include "JobValues.h"
#include "NamingRule.h"
#include "PhotoFormat.h"

namespace fb {
namespace {

// A folder as the file system knows it, whatever path leads to it.
using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> folderIdOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return FolderId{st.st_dev, st.st_ino};
}

// What an entry below a listed folder is to a recursive walk.
enum class EntryKind { Folder, LinkToFolder, Other };

EntryKind entryKindOf(const std::string& path, FolderId& id) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return EntryKind::Other;
    }
    if (S_ISDIR(st.st_mode)) {
        id = {st.st_dev, st.st_ino};
        return EntryKind::Folder;
    }
    if (S_ISLNK(st.st_mode) && folderIdOf(path)) {
        return EntryKind::LinkToFolder;
    }
    return EntryKind::Other;
}

// A photo of the job in `folder`, never one of our own temporary files.
bool takesEntry(const Job& job, const std::string& folder, const std::string& name) {
    return !isTemporaryFileName(name) && isPhotoEntry(folder, name, job.allImages);
}

class Walk {
  public:
    Walk(const Job& job, std::vector<PlannedFolder>& folders)
        : job_(job), folders_(folders), target_(folderIdOf(job.target)) {}

    void listed(const std::string& path) {
        FolderCheck check = checkFolder(path);
        if (check.state == FolderState::Missing || check.state == FolderState::NotAFolder) {
            return;
        }
        const std::string outputFolder = job_.target + "/" + std::string(subfolderName(path));
        if (check.state == FolderState::Unreadable) {
            folders_.push_back({path, outputFolder, FileResult::failure(check.error), {}});
            return;
        }
        met_.clear();
        if (auto id = folderIdOf(path)) {
            met_.insert(*id);
        }
        (void)enter(path, outputFolder, true);
    }

  private:
    // Plans the folder and, in a recursive job, its subfolders; false when
    // nothing of it or below it was kept.
    bool enter(const std::string& path, const std::string& outputFolder, bool isListed) {
        FolderListing listing = listFolder(path);
        const std::size_t at = folders_.size();
        folders_.push_back({path, outputFolder, listing.result, {}});
        std::vector<std::string> subfolders;
        for (std::string& name : listing.names) {
            if (!job_.recursive) {
                if (takesEntry(job_, path, name)) {
                    folders_[at].photos.push_back(std::move(name));
                }
                continue;
            }
            FolderId id{};
            switch (entryKindOf(path + "/" + name, id)) {
                case EntryKind::Folder:
                    // A bind mount can still lead back to a folder met before.
                    if (!name.starts_with('.') && id != target_ && met_.insert(id).second) {
                        subfolders.push_back(std::move(name));
                    }
                    break;
                case EntryKind::LinkToFolder:
                    break;  // not followed, as find and rsync do: no loop, no folder twice
                case EntryKind::Other:
                    if (takesEntry(job_, path, name)) {
                        folders_[at].photos.push_back(std::move(name));
                    }
                    break;
            }
        }
        // A subfolder with no photo of its own is not entered as a folder
        // of the run; the ones below it that have photos are.
        const bool own = isListed || !folders_[at].photos.empty() || !folders_[at].listing;
        bool kept = own;
        for (const std::string& name : subfolders) {
            kept = enter(path + "/" + name, outputFolder + "/" + name, false) || kept;
        }
        if (!own) {
            folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return kept;
    }

    const Job& job_;
    std::vector<PlannedFolder>& folders_;
    std::optional<FolderId> target_;
    std::set<FolderId> met_;  // below the listed folder in hand
};

}  // namespace

std::vector<PlannedFolder> planFolders(const Job& job) {
    std::vector<PlannedFolder> folders;
    Walk walk(job, folders);
    for (const std::string& listed : job.sourceFolders) {
        walk.listed(listed);
    }
    return folders;
}

PlannedPhoto planPhoto(const Job& job, const PlannedFolder& folder, const std::string& entryName) {
    PlannedPhoto photo;
    photo.sourcePath = folder.path + "/" + entryName;
    photo.outputPath = folder.outputFolder + "/" + targetName(entryName, job.namingIndex);
    photo.logLine = folder.path + entryName;
    return photo;
}

bool isCopiedPhoto(const Job& job, const std::string& sourcePath) {
    return isCopyJob(job) && !(job.allImages && isOtherFormat(sniffPhotoFile(sourcePath)));
}

std::int32_t readFlagsFor(const Job& job) {
    std::int32_t flags = job.allImages ? kMclReadOtherFormats : 0;
    if (job.metadata == MetadataChoice::Keep) {
        flags |= kMclReadKeepMetadata;
    } else if (job.metadata == MetadataChoice::KeepGps) {
        flags |= kMclReadKeepMetadata | kMclReadKeepGps;
    }
    return flags;
}

bool isCopyJob(const Job& job) {
    return jobWidth(job) == 0 && job.rotationIndex == 0;
}

}  // namespace fb
