// The photos of a job planned one after the other, in the run's order, by
// the run and the dry run alike, so that they always agree: where each goes
// and, for an update, whether its output is already up to date.
//
// With names by date each photo's date is read from its header (the file's
// modification time when its metadata gives none, in this machine's time
// zone), and photos of one output folder whose dates give the same name are
// numbered _2, _3, ... in this order, so that none replaces another, unless
// two of them are the same file. The names depend only on the job's photos
// and their order, never on what the target holds, so that the same export
// run again names every photo as before.
//
// An update skips a photo whose output (as named here) is a file there from
// before the run whose modification time is not before its source's. An
// output that an earlier photo of the run writes is never there from before.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Job.h"
#include "RunPlan.h"

namespace fb {

class PhotoPlanner {
  public:
    explicit PhotoPlanner(const Job& job);

    [[nodiscard]] PlannedPhoto plan(const PlannedFolder& folder, const std::string& entryName);

  private:
    struct FileKey {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool known = false;
        bool operator==(const FileKey&) const = default;
    };

    std::string nameByDate(PlannedPhoto& photo, const PlannedFolder& folder,
                           const std::string& entryName, const FileKey& source);

    const Job& job_;
    // Names by date taken so far, by output folder and name without its
    // extension: the file that took it.
    std::unordered_map<std::string, FileKey> takenBy_;
    // Outputs that photos of this run write (not skipped ones).
    std::unordered_set<std::string> written_;
};

// The date a photo was taken, for its name: its metadata's, else the file's
// modification time; none when the file cannot be looked at.
[[nodiscard]] std::optional<PhotoDate> photoDateOf(const std::string& path);

}  // namespace fb
