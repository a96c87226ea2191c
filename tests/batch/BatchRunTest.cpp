/*
 * Runs whole batches through runBatch and checks what comes out: the files in the target, the
 * events a listener receives and the counts in RunResult. Tests of the quality loop and of chosen
 * failures use a scripted library, whose call list shows the exact order of reading, resizing,
 * encoding and writing; the others decode or compare real JPEG files made in a temporary folder.
 * The fixture supplies that folder and one recorder. The recorder keeps adding to its lists, so
 * tests that compare whole lists in a loop of runs give each run a recorder of its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "BatchRun.h"
#include "JpegFactory.h"
#include "Messages.h"
#include "RunRecorder.h"
#include "ScriptedImageLibrary.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::RunRecorder;
using test::ScriptedImageLibrary;
using test::TempDir;

// The text carries the "summary: " prefix under which the recorder files this event, so it can be
// compared with an entry of its events directly.
std::string summaryOf(int photos) {
    return "summary: " + std::string(msg::kSummary) + std::to_string(photos);
}

// The summary of a run in which something failed: the photos written or
// copied, and the failures.
std::string summaryOf(int processed, int failed) {
    return "summary: " + std::string(msg::kSummaryWithFailures) + std::to_string(processed) + "\n" +
           std::string(msg::kFailedCount) + std::to_string(failed);
}

// A directory is iterated in no fixed order, so the names are sorted by byte value: "IMG" comes
// before "a", and a leading dot before both. Hidden files and subfolders are listed too, which
// lets a test notice leftovers. A folder that does not exist throws instead of giving an empty
// list.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class BatchRunTest : public ::testing::Test {
  protected:
    void SetUp() override { test::initTestVips(); }

    // Without a settings file the job is run but not saved. Events go to the fixture's recorder,
    // so a second call in the same test adds to what the first one recorded.
    RunResult run(const Job& job, ImageLibrary& images, SettingsFile* settings = nullptr) {
        RunServices services{images, recorder, settings};
        return runBatch(job, services);
    }

    TempDir dir;
    RunRecorder recorder;
};

// --- The size loop, against a scripted library -------------------------

TEST_F(BatchRunTest, QualityStepsOfTheWorkedExample) {
    std::string src = dir.mkdir("Tatil");
    dir.write("Tatil/A.jpg", "a");
    dir.write("Tatil/B.jpg", "b");
    ScriptedImageLibrary images;
    // The sizes belong to qualities 85, 84, 83 and 82 in turn. Against the 200 K limit, 700 K and
    // 450 K are more than twice too large (3.5 and 2.25 times), and each moves the track bar down,
    // to 84 and then 83. 380 K is 1.9 times the limit: the photo is tried again at 82, but the bar
    // stays at 83, where B.jpg then starts.
    images.scriptSizes("A.jpg", 85, {700 * 1024, 450 * 1024, 380 * 1024, 190 * 1024});
    images.scriptSizes("B.jpg", 83, {150 * 1024});

    Job job;
    job.sourceFolders = {src};
    job.target = dir / "out";
    job.widthText = "800";
    job.heightText = "600";
    job.keepRatios = true;
    job.rotationIndex = 0;
    job.sizeLimitText = "200";
    job.quality = 85;
    RunResult result = run(job, images);

    // Each quality is measured in memory; only the one that fits is written.
    EXPECT_EQ(images.calls,
              (std::vector<std::string>{"create", "read A.jpg 0 7", "fit 800 600 0 0", "encode 85",
                                        "encode 84", "encode 83", "encode 82",
                                        "write-encoded A.jpg", "read B.jpg 0 7", "fit 800 600 0 0",
                                        "encode 83", "write-encoded B.jpg", "free 7"}));
    // The scripted library begins the file with the source name and the quality, so the content
    // proves which attempt was written.
    EXPECT_TRUE(test::readFile(dir / "out/Tatil/A.jpg").starts_with("A.jpg q82 "));
    EXPECT_EQ(test::fileSize(dir / "out/Tatil/A.jpg"), 190 * 1024);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                   "cleared", "log: " + src, "log: " + src + "A.jpg", "quality: 84",
                                   "quality: 83", "log: " + src + "B.jpg",
                                   "lowered: " + std::string(msg::kQualityLowered), summaryOf(2)}));
    // This is where the bar ended, not the 82 that A.jpg was written at.
    EXPECT_EQ(result.finalQuality, 83);
    EXPECT_EQ(result.photos, 2);
    EXPECT_EQ(result.failed, 0);
}

TEST_F(BatchRunTest, QualityStopsBelowTen) {
    std::string src = dir.mkdir("F");
    dir.write("F/IMG_0042.jpg", "x");
    dir.write("F/IMG_0043.jpg", "x");
    ScriptedImageLibrary images;
    // The single size also serves the qualities below 12, which is why the file written at quality
    // 10 is expected to have 5000 K.
    images.scriptSizes("IMG_0042.jpg", 12, {5000 * 1024});  // never fits, ratio always above 2
    // The first photo leaves the bar at 9, so this one starts there. Its 1 K fits the 2 K limit,
    // and one encoding is enough although 9 is already below the floor of 10.
    images.scriptSizes("IMG_0043.jpg", 9, {1024});

    Job job;
    job.sourceFolders = {src};
    job.target = dir / "out";
    job.widthText = "-5";  // neither copy nor resize: read and write again
    job.rotationIndex = 2;
    // This naming keeps the digits of a name, padded to eight, and puts the extension in capitals:
    // IMG_0042.jpg becomes 00000042.JPG.
    job.namingIndex = 1;
    job.sizeLimitText = "2";
    job.quality = 12;
    (void)run(job, images);

    // 12, 11, 10 are tried; the quality then falls below 10 and the last
    // one tried is written.
    std::vector<std::string> expectedCalls = {"create",
                                              "read IMG_0042.jpg 0 7",
                                              "rotate 2",
                                              "encode 12",
                                              "encode 11",
                                              "encode 10",
                                              "write-encoded 00000042.JPG",
                                              "read IMG_0043.jpg 0 7",
                                              "rotate 2",
                                              "encode 9",
                                              "write-encoded 00000043.JPG",
                                              "free 7"};
    EXPECT_EQ(images.calls, expectedCalls);
    // The stop message names the output file, not the source, and gives the limit in K as the job
    // stated it.
    std::string stopText = "stop: 00000042.JPG" + std::string(msg::kQualityStopMiddle) + "2" +
                           std::string(msg::kQualityStopAfter);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{
                  "cleared", "log: " + src, "log: " + src + "IMG_0042.jpg", "quality: 11",
                  "quality: 10", "quality: 9", stopText, "log: " + src + "IMG_0043.jpg",
                  "lowered: " + std::string(msg::kQualityLowered), summaryOf(2)}));
    // The file is the last one tried, larger than the limit; the photo is
    // not a failure.
    EXPECT_EQ(test::fileSize(dir / "out/F/00000042.JPG"), 5000 * 1024);
    EXPECT_TRUE(test::readFile(dir / "out/F/00000042.JPG").starts_with("IMG_0042.jpg q10 "));
}

TEST_F(BatchRunTest, TrackBarStopsAtOneAndAPhotoStartingBelowTenIsWrittenOnce) {
    std::string src = dir.mkdir("F");
    dir.write("F/a.jpg", "x");
    ScriptedImageLibrary images;
    // 900 K is nine times the limit, which would normally lower the bar, but it is already at 1.
    // The photo is encoded once, written as it is, and reported with a stop message.
    images.scriptSizes("a.jpg", 1, {900 * 1024});
    Job job;
    job.sourceFolders = {src};
    job.target = dir / "out";
    job.widthText = "100";
    job.heightText = "100";
    job.sizeLimitText = "100";
    job.quality = 1;
    RunResult result = run(job, images);
    EXPECT_EQ(images.calls,
              (std::vector<std::string>{"create", "read a.jpg 0 7", "resample 100 100", "encode 1",
                                        "write-encoded a.jpg", "free 7"}));
    EXPECT_EQ(result.finalQuality, 1);
    // No quality change and no closing quality message: the bar never moved.
    EXPECT_EQ(recorder.events[3], "stop: a.jpg" + std::string(msg::kQualityStopMiddle) + "100" +
                                      std::string(msg::kQualityStopAfter));
    EXPECT_EQ(recorder.events.back(), summaryOf(1));
    // The five events are the clearing, the folder, the photo, the stop message and the summary;
    // one more would mean that a quality change had been reported.
    EXPECT_EQ(recorder.events.size(), 5u);
}

TEST_F(BatchRunTest, NoLimitWritesOnceAtTheWorkingQuality) {
    std::string src = dir.mkdir("F");
    dir.write("F/a.jpg", "x");
    // An empty text, zero, a text that is no number and a negative number all mean that there is
    // no limit. The photo then goes out through a single "write" call, without the "encode" and
    // "write-encoded" pair of the size loop.
    for (std::string limit : {"", "0", "abc", "-3"}) {
        ScriptedImageLibrary images;
        images.scriptSizes("a.jpg", 70, {900 * 1024});
        Job job;
        job.sourceFolders = {src};
        job.target = dir / "out";
        // A rotation makes the run read and write the photo; with neither a width nor a rotation
        // it would be copied and the library's write would not be called.
        job.rotationIndex = 1;
        job.sizeLimitText = limit;
        job.quality = 70;
        (void)run(job, images);
        EXPECT_EQ(images.calls, (std::vector<std::string>{"create", "read a.jpg 0 7", "rotate 1",
                                                          "write a.jpg 2 70", "free 7"}))
            << limit;
    }
}

TEST_F(BatchRunTest, FailuresNameTheirCause) {
    // A failed write names its cause as a failed copy does; a picture whose
    // damage shows only when it is first encoded fails as unreadable.
    std::string src = dir.mkdir("F");
    // a.jpg is made to fail and b.jpg is not, so each round also shows that a failure does not end
    // the run: one photo failed, one processed.
    dir.write("F/a.jpg", "x");
    dir.write("F/b.jpg", "x");
    // `error` is the errno left by a failed write, where 0 stands for an unknown one and gives the
    // general wording. `atEncode` selects whether the status is raised while encoding or while
    // writing. A damaged picture found at encoding is worded as a reading failure, the other cases
    // as writing failures.
    struct Case {
        MclStatus status;
        int error;
        bool atEncode;
        std::string reason;
    } cases[] = {
        {MclStatus::WriteError, ENOSPC, false, "yazılamadı (diskte yer yok)"},
        {MclStatus::WriteError, EDQUOT, false, "yazılamadı (diskte yer yok)"},
        {MclStatus::WriteError, EROFS, false, "yazılamadı (salt okunur dosya sistemi)"},
        {MclStatus::WriteError, EACCES, false, "yazılamadı (erişim izni yok)"},
        {MclStatus::WriteError, ENAMETOOLONG, false, "yazılamadı (ad çok uzun)"},
        {MclStatus::WriteError, EIO, false, "yazılamadı (giriş/çıkış hatası)"},
        {MclStatus::WriteError, 0, false, "yazılamadı (yazma hatası)"},
        {MclStatus::OutOfMemory, 0, true, "yazılamadı (bellek yetersiz)"},
        {MclStatus::EncodeError, 0, true, "yazılamadı (kodlanamadı)"},
        {MclStatus::Corrupt, 0, true, "okunamadı (bozuk JPEG verisi)"},
    };
    for (const Case& c : cases) {
        for (std::string limit : {"", "1"}) {  // written once, or through the size loop
            ScriptedImageLibrary images;
            if (c.atEncode) {
                images.encodeFailures["a.jpg"] = c.status;
            } else {
                images.writeFailures["a.jpg"] = c.status;
                images.writeErrnos["a.jpg"] = c.error;
            }
            // With the limit of 1 K, 5000 bytes at quality 85 are too many and 900 bytes at 84
            // fit, so a write failure is met only after the loop has gone round once. An encoding
            // failure ends the photo at its first attempt.
            images.scriptSizes("a.jpg", 85, {5000, 900});
            RunRecorder local;
            Job job;
            job.sourceFolders = {src};
            job.target = dir / "out";
            job.widthText = "800";
            job.heightText = "600";
            job.sizeLimitText = limit;
            RunServices services{images, local};
            RunResult result = runBatch(job, services);
            const std::string what = c.reason + " limit '" + limit + "'";
            // The lines are the folder, a.jpg, a.jpg with its reason, and b.jpg. The check is an
            // ASSERT because the next one indexes the list.
            ASSERT_EQ(local.log.size(), 4u) << what;
            EXPECT_EQ(local.log[2], src + "a.jpg : " + c.reason) << what;
            EXPECT_EQ(result.failed, 1) << what;
            EXPECT_EQ(result.processed, 1) << what;
            EXPECT_EQ(local.events.back(), summaryOf(1, 1)) << what;
            // Whatever the failure, no partial file may be left under the photo's final name.
            EXPECT_FALSE(test::exists(dir / "out/F/a.jpg")) << what;
        }
    }
}

TEST_F(BatchRunTest, UnreadableSourceFoldersAreFailures) {
    // Run by an unprivileged user: a folder that may not be listed, and one
    // inside a folder that may not be searched, each get their log line and
    // the reason, and count as failures; a missing one is skipped.
    std::string readable = dir.mkdir("Okunur");
    dir.write("Okunur/a.jpg", "x");
    std::string closed = dir.mkdir("Kapali");
    dir.write("Kapali/b.jpg", "x");
    std::string inside = dir.mkdir("Kilitli/Ic");
    dir.write("Kilitli/Ic/c.jpg", "x");
    std::string out = dir.mkdir("out");
    // The child may run as another user, who must be able to pass through the temporary folder and
    // write to the target. chmod sets these modes exactly, whereas the mode given at creation is
    // reduced by the umask.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    // Permissions are taken away only now that the files exist, since an ordinary user could not
    // create them afterwards. Mode 0 on "Kapali" prevents listing it; on "Kilitli" it prevents
    // reaching the folder inside, whose own mode is unchanged.
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "Kilitli").c_str(), 0), 0);

    // As root (CI) the run goes to a child that becomes "nobody"; its
    // events come back through a pipe.
    int events[2];
    // The pipe has to exist before the fork so that both processes hold its ends.
    ASSERT_EQ(::pipe(events), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(events[0]);
        // Root passes permission checks, so the folders would be readable to it. The group is
        // changed first because setgid is no longer permitted once the user has been given up.
        // Exit code 3 tells the parent that the switch failed and the test should be skipped.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        ScriptedImageLibrary images;
        RunRecorder local;
        Job job;
        job.sourceFolders = {readable, closed, dir / "missing", inside};
        job.target = out;
        job.rotationIndex = 1;
        RunServices services{images, local};
        RunResult result = runBatch(job, services);
        // The child's recorder lives in its own copy of memory, so the count of failures and the
        // events are sent as lines of text. The child then leaves through _exit, which skips the
        // exit handlers and buffered output it inherited from the test program.
        std::string text = std::to_string(result.failed) + "\n";
        for (const std::string& e : local.events) {
            text += e + "\n";
        }
        (void)::write(events[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(events[1]);
    std::string text;
    char buffer[4096];
    // Reading ends when the child's end of the pipe is closed; the parent had to close its own
    // write end first, or read would wait for ever. Reading also comes before waitpid, because a
    // child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(events[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(events[0]);
    // Once the child has ended, the modes are restored before the skip or an assertion can leave
    // the test, so that the folders can be entered and removed again.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(closed.c_str(), 0755);
    ::chmod((dir / "Kilitli").c_str(), 0755);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "cannot switch to an unprivileged user here";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string expected;
    // The first line is the number of failures: "Kapali" and "Kilitli/Ic" count, the missing
    // folder neither counts nor appears in the log. The summary adds the one photo from "Okunur".
    for (const std::string& line :
         {std::string("2"), std::string("cleared"), "log: " + readable,
          "log: " + readable + "a.jpg", "log: " + closed,
          "log: " + closed + " : okunamadı (erişim izni yok)", "log: " + inside,
          "log: " + inside + " : okunamadı (erişim izni yok)", summaryOf(1, 2)}) {
        expected += line + "\n";
    }
    EXPECT_EQ(text, expected);
}

TEST_F(BatchRunTest, HugeSizeLimitDoesNotWrapAround) {
    // 4194305 K is 4 GiB + 1 K: in 32 bits it would wrap to a 1 K limit.
    std::string src = dir.mkdir("F");
    dir.write("F/a.jpg", "x");
    ScriptedImageLibrary images;
    images.scriptSizes("a.jpg", 85, {500 * 1024});
    Job job;
    job.sourceFolders = {src};
    job.target = dir / "out";
    job.rotationIndex = 1;
    job.sizeLimitText = "4194305";
    (void)run(job, images);
    // 500 K fits at once, so one encoding at 85 is expected. A wrapped limit of 1 K would force
    // lower qualities, and a limit taken as absent would show "write" in place of "encode".
    EXPECT_EQ(images.calls,
              (std::vector<std::string>{"create", "read a.jpg 0 7", "rotate 1", "encode 85",
                                        "write-encoded a.jpg", "free 7"}));
}

// --- Real folders and the real image library ----------------------------

TEST_F(BatchRunTest, OutputTreeNamesAndCopyMode) {
    std::string tatil = dir.mkdir("D/Tatil");
    std::string other = dir.mkdir("E/B/Tatil");  // same last component: shares a folder
    std::string kis = dir.mkdir("Kis");
    test::JpegRecipe recipe;
    test::writeJpeg(tatil + "/IMG_0001.jpg", recipe);
    // Changing the seed gives photos with different bytes, so that the comparisons below can tell
    // which source a copy came from.
    recipe.seed = 2;
    test::writeJpeg(tatil + "/DSC_0001.jpg", recipe);  // same digits, found earlier
    test::writeJpeg(tatil + "/DSC_0001.jpeg", recipe);
    test::writeJpeg(tatil + "/tatil.JPG", recipe);
    test::writeJpeg(tatil + "/123456789012.jpg", recipe);
    dir.write("D/Tatil/notes.txt", "not a photo");
    dir.write("D/Tatil/x.jpe", "not a photo");
    dir.mkdir("D/Tatil/sub.jpg");  // a folder named like a photo
    recipe.seed = 3;
    test::writeJpeg(other + "/IMG_0005.JPG", recipe);
    test::writeJpeg(kis + "/k1.jpg", recipe);

    Job job;
    // The missing folder between the others must leave no trace in the log and must not stop those
    // after it.
    job.sourceFolders = {tatil, dir / "missing", other, kis};
    job.target = dir / "out";
    job.namingIndex = 1;
    job.rotationIndex = 0;    // with no width: copy mode
    job.sizeLimitText = "1";  // ignored in copy mode
    VipsImageLibrary images;
    RunResult result = run(job, images);

    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"Kis", "Tatil"}));
    // Both names with the digits 0001 and the extension .jpg become 00000001.JPG, while the .jpeg
    // one keeps its own extension and so stays apart. Twelve digits are not cut to eight, and a
    // name without digits is kept unchanged. IMG_0005.JPG comes from the other "Tatil" folder.
    EXPECT_EQ(filesIn(dir / "out/Tatil"),
              (std::vector<std::string>{"00000001.JPEG", "00000001.JPG", "00000005.JPG",
                                        "123456789012.JPG", "tatil.JPG"}));
    // Byte-identical copies; IMG_0001 comes after DSC_0001 and replaces it.
    EXPECT_EQ(test::readFile(dir / "out/Tatil/00000001.JPG"),
              test::readFile(tatil + "/IMG_0001.jpg"));
    EXPECT_EQ(test::readFile(dir / "out/Tatil/00000001.JPEG"),
              test::readFile(tatil + "/DSC_0001.jpeg"));
    EXPECT_EQ(test::readFile(dir / "out/Kis/00000001.JPG"), test::readFile(kis + "/k1.jpg"));

    // Photos are taken in byte order of their names, which decides who overwrites whom: "DSC"
    // precedes "IMG". A log line joins the listed folder and the name as they stand, without a
    // slash between them, while the overwritten file is given by its full path.
    EXPECT_EQ(recorder.log,
              (std::vector<std::string>{
                  tatil, tatil + "123456789012.jpg", tatil + "DSC_0001.jpeg",
                  tatil + "DSC_0001.jpg", tatil + "IMG_0001.jpg",
                  tatil + "IMG_0001.jpg : aynı adla daha önce yazılan " + tatil +
                      "/DSC_0001.jpg fotoğrafının üzerine yazıldı",
                  tatil + "sub.jpg", tatil + "sub.jpg : kopyalanamadı (bir klasör)",
                  tatil + "tatil.JPG", other, other + "IMG_0005.JPG", kis, kis + "k1.jpg"}));
    // Six entries come from the first folder, counting sub.jpg, and one from each of the other
    // two. The folder sub.jpg is the failure. The overwritten photo still counts as processed, so
    // seven copies leave six files.
    EXPECT_EQ(result.photos, 8);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.processed, 7);
    EXPECT_EQ(result.overwritten, 1);
    EXPECT_EQ(recorder.events.back(),
              summaryOf(7, 1) + "\n" + std::string(msg::kOverwrittenCount) + "1");
}

TEST_F(BatchRunTest, FitRotateAndExactSizes) {
    std::string src = dir.mkdir("F");
    test::JpegRecipe landscape{.width = 1000, .height = 500};
    test::JpegRecipe portrait{.width = 300, .height = 900};
    test::writeJpeg(src + "/land.jpg", landscape);
    test::writeJpeg(src + "/port.jpg", portrait);
    test::writeJpeg(src + "/small.jpg", test::JpegRecipe{.width = 200, .height = 100});

    // The expected sizes follow from a 400 x 300 box. With ratios kept, 1000 x 500 is scaled by
    // 0.4 to 400 x 200, 300 x 900 by a third to 100 x 300, and 200 x 100 stays, since fitting does
    // not enlarge. Without them each photo is stretched to exactly 400 x 300. Rotations 1 and 3
    // swap the sides afterwards.
    struct Case {
        bool keep;
        int rotation;
        std::pair<int, int> land, port, small;
    } cases[] = {
        {true, 0, {400, 200}, {100, 300}, {200, 100}},
        {true, 1, {200, 400}, {300, 100}, {100, 200}},  // fitted, then turned
        {false, 0, {400, 300}, {400, 300}, {400, 300}},
        {false, 3, {300, 400}, {300, 400}, {300, 400}},
    };
    for (const Case& c : cases) {
        Job job;
        job.sourceFolders = {src};
        // Each case has its own target, "out10" for the first, so that no result can be mistaken
        // for one of an earlier case.
        job.target = dir / ("out" + std::to_string(c.keep) + std::to_string(c.rotation));
        job.widthText = "400";
        job.heightText = "300";
        job.keepRatios = c.keep;
        job.rotationIndex = c.rotation;
        VipsImageLibrary images;
        RunResult result = run(job, images);
        EXPECT_EQ(result.failed, 0);
        for (auto [name, size] : {std::pair{"land.jpg", c.land}, std::pair{"port.jpg", c.port},
                                  std::pair{"small.jpg", c.small}}) {
            test::Decoded out = test::decodeJpeg(job.target + "/F/" + name);
            EXPECT_TRUE(out.ok) << name;
            EXPECT_EQ(std::pair(out.width, out.height), size)
                << name << " keep " << c.keep << " rotation " << c.rotation;
        }
    }
}

TEST_F(BatchRunTest, RealSizeLoopMeetsTheLimitOrSaysSo) {
    std::string src = dir.mkdir("F");
    // The seeds make three different photos, so the size loop meets different sizes.
    for (unsigned seed = 1; seed <= 3; ++seed) {
        test::writeJpeg(
            src + "/p" + std::to_string(seed) + ".jpg",
            test::JpegRecipe{.width = 1200, .height = 900, .quality = 95, .seed = seed});
    }
    Job job;
    job.sourceFolders = {src};
    job.target = dir / "out";
    job.widthText = "800";
    job.heightText = "600";
    job.keepRatios = true;
    job.sizeLimitText = "60";
    job.quality = 95;
    VipsImageLibrary images;
    RunResult result = run(job, images);
    EXPECT_EQ(result.failed, 0);
    int stops = 0;
    for (const std::string& e : recorder.events) {
        stops += e.starts_with("stop: ");
    }
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::string name = "p" + std::to_string(seed) + ".jpg";
        long long size = test::fileSize(dir / ("out/F/" + name));
        // The stop message is looked up by the photo's name, which the default naming leaves
        // unchanged, so a stop for one photo cannot excuse another.
        bool stopped = std::find(recorder.events.begin(), recorder.events.end(),
                                 "stop: " + name + std::string(msg::kQualityStopMiddle) + "60" +
                                     std::string(msg::kQualityStopAfter)) != recorder.events.end();
        // How far a real encoder shrinks a photo is not fixed here, so either outcome passes: at
        // most 61440 bytes, or a file above the limit that was announced by its stop message.
        EXPECT_TRUE(size <= 60 * 1024 || stopped) << name << " " << size;
        EXPECT_TRUE(test::decodeJpeg(dir / ("out/F/" + name)).ok);
    }
    EXPECT_LT(result.finalQuality, 95);  // noisy photos at 95 are far above 120 K
    (void)stops;
}

TEST_F(BatchRunTest, DamagedPhotosFailWithoutLeavingFiles) {
    std::string src = dir.mkdir("F");
    auto good = test::makeJpeg(test::JpegRecipe{.width = 300, .height = 200});
    std::string goodText(good.begin(), good.end());
    dir.write("F/a_good.jpg", goodText);
    // Two thirds of the file keep the headers intact, so the damage shows only while the picture
    // data is decoded.
    dir.write("F/b_truncated.jpg", goodText.substr(0, goodText.size() * 2 / 3));
    // A JPEG start followed by noise: no frame the decoder can use.
    std::string corrupt = goodText.substr(0, 2);
    for (int i = 0; i < 5000; ++i) {
        // The formula gives the same bytes on each run, with values from 0 to 252. The byte 0xFF,
        // with which JPEG markers begin, therefore never occurs.
        corrupt += static_cast<char>(i * 7919 % 253);
    }
    dir.write("F/c_corrupt.jpg", corrupt);
    dir.write("F/d_text.jpg", "hello, not a photo");
    dir.mkdir("F/e_folder.jpg");
    // Opening a pipe like this for reading normally waits until a writer appears. The run has to
    // report it as a failed photo and not hang on it.
    std::string fifo = src + "/f_fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    Job job;
    job.sourceFolders = {src};
    job.target = dir / "out";
    job.widthText = "100";
    job.heightText = "100";
    job.keepRatios = true;
    VipsImageLibrary images;
    RunResult result = run(job, images);

    // The listing includes hidden files, so this also shows that no temporary file stays behind
    // for the five failures.
    EXPECT_EQ(filesIn(dir / "out/F"), std::vector<std::string>{"a_good.jpg"});
    EXPECT_EQ(result.photos, 6);
    EXPECT_EQ(result.failed, 5);
    for (std::string name :
         {"b_truncated.jpg", "c_corrupt.jpg", "d_text.jpg", "e_folder.jpg", "f_fifo.jpg"}) {
        // Only the start of the reason is compared, as the cause after it differs between damaged
        // data, a folder and a pipe.
        std::string prefix = src + name + " : okunamadı";
        bool found = std::any_of(recorder.log.begin(), recorder.log.end(),
                                 [&](const std::string& line) { return line.starts_with(prefix); });
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(recorder.events.back(), summaryOf(1, 5));
}

TEST_F(BatchRunTest, OutputFolderThatCannotBeMade) {
    std::string src = dir.mkdir("F");
    test::writeJpeg(src + "/a.jpg", {});
    // With an ordinary file at the target's path, the subfolder "blocker/F" cannot be created
    // below it.
    dir.write("blocker", "a file where the target folder should be");
    for (int rotation : {0, 1}) {  // copy mode and writing
        RunRecorder local;
        Job job;
        job.sourceFolders = {src};
        job.target = dir / "blocker";
        job.namingIndex = 1;
        job.rotationIndex = rotation;
        VipsImageLibrary images;
        RunServices services{images, local};
        RunResult result = runBatch(job, services);
        EXPECT_EQ(result.failed, 1);
        // The source folder is still listed and the photo logged under its source name; the reason
        // then appears on the photo's own line, so the failure counts per photo.
        EXPECT_EQ(local.log,
                  (std::vector<std::string>{
                      src, src + "a.jpg",
                      src + "a.jpg : klasör oluşturulamadı (yolda klasör olmayan bir öğe var)"}));
        EXPECT_EQ(local.events.back(), summaryOf(0, 1));
    }
}

TEST_F(BatchRunTest, TargetIsTheSourceFolder) {
    // Photos whose name stays are written over their sources, each by a
    // complete file; the new ones are not met again by the same run.
    std::string src = dir.mkdir("F");
    test::writeJpeg(src + "/IMG_0001.jpg", test::JpegRecipe{.width = 400, .height = 300});
    test::writeJpeg(src + "/tatil.jpg", test::JpegRecipe{.width = 400, .height = 300});
    Job job;
    job.sourceFolders = {src};
    // The target is the parent of the source folder, and output goes into a subfolder named after
    // the source, so the photos are written back into "F" itself.
    job.target = dir.path();
    job.widthText = "200";
    job.heightText = "200";
    job.keepRatios = true;
    job.namingIndex = 1;
    VipsImageLibrary images;
    RunResult result = run(job, images);
    // 00000001.JPG appears in the folder during the run and has a photo's extension, but the count
    // stays at the two photos that were there at the start.
    EXPECT_EQ(result.photos, 2);
    EXPECT_EQ(filesIn(src),
              (std::vector<std::string>{"00000001.JPG", "IMG_0001.jpg", "tatil.jpg"}));
    test::Decoded over = test::decodeJpeg(src + "/tatil.jpg");
    EXPECT_TRUE(over.ok);
    // 400 x 300 fitted into 200 x 200 becomes 200 x 150, so a width of 200 proves that the source
    // was replaced.
    EXPECT_EQ(over.width, 200);
}

TEST_F(BatchRunTest, SavesTheJobFirstAndAFailedSaveStartsNothing) {
    std::string src = dir.mkdir("F");
    test::writeJpeg(src + "/a.jpg", {});
    Job job;
    job.sourceFolders = {src};
    job.target = dir / "out";
    job.widthText = "800";
    job.heightText = "600";
    job.namingIndex = 1;
    job.rotationIndex = 2;
    job.keepRatios = true;
    job.quality = 77;
    job.sizeLimitText = "150";

    // The "config" folder is not made by the test, so saving the job has to create it before the
    // values can be read back.
    SettingsFile settings(dir / "config/ayarlar.ini");
    VipsImageLibrary images;
    (void)run(job, images, &settings);
    // Each field of the job is stored as text under its own key: numbers in decimal and the ratio
    // switch as "1". A changed key would make settings written earlier unreadable, so the names
    // are fixed here.
    EXPECT_EQ(settings.ReadSetting("Config", "En"), "800");
    EXPECT_EQ(settings.ReadSetting("Config", "Boy"), "600");
    EXPECT_EQ(settings.ReadSetting("Config", "Hedef"), job.target);
    EXPECT_EQ(settings.ReadSetting("Config", "Isim"), "1");
    EXPECT_EQ(settings.ReadSetting("Config", "Cevir"), "2");
    EXPECT_EQ(settings.ReadSetting("Config", "Kalite"), "77");
    EXPECT_EQ(settings.ReadSetting("Config", "Oranlar"), "1");
    EXPECT_EQ(settings.ReadSetting("Config", "Boyut"), "150");

    dir.write("file.txt", "x");
    // "file.txt" is an ordinary file, so no settings file can be created beneath it and the save
    // fails.
    SettingsFile unwritable(dir / "file.txt/ayarlar.ini");
    ScriptedImageLibrary scripted;
    RunRecorder quiet;
    RunServices services{scripted, quiet, &unwritable};
    RunResult result = runBatch(job, services);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error, "Unable to write to " + dir / "file.txt/ayarlar.ini");
    // The save comes before anything else: neither the library's "create" call nor the listener's
    // "cleared" event may have happened when it fails.
    EXPECT_TRUE(scripted.calls.empty());
    EXPECT_TRUE(quiet.events.empty());
}

TEST_F(BatchRunTest, RootFolderPhotosGoStraightIntoTheTarget) {
    // A listed path ending in "/" has an empty subfolder name.
    std::string src = dir.mkdir("F");
    test::writeJpeg(src + "/a.jpg", {});
    Job job;
    // The subfolder is named after what follows the last slash, which here is nothing, so a.jpg
    // lands in the target itself and not in "out/F".
    job.sourceFolders = {src + "/"};
    job.target = dir / "out";
    job.namingIndex = 1;
    VipsImageLibrary images;
    (void)run(job, images);
    EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{"a.jpg"});
    // The listed path already ends in a slash, so joining it with the name gives an ordinary path.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{src + "/", src + "/a.jpg"}));
}

TEST_F(BatchRunTest, CancelStopsBeforeTheNextPhoto) {
    // The cancelled summary counts the photos written; failures get their
    // own line as in any summary.
    std::string src = dir.mkdir("F");
    for (char c : std::string("abcd")) {
        dir.write(std::string("F/") + c + ".jpg", "x");
    }
    for (bool firstFails : {false, true}) {
        ScriptedImageLibrary images;
        if (firstFails) {
            // The failing photo is still one of the two handled before the cancel, so the summary
            // gives 1 written and, on a line of its own, 1 failed.
            images.readFailures["a.jpg"] = MclStatus::Corrupt;
        }
        std::atomic<bool> cancel{false};
        RunRecorder local;
        // Passes the events on to the recorder and raises the cancel flag from inside the run,
        // when progress reports two photos done. The flag takes the result of the comparison, so a
        // report with another count would lower it again.
        struct Canceller final : RunListener {
            std::atomic<bool>& flag;
            RunRecorder& inner;
            Canceller(std::atomic<bool>& f, RunRecorder& r) : flag(f), inner(r) {}
            void logLine(const std::string& l) override { inner.logLine(l); }
            void qualityChanged(int p) override { inner.qualityChanged(p); }
            void qualityStopMessage(const std::string& t) override { inner.qualityStopMessage(t); }
            void qualityLoweredMessage(const std::string& t) override {
                inner.qualityLoweredMessage(t);
            }
            void summary(const std::string& t) override { inner.summary(t); }
            void progress(const RunProgress& p) override {
                inner.progress(p);
                flag = p.done == 2;
            }
        } canceller(cancel, local);
        Job job;
        job.sourceFolders = {src};
        job.target = dir / "out";
        job.rotationIndex = 1;
        // The third service is the settings file, left null so that nothing is saved; the run
        // watches the flag through the fourth.
        RunServices services{images, canceller, nullptr, &cancel};
        RunResult result = runBatch(job, services);
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.photos, 2);
        const std::string cancelled = "summary: " + std::string(msg::kCancelledSummary);
        EXPECT_EQ(local.events.back(),
                  firstFails ? cancelled + "1\n" + std::string(msg::kFailedCount) + "1"
                             : cancelled + "2");
        // A cancelled run still releases what it created in the library.
        EXPECT_EQ(images.calls.back(), "free 7");
        // The total is known from the start and stays at 4, though only two photos were handled.
        EXPECT_EQ(local.lastProgress.total, 4);
    }
}

TEST_F(BatchRunTest, LeftoversOfAKilledRunAreRemovedFromTheFoldersItWritesTo) {
    std::string src = dir.mkdir("F");
    test::writeJpeg(src + "/a.jpg", {});
    // This source has no photos, so nothing is written to its output folder and the leftover there
    // has to stay.
    std::string empty = dir.mkdir("Bos");
    std::string outF = dir.mkdir("out/F");
    std::string outEmpty = dir.mkdir("out/Bos");
    const std::string stale = ".fotobatch-Kx81Qa0ZpLm3";
    const std::string held = ".fotobatch-Wr1t1ngN0w4Y";
    dir.write("out/F/" + stale, "left by a killed run");
    dir.write("out/F/" + held, "being written by another run");
    dir.write("out/F/.IMG.jpg.fotobatch-a1B2c3", "not of our pattern");
    dir.write("out/Bos/" + stale, "nothing is written to this folder");
    // Another run writing that file holds its lock.
    int fd = ::open((outF + "/" + held).c_str(), O_RDONLY | O_CLOEXEC);
    // A flock lock belongs to the open file, not to the process. The run opens the file anew and
    // so finds it locked, although test and run share one process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    for (int rotation : {0, 1}) {  // copy mode and writing
        // The leftover is put back for each mode, because the round before has removed it.
        dir.write("out/F/" + stale, "left by a killed run");
        Job job;
        job.sourceFolders = {src, empty};
        job.target = dir / "out";
        job.rotationIndex = rotation;
        VipsImageLibrary images;
        RunResult result = run(job, images);
        EXPECT_EQ(result.failed, 0);
        // Only the unlocked leftover is gone. The locked file and the one with a different name
        // pattern remain beside the new photo.
        EXPECT_EQ(filesIn(outF),
                  (std::vector<std::string>{".IMG.jpg.fotobatch-a1B2c3", held, "a.jpg"}));
        EXPECT_EQ(filesIn(outEmpty), std::vector<std::string>{stale});
    }
    ::close(fd);
}

TEST_F(BatchRunTest, NamesOf255BytesAreWrittenCopiedAndReplacedInPlace) {
    std::string name;
    // "ğ" takes two bytes in UTF-8, so 125 of them and the five bytes of "a.jpg" make 255, the
    // longest name common Linux file systems accept. A temporary name made by lengthening the
    // photo's own name would be refused.
    for (int i = 0; i < 125; ++i) {
        name += "ğ";
    }
    name += "a.jpg";
    ASSERT_EQ(name.size(), 255u);
    std::string src = dir.mkdir("F");
    test::writeJpeg(src + "/" + name, test::JpegRecipe{.width = 400, .height = 300});
    const std::string original = test::readFile(src + "/" + name);
    // The cases cover a plain copy, a single write and the size loop. The last writes over the
    // source, so it has to come after those that still read the original.
    struct Case {
        std::string target;
        int rotation;
        std::string limit;
    } cases[] = {
        {dir / "copied", 0, ""},
        {dir / "written", 1, ""},
        {dir / "limited", 1, "1"},
        {dir.path(), 2, "100"},  // over the source itself
    };
    for (const Case& c : cases) {
        Job job;
        job.sourceFolders = {src};
        job.target = c.target;
        job.rotationIndex = c.rotation;
        job.sizeLimitText = c.limit;
        VipsImageLibrary images;
        RunResult result = run(job, images);
        EXPECT_EQ(result.failed, 0) << c.target;
        // The photo must be the sole entry, which shows that the temporary file was renamed or
        // removed.
        EXPECT_EQ(filesIn(c.target + "/F"), std::vector<std::string>{name}) << c.target;
        EXPECT_TRUE(test::decodeJpeg(c.target + "/F/" + name).ok) << c.target;
    }
    // The copy is compared with the bytes read before the runs, because the last case has replaced
    // the source; the line after confirms that it did.
    EXPECT_EQ(test::readFile(dir / ("copied/F/" + name)), original);
    EXPECT_NE(test::readFile(src + "/" + name), original);
}

}  // namespace
}  // namespace fb
