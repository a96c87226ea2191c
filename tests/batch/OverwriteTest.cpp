// Outputs that replace the output of an earlier photo of the same run: the
// later photo wins, as it always has, and the log and the summary say so.
// Real folders, real photos and the real image library; each photo has a
// width of its own, so a written file tells which photo it holds.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "BatchRun.h"
#include "JpegFactory.h"
#include "Messages.h"
#include "RunRecorder.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::TempDir;

// One scenario: the files to make, the job to run on them, and the replacements and outputs
// expected. All paths are relative, and those in `photos` and `before` need a folder part, because
// the test makes the folder from the text before the last slash.
struct OverwriteRow {
    const char* name;
    // Photos by path below the temporary folder; "!" before a path makes
    // it a file that is no JPEG, so that the photo fails.
    std::vector<std::string> photos;
    // Their order matters: with two folders of one name, the photos of the folder listed second
    // are the later ones.
    std::vector<std::string> listed;  // source folders
    // Called after the folders and the target are filled in, so it only has to add what is special
    // to the row.
    std::function<void(Job&)> set;
    // (later, earlier) source paths of each replacement, in order.
    std::vector<std::pair<std::string, std::string>> replaced;
    // Output file (below out/) -> the photo it must hold at the end.
    std::map<std::string, std::string> held;
    std::vector<std::string> before;  // files in out/ before the run
};

// GoogleTest finds this by argument lookup and shows the row's name in its output instead of a
// dump of its bytes.
void PrintTo(const OverwriteRow& row, std::ostream* out) {
    *out << row.name;
}

class OverwriteTest : public ::testing::TestWithParam<OverwriteRow> {
  protected:
    void SetUp() override { test::initTestVips(); }
    TempDir dir;
};

