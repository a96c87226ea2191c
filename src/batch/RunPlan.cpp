#include "RunPlan.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <utility>

#include "FileOps.h"
#include "JobValues.h"
#include "NamingRule.h"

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

bool isPhotoEntry(const std::string& name) {
    return isPhotoName(name) && !isTemporaryFileName(name);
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
    // nothing of it was kept.
    bool enter(const std::string& path, const std::string& outputFolder, bool isListed) {
        FolderListing listing = listFolder(path);
        const std::size_t at = folders_.size();
        folders_.push_back({path, outputFolder, listing.result, {}});
        std::vector<std::string> subfolders;
        for (std::string& name : listing.names) {
            if (!job_.recursive) {
                if (isPhotoEntry(name)) {
                    folders_[at].photos.push_back(std::move(name));
                }
                continue;
            }
            const std::string entryPath = path + "/" + name;
            if (std::optional<FolderId> id = folderIdOf(entryPath)) {
                if (!name.starts_with('.') && id != target_ && met_.insert(*id).second) {
                    subfolders.push_back(std::move(name));
                }
            } else if (isPhotoEntry(name)) {
                folders_[at].photos.push_back(std::move(name));
            }
        }
        bool keep = isListed || !folders_[at].photos.empty() || !folders_[at].listing;
        for (const std::string& name : subfolders) {
            keep = enter(path + "/" + name, outputFolder + "/" + name, false) || keep;
        }
        if (!keep) {
            folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return keep;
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
    return {folder.path + "/" + entryName,
            folder.outputFolder + "/" + targetName(entryName, job.namingIndex),
            folder.path + entryName};
}

bool isCopyJob(const Job& job) {
    return jobWidth(job) == 0 && job.rotationIndex == 0;
}

}  // namespace fb
