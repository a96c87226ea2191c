// The batch run: saves the job, walks every listed source folder, copies or
// reads, resizes, rotates and writes each photo under its target name,
// lowering the quality step by step until each photo's encoding meets the
// size limit, and reports through a RunListener.
#pragma once

#include <atomic>
#include <string>

#include "ImageLibrary.h"
#include "Job.h"
#include "Settings.h"

namespace fb {

struct RunProgress {
    int done = 0;    // photos finished (written, copied or failed)
    int total = 0;   // photos in every listed folder
    int failed = 0;  // failures: photos, and source folders that could not be read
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
};

struct RunServices {
    ImageLibrary& images;
    RunListener& listener;
    // Where the job is saved when the run starts; none: it is not saved.
    SettingsFile* settings = nullptr;
    // Set from another thread to stop after the photo in hand.
    const std::atomic<bool>* cancel = nullptr;
};

struct RunResult {
    bool started = false;  // false: the job could not be saved, nothing ran
    std::string error;     // "Unable to write to <path>" when !started
    int photos = 0;        // photo entries met, failed ones included
    int processed = 0;     // photos written or copied
    int failed = 0;        // failed photos and unreadable source folders
    int finalQuality = 0;  // the track bar's position at the end
    bool cancelled = false;
};

[[nodiscard]] RunResult runBatch(const Job& job, const RunServices& services);

}  // namespace fb