// Builds the row's files, runs the job once, then checks the same replacements in three places:
// the log lines, the count in the result and the summary. Last it looks at which photo each output
// holds.
TEST_P(OverwriteTest, TheLaterPhotoWinsAndTheRunSaysSo) {
    const OverwriteRow& row = GetParam();
    std::map<std::string, int> widthOf;
    // Good photos get widths 200, 210, 220 and so on in the order of the row. A broken one takes
    // no width and stays out of `widthOf`.
    int width = 200;
    // Taken by value because the "!" mark is cut off the path below.
    for (std::string path : row.photos) {
        const bool broken = path.starts_with('!');
        if (broken) {
            path.erase(0, 1);
        }
        dir.mkdir(path.substr(0, path.rfind('/')));
        if (broken) {
            dir.write(path, "not a jpeg at all");
        } else {
            widthOf[path] = width;
            test::writeJpeg(dir / path, test::JpegRecipe{.width = width, .height = 100});
            width += 10;
        }
    }
    for (const std::string& file : row.before) {
        dir.mkdir("out/" + file.substr(0, file.rfind('/')));
        dir.write("out/" + file, "there before the run");
    }
    Job job;
    for (const std::string& folder : row.listed) {
        job.sourceFolders.push_back(dir / folder);
    }
    job.target = dir / "out";
    row.set(job);
    VipsImageLibrary images;
    test::RunRecorder recorder;
    RunResult result = runBatch(job, RunServices{images, recorder});

    // Each replacement's line comes right after the later photo's line and
    // names the earlier photo's source.
    std::vector<std::pair<std::string, std::string>> seen;
    // A replacement line reads: the photo's own line, this text, the earlier photo's source path,
    // then the closing text.
    const std::string middle = " : " + std::string(msg::kReplacedBefore);
    for (std::size_t i = 0; i < recorder.log.size(); ++i) {
        const std::string& line = recorder.log[i];
        const auto at = line.find(middle);
        if (at == std::string::npos) {
            continue;
        }
        // Stops the test here if a replacement line comes first, since i - 1 would wrap around at
        // zero.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(recorder.log[i - 1], line.substr(0, at));
        ASSERT_TRUE(line.ends_with(msg::kReplacedAfter)) << line;
        // What lies between the two fixed texts. In a line of 100 characters with `at` 30, a
        // middle of 20 and an ending of 5, it starts at 50 and is 45 long. The check of the ending
        // above keeps the subtraction from going wrong.
        const std::string earlier = line.substr(
            at + middle.size(), line.size() - at - middle.size() - msg::kReplacedAfter.size());
        const std::string photoLine = line.substr(0, at);
        std::string later;
        // The log line has no slash between folder and file name, so it cannot be split back into
        // a path. Instead the line of each good photo is built and compared: "Tatil/IMG_1234.JPG"
        // is logged as "TatilIMG_1234.JPG" after the temporary folder. Without a match `later`
        // stays empty and the comparison with the row fails.
        for (const auto& [path, w] : widthOf) {
            const std::string source = dir / path;
            const auto slash = source.rfind('/');
            if (source.substr(0, slash) + source.substr(slash + 1) == photoLine) {
                later = path;
            }
        }
        // Cuts the temporary folder and the slash after it, which leaves a path written as in the
        // row.
        seen.emplace_back(later, earlier.substr(dir.path().size() + 1));
    }
    EXPECT_EQ(seen, row.replaced);
    EXPECT_EQ(result.overwritten, static_cast<int>(row.replaced.size()));
    // The summary has to be the last event of the run for this to pick it up.
    const std::string& summary = recorder.events.back();
    const std::string countLine =
        std::string(msg::kOverwrittenCount) + std::to_string(row.replaced.size());
    // The count must be the last line of the summary when something was replaced. When nothing
    // was, the next check makes sure the text appears nowhere, so a count of 0 is not shown
    // either.
    EXPECT_EQ(summary.ends_with("\n" + countLine), !row.replaced.empty()) << summary;
    EXPECT_EQ(summary.find(msg::kOverwrittenCount) != std::string::npos, !row.replaced.empty());

    for (const auto& [output, photo] : row.held) {
        const std::string path = dir / ("out/" + output);
        if (photo.empty()) {
            EXPECT_EQ(test::readFile(path), "there before the run") << output;
        } else if (job.rotationIndex == 0) {
            // Without a turn these jobs are plain copies, so the output must equal its source byte
            // for byte.
            EXPECT_EQ(test::readFile(path), test::readFile(dir / photo)) << output;
        } else {
            // A turned photo is encoded anew and its bytes differ, so its width tells which photo
            // it is. This relies on rotation index 2 leaving the width alone; a turn that swapped
            // the sides would give 100 for every photo.
            EXPECT_EQ(test::decodeJpeg(path).width, widthOf.at(photo)) << output;
        }
    }
}

// Sets no rotation, so the job stays a copy and the byte comparison applies.
void copyRenamed(Job& job) {
    job.namingIndex = 1;
}
void rotateRenamed(Job& job) {
    job.namingIndex = 1;
    job.rotationIndex = 2;
}
// Takes the replacement through writing under a size limit. The limit must leave the width as it
// is, since the test knows the photos by it.
void rotateLimited(Job& job) {
    rotateRenamed(job);
    job.sizeLimitText = "500";
}
// Keeps the names, for rows where the files already share one.
void rotate(Job& job) {
    job.rotationIndex = 2;
}

