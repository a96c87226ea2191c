/*
 * Puts a job through a fixed table of steps before it runs and reports how that ended. Each step
 * pairs a condition on the job with a kind and a text; when the condition holds, checkJob shows
 * the text through the Prompter as a stop or a question. The order of the table matters: the
 * questions come after the stops, so they are asked about a job that no stop has caught.
 */
#include "JobChecks.h"

#include <string>

#include "JobValues.h"
#include "Messages.h"

namespace fb {
namespace {

enum class Kind { Stop, Question };

struct Step {
    bool (*applies)(const Job& job);
    Kind kind;
    std::string (*text)(const Job& job);
};

// Taking the text as a reference parameter gives each message its own function with the signature
// that Step::text needs, so plain texts and built ones fit the same table.
template <const std::string_view& Text>
std::string fixed(const Job&) {
    return std::string(Text);
}

// The limit appears as it was typed, not as the number read from it: "500" gives "maksimum 500K
// olacak".
std::string sizeLimitQuestion(const Job& job) {
    return std::string(msg::kAskSizeLimitBefore) + job.sizeLimitText +
           std::string(msg::kAskSizeLimitAfter);
}

// Names by date rename as the eight-digit numbers do.
int naming(const Job& job) {
    // Date naming wins over the index; 1 is enough, as the steps compare the result with 0 alone.
    return job.dateNaming ? 1 : job.namingIndex;
}

// Every value is read again by each step, as the window's controls are: the
// comparisons are on signed numbers, so a negative value is neither 0 nor
// greater than 0.
constexpr Step kSteps[] = {
    {[](const Job& j) { return j.sourceFolders.empty(); }, Kind::Stop, fixed<msg::kNoFolders>},
    {[](const Job& j) { return j.target.empty(); }, Kind::Stop, fixed<msg::kNoTarget>},
    {[](const Job& j) { return jobWidth(j) > 0 && jobHeight(j) == 0; }, Kind::Stop,
     fixed<msg::kIncompleteSize>},
    {[](const Job& j) { return jobWidth(j) == 0 && jobHeight(j) > 0; }, Kind::Stop,
     fixed<msg::kIncompleteSize>},
    {[](const Job& j) { return jobWidth(j) > 0 && jobWidth(j) < 80; }, Kind::Stop,
     fixed<msg::kWidthTooSmall>},
    {[](const Job& j) { return jobHeight(j) > 0 && jobHeight(j) < 80; }, Kind::Stop,
     fixed<msg::kHeightTooSmall>},
    {[](const Job& j) { return jobHeight(j) == 0 && naming(j) == 0 && j.rotationIndex == 0; },
     Kind::Stop, fixed<msg::kNothingToDo>},
    {[](const Job& j) { return jobHeight(j) == 0; }, Kind::Question, fixed<msg::kAskNoResize>},
    {[](const Job& j) { return naming(j) == 0; }, Kind::Question, fixed<msg::kAskNoRename>},
    {[](const Job& j) { return jobHeight(j) > 0 && naming(j) > 0; }, Kind::Question,
     fixed<msg::kAskAll>},
    {[](const Job& j) { return jobWidth(j) > 0 && !j.keepRatios; }, Kind::Question,
     fixed<msg::kAskNoRatios>},
    {[](const Job& j) { return jobSizeLimit(j) > 0; }, Kind::Question, sizeLimitQuestion},
};

}  // namespace

CheckOutcome checkJob(const Job& job, Prompter& prompter) {
    for (const Step& step : kSteps) {
        if (!step.applies(job)) {
            continue;
        }
        if (step.kind == Kind::Stop) {
            prompter.stopMessage(step.text(job));
            return CheckOutcome::Stopped;
        }
        // A Yes goes on to the next step, so one job can meet several questions.
        if (prompter.question(step.text(job)) == Answer::No) {
            return CheckOutcome::Declined;
        }
    }
    return CheckOutcome::Proceed;
}

}  // namespace fb
