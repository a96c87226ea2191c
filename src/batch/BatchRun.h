// The batch run: saves the job, walks every listed source folder, copies or
// reads, resizes, rotates and writes each photo under its target name,
// lowering the quality step by step until each photo's encoding meets the
// size limit, and reports through a RunListener.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "ImageLibrary.h"
#include "Job.h"
#include "Settings.h"
#include "TakenDate.h"

namespace fb {

struct RunProgress {
    int done = 0;    // photos finished (written, copied, skipped or failed)
    int total = 0;   // photos in every listed folder
    int failed = 0;  // failures: photos, and source folders that could not be read
};

// What became of one photo: written again, copied, skipped (an update found
// its output up to date: nothing was read or written), or failed (nothing
// was written for it).
enum class PhotoAction { Written, Copied, Skipped, Failed };

// The facts of one photo once it is done, for a report.
struct PhotoRecord {
    std::string sourcePath;
    std::string outputPath;
    PhotoAction action = PhotoAction::Failed;
    // The source of the photo of this run whose output this one replaced
    // (the same output path); empty when it replaced none.
    std::string replacedSource;
    // Upright width and height, 0 when not known: the source's once it is
    // read (a copy is read only when the run is asked to), the output's as
    // written (a copy's is the source's).
    int sourceWidth = 0;
    int sourceHeight = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    std::int64_t sourceBytes = -1;  // -1: not known
    std::int64_t outputBytes = -1;
    int quality = 0;  // the quality the output was encoded at; 0 for copies and failures
    std::int64_t limitBytes = 0;      // the job's size limit, 0 when none
    std::optional<bool> withinLimit;  // output bytes at most the limit; none without a limit
    std::string failure;              // the reason the photo's failure line gives
    // With names by date: the date the name was made from, and its source.
    std::optional<PhotoDate> date;
};

// What a run tells its front end, in the order it happens. The message calls
// are modal in the window: the run goes on when they return.
class RunListener {
  public:
    virtual ~RunListener() = default;
    virtual void logCleared() {}
    virtual void logLine(const std::string& line) = 0;
    // The track bar's position was lowered to meet a size limit.
    virtual void qualityChanged(int position) = 0;
    // A photo could not be brought under the size limit.
    virtual void qualityStopMessage(const std::string& text) = 0;
    // At the end, when the track bar no longer holds the starting quality.
    virtual void qualityLoweredMessage(const std::string& text) = 0;
    virtual void summary(const std::string& text) = 0;
    virtual void progress(const RunProgress&) {}
    // A photo is done: after its log lines, before the progress that counts it.
    virtual void photoDone(const PhotoRecord&) {}
};

struct RunServices {
    ImageLibrary& images;
    RunListener& listener;
    // Where the job is saved when the run starts; none: it is not saved.
    SettingsFile* settings = nullptr;
    // Set from another thread to stop after the photo in hand.
    const std::atomic<bool>* cancel = nullptr;
    // Copy mode reads each photo's header too, so that its record gives its
    // width and height (a report asks for them); a header that cannot be
    // read does not stop the copy.
    bool measureCopies = false;
    // Photos worked on at once, each on a thread of its own, with an image
    // of its own; 1: one photo after the other on the run's thread, through
    // one image. What the run shows and writes is the same either way.
    int jobs = 1;
};

// The photos a run works on at once unless told: the cores this process may
// run on.
[[nodiscard]] int defaultJobs();

struct RunResult {
    bool started = false;  // false: the job could not be saved, nothing ran
    std::string error;     // "Unable to write to <path>" when !started
    int photos = 0;        // photo entries met, failed ones included
    int processed = 0;     // photos written or copied
    int failed = 0;        // failed photos and unreadable source folders
    int overwritten = 0;   // outputs replaced by a later photo of the run
    int skipped = 0;       // photos an update found up to date
    int finalQuality = 0;  // the track bar's position at the end
    bool cancelled = false;
};

[[nodiscard]] RunResult runBatch(const Job& job, const RunServices& services);

}  // namespace fb