// The rows with equal digits rely on the photos of a folder being taken in name order: DSC_ before
// IMG_ before P_. In a chain of three, each replacement names the photo just before it, not the
// first one.
INSTANTIATE_TEST_SUITE_P(
    Runs, OverwriteTest,
    ::testing::Values(OverwriteRow{"same digits copied",
                                   {"Tatil/DSC_1234.JPG", "Tatil/IMG_1234.JPG"},
                                   {"Tatil"},
                                   copyRenamed,
                                   {{"Tatil/IMG_1234.JPG", "Tatil/DSC_1234.JPG"}},
                                   {{"Tatil/00001234.JPG", "Tatil/IMG_1234.JPG"}},
                                   {}},
                      OverwriteRow{"same digits written under a size limit",
                                   {"Tatil/DSC_1234.JPG", "Tatil/IMG_1234.JPG"},
                                   {"Tatil"},
                                   rotateLimited,
                                   {{"Tatil/IMG_1234.JPG", "Tatil/DSC_1234.JPG"}},
                                   {{"Tatil/00001234.JPG", "Tatil/IMG_1234.JPG"}},
                                   {}},
                      OverwriteRow{
                          "two source folders of one name",
                          {"A/Tatil/x.jpg", "A/Tatil/y.jpg", "B/Tatil/x.jpg"},
                          {"A/Tatil", "B/Tatil"},
                          rotate,
                          {{"B/Tatil/x.jpg", "A/Tatil/x.jpg"}},
                          {{"Tatil/x.jpg", "B/Tatil/x.jpg"}, {"Tatil/y.jpg", "A/Tatil/y.jpg"}},
                          {}},
                      OverwriteRow{"three of one name, each replacing the one before",
                                   {"Tatil/DSC_0001.jpg", "Tatil/IMG_0001.jpg", "Tatil/P_0001.jpg"},
                                   {"Tatil"},
                                   rotateRenamed,
                                   {{"Tatil/IMG_0001.jpg", "Tatil/DSC_0001.jpg"},
                                    {"Tatil/P_0001.jpg", "Tatil/IMG_0001.jpg"}},
                                   {{"Tatil/00000001.JPG", "Tatil/P_0001.jpg"}},
                                   {}},
                      // Files that were there before the run are the user's choice.
                      OverwriteRow{"a file there before the run",
                                   {"Tatil/x.jpg"},
                                   {"Tatil"},
                                   rotate,
                                   {},
                                   {{"Tatil/x.jpg", "Tatil/x.jpg"}},
                                   {"Tatil/x.jpg"}},
                      // A photo that fails writes nothing and replaces nothing.
                      OverwriteRow{"the later photo fails",
                                   {"Tatil/DSC_1234.JPG", "!Tatil/IMG_1234.JPG"},
                                   {"Tatil"},
                                   rotateRenamed,
                                   {},
                                   {{"Tatil/00001234.JPG", "Tatil/DSC_1234.JPG"}},
                                   {}},
                      OverwriteRow{"the earlier photo fails",
                                   {"!Tatil/DSC_1234.JPG", "Tatil/IMG_1234.JPG"},
                                   {"Tatil"},
                                   rotateRenamed,
                                   {},
                                   {{"Tatil/00001234.JPG", "Tatil/IMG_1234.JPG"}},
                                   {}},
                      OverwriteRow{".jpg and .jpeg end differently",
                                   {"Tatil/DSC_0001.jpeg", "Tatil/IMG_0001.jpg"},
                                   {"Tatil"},
                                   rotateRenamed,
                                   {},
                                   {{"Tatil/00000001.JPEG", "Tatil/DSC_0001.jpeg"},
                                    {"Tatil/00000001.JPG", "Tatil/IMG_0001.jpg"}},
                                   {}},
                      OverwriteRow{"the same digits in two subfolders",
                                   {"Tatil/a/IMG_0001.jpg", "Tatil/b/DSC_0001.jpg"},
                                   {"Tatil"},
                                   [](Job& job) {
                                       rotateRenamed(job);
                                       // Subfolders are kept below the output folder, so
                                       // a/00000001.JPG and b/00000001.JPG are different files and
                                       // nothing is replaced.
                                       job.recursive = true;
                                   },
                                   {},
                                   {{"Tatil/a/00000001.JPG", "Tatil/a/IMG_0001.jpg"},
                                    {"Tatil/b/00000001.JPG", "Tatil/b/DSC_0001.jpg"}},
                                   {}}),
    [](const ::testing::TestParamInfo<OverwriteRow>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and names must be unique.
        // "same digits copied" becomes "same_digits_copied"; two rows that differ only in
        // punctuation would clash.
        std::string name;
        for (char c : std::string(info.param.name)) {
            // The cast is needed because isalnum is undefined for negative char values.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

}  // namespace
}  // namespace fb
