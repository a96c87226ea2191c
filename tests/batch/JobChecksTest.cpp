/*
 * Runs checkJob with a prompter that answers from a script and records each box it is shown, then
 * compares the whole list of boxes and the outcome. The helpers build the expected entries from
 * the program's own message texts, so a box that is missing, added or out of order fails the test.
 * The table answers every question with Yes to follow a job through the checks, while the last
 * test puts a No at each question in turn. No picture or folder is needed, since only the fields
 * of the job are filled in.
 */
#include <gtest/gtest.h>

#include "JobChecks.h"
#include "Messages.h"
#include "ScriptedPrompter.h"

namespace fb {
namespace {

using test::ScriptedPrompter;

// The prefixes of these two helpers match those the prompter puts before what it records, so a
// notice that ends the checks cannot pass for a question with the same text.
std::string stop(std::string_view text) {
    return "stop: " + std::string(text);
}
std::string ask(std::string_view text) {
    return "ask: " + std::string(text);
}

// A job that passes the first two steps.
Job baseJob() {
    Job job;
    job.sourceFolders = {"/photos/Tatil"};
    job.target = "/out";
    return job;
}

// One job as the form would hand it over, with what the user should see. The sizes and the limit
// stay text because reading them is part of what is tested.
struct Case {
    const char* name;
    std::string width, height;
    // Positions in a list of choices, where -1 stands for no item chosen. That differs from 0:
    // with no size given, 0 and 0 stop with nothing to do, while -1 and -1 go on to a question.
    int naming, rotation;
    bool keepRatios;
    std::string sizeLimit;
    std::vector<std::string> expected;  // boxes in order, every question answered Yes
    CheckOutcome outcome;
};

// The user's own text stands between the two halves of the message.
const std::string kSizeQuestion150 =
    ask(std::string(msg::kAskSizeLimitBefore) + "150" + std::string(msg::kAskSizeLimitAfter));

TEST(JobChecks, StepsRunInOrderWithTheirTexts) {
    // Rows on either side of a limit belong together. A width of 79 stops and 80 passes, yet -5
    // passes as well, so the lower limit does not catch negative numbers. The sign then matters
    // for the question asked: -5 by 100 gets kAskAll although keepRatios is off, whereas 800 by -5
    // gets kAskNoRatios. Text such as "abc" counts as an empty field, both for the sizes and for
    // the limit.
    const Case cases[] = {
        {"width without height",
         "100",
         "",
         0,
         0,
         true,
         "",
         {stop(msg::kIncompleteSize)},
         CheckOutcome::Stopped},
        {"height without width",
         "",
         "100",
         1,
         1,
         true,
         "",
         {stop(msg::kIncompleteSize)},
         CheckOutcome::Stopped},
        {"width 79",
         "79",
         "100",
         1,
         0,
         true,
         "",
         {stop(msg::kWidthTooSmall)},
         CheckOutcome::Stopped},
        {"height 79",
         "100",
         "79",
         1,
         0,
         true,
         "",
         {stop(msg::kHeightTooSmall)},
         CheckOutcome::Stopped},
        {"nothing to do",
         "",
         "",
         0,
         0,
         false,
         "",
         {stop(msg::kNothingToDo)},
         CheckOutcome::Stopped},
        {"abc reads as empty",
         "abc",
         "abc",
         0,
         0,
         false,
         "",
         {stop(msg::kNothingToDo)},
         CheckOutcome::Stopped},
        {"rename only, with a limit",
         "",
         "",
         1,
         0,
         false,
         "150",
         {ask(msg::kAskNoResize), kSizeQuestion150},
         CheckOutcome::Proceed},
        {"resize without renaming",
         "800",
         "600",
         0,
         0,
         false,
         "",
         {ask(msg::kAskNoRename), ask(msg::kAskNoRatios)},
         CheckOutcome::Proceed},
        {"everything",
         "800",
         "600",
         1,
         1,
         true,
         "200",
         {ask(msg::kAskAll), ask(std::string(msg::kAskSizeLimitBefore) + "200" +
                                 std::string(msg::kAskSizeLimitAfter))},
         CheckOutcome::Proceed},
        {"width 80 passes", "80", "80", 1, 0, true, "", {ask(msg::kAskAll)}, CheckOutcome::Proceed},
        {"negative width",
         "-5",
         "100",
         1,
         0,
         false,
         "",
         {ask(msg::kAskAll)},
         CheckOutcome::Proceed},
        {"negative height",
         "800",
         "-5",
         1,
         0,
         false,
         "",
         {ask(msg::kAskNoRatios)},
         CheckOutcome::Proceed},
        {"no items chosen",
         "",
         "",
         -1,
         -1,
         false,
         "",
         {ask(msg::kAskNoResize)},
         CheckOutcome::Proceed},
        {"rotation alone asks about names",
         "",
         "",
         0,
         2,
         false,
         "",
         {ask(msg::kAskNoResize), ask(msg::kAskNoRename)},
         CheckOutcome::Proceed},
        {"size text abc asks nothing",
         "",
         "",
         1,
         0,
         false,
         "abc",
         {ask(msg::kAskNoResize)},
         CheckOutcome::Proceed},
        {"size text keeps its spelling",
         "",
         "",
         1,
         0,
         false,
         "1,5",
         {ask(msg::kAskNoResize), ask(std::string(msg::kAskSizeLimitBefore) + "1,5" +
                                      std::string(msg::kAskSizeLimitAfter))},
         CheckOutcome::Proceed},
    };
    for (const Case& c : cases) {
        Job job = baseJob();
        job.widthText = c.width;
        job.heightText = c.height;
        job.namingIndex = c.naming;
        job.rotationIndex = c.rotation;
        job.keepRatios = c.keepRatios;
        job.sizeLimitText = c.sizeLimit;
        // A new prompter for each row, without scripted answers, so the boxes of one row are not
        // counted in the next.
        ScriptedPrompter prompter;
        EXPECT_EQ(checkJob(job, prompter), c.outcome) << c.name;
        // Compares the full list, so a box shown after the one that should have ended the checks
        // fails here even when the outcome is right.
        EXPECT_EQ(prompter.shown, c.expected) << c.name;
    }
}

TEST(JobChecks, FolderAndTargetComeFirst) {
    // The job lacks everything, so several checks could object. Seeing one box only proves that
    // the folder check comes first and ends the checks.
    Job job;  // no folder, no target, nothing chosen
    ScriptedPrompter prompter;
    EXPECT_EQ(checkJob(job, prompter), CheckOutcome::Stopped);
    EXPECT_EQ(prompter.shown, std::vector<std::string>{stop(msg::kNoFolders)});

    job.sourceFolders = {"/a"};
    // The prompter goes on collecting, so the first box has to be cleared before the second call
    // is compared.
    prompter.shown.clear();
    EXPECT_EQ(checkJob(job, prompter), CheckOutcome::Stopped);
    EXPECT_EQ(prompter.shown, std::vector<std::string>{stop(msg::kNoTarget)});
}

TEST(JobChecks, EveryNoStopsAtItsQuestion) {
    // Questions 9, 11 and 12 are asked for this job; a No at any of them ends
    // the checks there.
    Job job = baseJob();
    // Renaming and keeping the ratios are left as a new Job has them, which is what brings up the
    // first two questions. The limit brings up the third.
    job.widthText = "800";
    job.heightText = "600";
    job.sizeLimitText = "200";
    const std::vector<std::string> all = {
        ask(msg::kAskNoRename), ask(msg::kAskNoRatios),
        ask(std::string(msg::kAskSizeLimitBefore) + "200" + std::string(msg::kAskSizeLimitAfter))};
    for (std::size_t refused = 0; refused < all.size(); ++refused) {
        // For refused = 1 the answers are Yes, No: the first question is passed and the second
        // refused, so two boxes are expected. The round brackets matter, as they make a deque of
        // that many equal answers.
        std::deque<Answer> answers(refused, Answer::Yes);
        answers.push_back(Answer::No);
        ScriptedPrompter prompter(answers);
        // A No from the user gives Declined, which callers can tell from Stopped, the result when
        // a check itself rejects the job.
        EXPECT_EQ(checkJob(job, prompter), CheckOutcome::Declined);
        // The refused question was itself shown, hence the + 1. Any question after it would make
        // the list too long.
        EXPECT_EQ(prompter.shown, std::vector<std::string>(all.begin(), all.begin() + refused + 1));
    }
}

}  // namespace
}  // namespace fb
