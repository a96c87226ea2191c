// Every text the engine shows the user, spelled out here letter by letter
// and never taken from the constants the code prints, seen through the real
// checks and real runs on real photos: a typo in a Turkish message fails
// here. Also the boundaries of the size loop and copy mode, where a
// comparison that slipped by one would change every later photo.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>

#include "BatchRun.h"
#include "DryRun.h"
#include "JobChecks.h"
#include "JpegFactory.h"
#include "RunReport.h"
#include "ScriptedImageLibrary.h"
#include "ScriptedPrompter.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::ScriptedImageLibrary;
using test::ScriptedPrompter;
using test::TempDir;

// --- The checks and questions before a run ---------------------------------

const std::string kIncompleteSize =
    "Boyutlandırma için en ve boy bilgilerini doğru giriniz. Eğer boyutlandırma istemiyorsanız "
    "en ve boy bilgilerinin ikisini de boş geçiniz.";

// The typed text goes into the question untouched, with K put right behind it, so "1,500" must
// come back as "1,500K" and not as a parsed number. The "ask: " in front marks a question in the
// prompter's record, as "stop: " marks a message that ends the checks.
std::string sizeLimitQuestion(const std::string& typed) {
    return "ask: Fotoğraflar maksimum " + typed +
           "K olacak şekilde oluşturulacak. Bu fotoğraf kalitesinde değişimlere sebep olabilir. "
           "İşleme devam etmek istiyor musunuz?";
}

// One case for checkJob. The set function changes a job that already has a source folder and a
// target, so a row spells out only what differs from that. The shown texts are compared in order
// and in full: an extra, missing or swapped question fails the row.
struct CheckRow {
    const char* name;
    std::function<void(Job&)> set;
    std::vector<std::string> shown;  // every question answered Yes
    CheckOutcome outcome;
};

// Each row that stops expects a single text: the first failed check ends the matter and no
// question comes before it. The rows that proceed list their questions in the order the user meets
// them, the size limit question last where there is one.
TEST(UserTexts, ChecksAndQuestions) {
    const std::vector<CheckRow> rows{
        {"no folder",
         [](Job& j) { j.sourceFolders.clear(); },
         {"stop: Fotoğrafları barındıran fotoğraf klasörlerini ekleyiniz."},
         CheckOutcome::Stopped},
        {"no target",
         [](Job& j) { j.target.clear(); },
         {"stop: Lütfen sonuçların kaydedileceği Hedef Klasör'ü belirleyiniz."},
         CheckOutcome::Stopped},
        {"width without height",
         [](Job& j) { j.widthText = "100"; },
         {"stop: " + kIncompleteSize},
         CheckOutcome::Stopped},
        {"height without width",
         [](Job& j) { j.heightText = "100"; },
         {"stop: " + kIncompleteSize},
         CheckOutcome::Stopped},
        {"width below 80",
         [](Job& j) {
             // 79 is one short of the smallest value accepted. The other side is a valid 100, so
             // only the width can cause the stop; the next row swaps the two.
             j.widthText = "79";
             j.heightText = "100";
         },
         {"stop: En bilgisi için en küçük değer 80 olabilir."},
         CheckOutcome::Stopped},
        {"height below 80",
         [](Job& j) {
             j.widthText = "100";
             j.heightText = "79";
         },
         {"stop: Boy bilgisi için en küçük değer 80 olabilir."},
         CheckOutcome::Stopped},
        {"nothing to do",
         [](Job&) {},
         {"stop: Boyutlandırma, isimlendirme ya da döndürme yapılmayacak. İşleme devam etmek "
          "için en az bir işlem seçilmelidir."},
         CheckOutcome::Stopped},
        {"renaming only, with a size limit typed with a comma",
         [](Job& j) {
             // Renaming alone counts as work, which is what separates this row from the one above
             // that stops with nothing to do. Width and height stay empty, hence the question that
             // no resizing will take place.
             j.namingIndex = 1;
             j.sizeLimitText = "1,500";
         },
         {"ask: En ve Boy bilgileri boş bırakılmış. Dolayısı ile boyutlandırma yapılmayacak. "
          "İşleme devam etmek istiyor musunuz?",
          sizeLimitQuestion("1,500")},
         CheckOutcome::Proceed},
        // Names by date rename, whatever the naming index says.
        {"names by date only",
         [](Job& j) { j.dateNaming = parseDatePattern("%Y%m%d").pattern; },
         {"ask: En ve Boy bilgileri boş bırakılmış. Dolayısı ile boyutlandırma yapılmayacak. "
          "İşleme devam etmek istiyor musunuz?"},
         CheckOutcome::Proceed},
        {"names by date and resizing, the naming index at none",
         [](Job& j) {
             // Both sizes are given and the ratios are kept, so neither the empty size question
             // nor the ratio question appears. The one question left must speak of naming although
             // the index is -1, because the date pattern is set.
             j.widthText = "800";
             j.heightText = "600";
             j.keepRatios = true;
             j.namingIndex = -1;
             j.dateNaming = parseDatePattern("%Y%m%d").pattern;
         },
         {"ask: Boyutlandırma, İsimlendirme ve döndürme işlemine başlanacak. İşleme devam etmek "
          "istiyor musunuz?"},
         CheckOutcome::Proceed},
        {"resizing with names unchanged and ratios not kept",
         [](Job& j) {
             // The ratio flag is left at its default, and that alone brings the second question.
             // The naming index is left alone too, so the first question says that names stay as
             // they are.
             j.widthText = "800";
             j.heightText = "600";
         },
         {"ask: İsimlendirme işlemi yapılmadan sadece boyutlandırma ve döndürme yapılacak. "
          "İşleme devam etmek istiyor musunuz?",
          "ask: Fotoğraflara boyutlandırma yapılacak fakat fotoğraf oranlarını koruma "
          "seçeneğini işaretlemediniz. Yine de işleme devam etmek istiyor musunuz?"},
         CheckOutcome::Proceed},
        {"resizing and renaming with a size limit",
         [](Job& j) {
             // Keeping the ratios removes the ratio question, so the size limit question follows
             // directly after the general one.
             j.widthText = "800";
             j.heightText = "600";
             j.namingIndex = 1;
             j.keepRatios = true;
             j.sizeLimitText = "200";
         },
         {"ask: Boyutlandırma, İsimlendirme ve döndürme işlemine başlanacak. İşleme devam etmek "
          "istiyor musunuz?",
          sizeLimitQuestion("200")},
         CheckOutcome::Proceed},
    };
    for (const CheckRow& row : rows) {
        Job job;
        // A valid starting point for every row; without it the folder and target checks would stop
        // the job before the check a row is about. A fresh job and prompter per row keep texts and
        // settings from leaking into the next one.
        job.sourceFolders = {"/photos/Tatil"};
        job.target = "/out";
        row.set(job);
        ScriptedPrompter prompter;
        // The check has to run before the next line, since it is what fills the prompter's record.
        EXPECT_EQ(checkJob(job, prompter), row.outcome) << row.name;
        EXPECT_EQ(prompter.shown, row.shown) << row.name;
    }
}

// --- What a run shows ------------------------------------------------------

// What the user sees of a run, in order: the log pane's lines and the
// message boxes. It can cancel the run once a photo is done, as İptal does.
class Screen final : public RunListener {
  public:
    void logLine(const std::string& line) override { log.push_back(line); }
    void qualityChanged(int position) override { trackBar.push_back(position); }
    // Both quality messages and the summary go into the same list, so a test that compares boxes
    // also checks the order in which they appear.
    void qualityStopMessage(const std::string& text) override { boxes.push_back(text); }
    void qualityLoweredMessage(const std::string& text) override { boxes.push_back(text); }
    void summary(const std::string& text) override { boxes.push_back(text); }
    // The flag set here is the one the run was given by address, so with three photos in the
    // folder a cancelled run stops after the first and reports 1. Nothing sets it back: another
    // run on the same screen would start out cancelled.
    void progress(const RunProgress&) override {
        if (cancelAfterAPhoto) {
            cancel = true;
        }
    }

    std::vector<std::string> log;
    std::vector<std::string> boxes;
    std::vector<int> trackBar;
    bool cancelAfterAPhoto = false;
    std::atomic<bool> cancel{false};
};

// Shared ground for tests that run real jobs: a temporary folder with a photo folder "Tatil" in
// it, and a screen that records what the run reports. gtest builds a new fixture for each test,
// but tests that loop over rows share one and must clear the screen and folders themselves.
class RunTexts : public ::testing::Test {
  public:
    // The image library is set up before anything else, as the tests write and read real JPEG
    // files from here on. A derived fixture that overrides this must call it first, or the photo
    // folder does not exist yet.
    void SetUp() override {
        test::initTestVips();
        photos = dir.mkdir("Tatil");
    }

    void addPhoto(const std::string& name, test::JpegRecipe recipe = {}) {
        test::writeJpeg(photos + "/" + name, recipe);
    }

    // The screen serves twice, as the listener and as the owner of the cancel flag. The job goes
    // straight to the batch without checkJob, so tests can run settings that the checks would have
    // stopped, such as a negative height.
    RunResult run(const Job& job, ImageLibrary& images) {
        RunServices services{images, screen, nullptr, &screen.cancel};
        return runBatch(job, services);
    }

    // A job that neither renames, resizes nor rotates until a test sets more. The output folder is
    // not created here. Results land in a subfolder named after the source folder, so photos from
    // "Tatil" end up in "out/Tatil".
    Job job() const {
        Job job;
        job.sourceFolders = {photos};
        job.target = dir / "out";
        return job;
    }

    TempDir dir;
    std::string photos;
    Screen screen;
};

struct SummaryRow {
    const char* name;
    std::vector<std::string> broken;  // files in the folder that are no photos
    bool cancel;
    std::string summary;
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as
// SummaryRow. Failures then show the row's name instead of a dump of its bytes.
void PrintTo(const SummaryRow& row, std::ostream* out) {
    *out << row.name;
}

class SummaryTexts : public RunTexts, public ::testing::WithParamInterface<SummaryRow> {};

// Three good photos are there in every case, so the numbers follow from the row: 3 when all goes
// well, 1 when the first progress report cancels, and 3 plus 2 failed when two broken files are
// added.
TEST_P(SummaryTexts, SaySoInTurkish) {
    const SummaryRow& row = GetParam();
    addPhoto("IMG_0001.jpg");
    addPhoto("IMG_0002.jpg");
    addPhoto("IMG_0003.jpg");
    for (const std::string& name : row.broken) {
        // The name ends in .jpg, so the run takes the file for a photo and fails only when it
        // reads the contents.
        dir.write("Tatil/" + name, "not a jpeg at all");
    }
    screen.cancelAfterAPhoto = row.cancel;
    Job rotate = job();
    // A rotation forces each photo to be decoded. A job that only copies never looks inside the
    // files, and the broken ones would not fail.
    rotate.rotationIndex = 1;
    VipsImageLibrary images;
    (void)run(rotate, images);
    // Comparing the whole list also proves that no quality message came before the summary.
    EXPECT_EQ(screen.boxes, std::vector<std::string>{row.summary});
}

INSTANTIATE_TEST_SUITE_P(
    UserTexts, SummaryTexts,
    ::testing::Values(
        SummaryRow{"done", {}, false, "İşlem başarıyla tamamlandı. İşlenen Fotoğraf Sayısı : 3"},
        SummaryRow{"cancelled", {}, true, "İşlem iptal edildi. İşlenen Fotoğraf Sayısı : 1"},
        // Counts the photos written; the failed ones on a line of their own.
        SummaryRow{"something failed",
                   {"IMG_0004.jpg", "IMG_0005.jpg"},
                   false,
                   "İşlem tamamlandı. İşlenen Fotoğraf Sayısı : 3\n"
                   "İşlenemeyen Fotoğraf Sayısı : 2"}),
    [](const ::testing::TestParamInfo<SummaryRow>& info) {
        // gtest allows only letters, digits and underscores in the name of a parameterized test,
        // so "something failed" becomes "something_failed".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// A photo whose output replaces the output of an earlier photo of the run
// gets a line after its own; the summary counts them on a line of its own.
TEST_F(RunTexts, OutputsReplacedWithinTheRun) {
    struct Row {
        const char* name;
        bool brokenToo;
        std::string summary;
    };
    const std::vector<Row> rows{
        {"nothing failed", false,
         "İşlem başarıyla tamamlandı. İşlenen Fotoğraf Sayısı : 3\n"
         "Üzerine Yazılan Fotoğraf Sayısı : 2"},
        {"a photo failed too", true,
         "İşlem tamamlandı. İşlenen Fotoğraf Sayısı : 3\n"
         "İşlenemeyen Fotoğraf Sayısı : 1\n"
         "Üzerine Yazılan Fotoğraf Sayısı : 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one temporary folder. Clearing sources and outputs makes every
        // replacement come from this run alone and not from files the previous row wrote.
        std::filesystem::remove_all(photos);
        std::filesystem::remove_all(dir / "out");
        photos = dir.mkdir("Tatil");
        screen.log.clear();
        screen.boxes.clear();
        // Renaming keeps the number and drops the prefix, so all three photos want the same output
        // name. The first one writes it and the other two replace it, which gives 3 processed and
        // 2 replaced.
        addPhoto("DSC_0001.jpg");
        addPhoto("IMG_0001.jpg");
        addPhoto("P_0001.jpg");
        if (row.brokenToo) {
            // This name sorts behind the others and carries the same number, but the photo fails
            // when read and writes nothing. The count of replacements therefore stays at 2.
            dir.write("Tatil/Z_0001.jpg", "not a jpeg at all");
        }
        Job renamed = job();
        renamed.namingIndex = 1;
        renamed.rotationIndex = 1;
        VipsImageLibrary images;
        (void)run(renamed, images);
        // A log line joins folder and file name without a slash, while the photo that was replaced
        // is named by its full path. The third photo names the second, not the first: the line
        // tells whose output was there last.
        std::vector<std::string> expected{
            photos,
            photos + "DSC_0001.jpg",
            photos + "IMG_0001.jpg",
            photos + "IMG_0001.jpg : aynı adla daha önce yazılan " + photos +
                "/DSC_0001.jpg fotoğrafının üzerine yazıldı",
            photos + "P_0001.jpg",
            photos + "P_0001.jpg : aynı adla daha önce yazılan " + photos +
                "/IMG_0001.jpg fotoğrafının üzerine yazıldı",
        };
        if (row.brokenToo) {
            expected.push_back(photos + "Z_0001.jpg");
            expected.push_back(photos + "Z_0001.jpg : okunamadı (JPEG değil)");
        }
        EXPECT_EQ(screen.log, expected);
        EXPECT_EQ(screen.boxes, std::vector<std::string>{row.summary});
    }
}

// The line fotobatch-cli closes every run with, on standard error.
TEST(UserTexts, TotalsLine) {
    struct Row {
        // All three are in bytes. A limit of 0 means that there is none, and the line then says so
        // instead of giving a count of photos over it.
        std::int64_t before, after, limit;
        int over;
        std::string line;
    };
    // Dots group the thousands and a comma marks the decimals: 3293053 / 1048576 is 3,1 MB and
    // 235725 / 1024 is 230,2 K. The last row sits on the change of unit: 1048576 bytes is the
    // first value shown in MB, while one byte less is still shown in K and rounds up to 1024,0.
    const std::vector<Row> rows{
        {3293053, 235725, 150 * 1024, 2,
         "Toplam boyut: önce 3.293.053 bayt (3,1 MB), sonra 235.725 bayt (230,2 K); 150K "
         "sınırını aşan fotoğraf: 2"},
        {0, 0, 0, 0, "Toplam boyut: önce 0 bayt (0,0 K), sonra 0 bayt (0,0 K); boyut sınırı yok"},
        {1048576, 1048575, 0, 0,
         "Toplam boyut: önce 1.048.576 bayt (1,0 MB), sonra 1.048.575 bayt (1024,0 K); boyut "
         "sınırı yok"},
    };
    for (const Row& row : rows) {
        RunTotals totals;
        totals.sourceBytes = row.before;
        totals.outputBytes = row.after;
        totals.limitBytes = row.limit;
        totals.overLimit = row.over;
        EXPECT_EQ(totalsLine(totals), row.line);
    }
}

// A dry run's listing: each folder with its output folder, each photo with
// its output path and what would be done, every replacement, and the count.
TEST_F(RunTexts, DryRunListing) {
    addPhoto("DSC_0001.jpg", {.width = 1200, .height = 800});
    addPhoto("IMG_0001.jpg", {.width = 300, .height = 200});
    dir.write("Tatil/bozuk.jpg", "not a jpeg at all");
    // A second source folder with the same last name shares the output folder "out/Tatil" with the
    // first. Its IMG_0001.jpg therefore collides with the one in the first folder, even when names
    // are unchanged.
    const std::string other = dir.mkdir("Kis/Tatil");
    test::writeJpeg(other + "/IMG_0001.jpg", {.width = 640, .height = 480});
    dir.mkdir("out/Tatil");
    // Only the second row meets this file: the first gives the photo a new name and the third
    // writes to another folder.
    dir.write("out/Tatil/DSC_0001.jpg", "there before");
    const std::string out = dir / "out/Tatil";
    const std::string a = photos + "/DSC_0001.jpg";
    const std::string b = photos + "/IMG_0001.jpg";
    // Listed before the other two photos in every row: "bozuk" comes before "DSC" only when upper
    // and lower case are treated alike.
    const std::string c = photos + "/bozuk.jpg";
    const std::string d = other + "/IMG_0001.jpg";
    struct Row {
        const char* name;
        std::function<void(Job&)> set;
        std::vector<std::string> lines;
    };
    // In the first row nothing is decoded, so the broken file counts as a copy like the rest, and
    // having no number it keeps its name. The other three all become 00000001.JPG, which makes two
    // replacements, each naming the photo just before it.
    const std::vector<Row> rows{
        {"copied under new names",
         [](Job& j) { j.namingIndex = 1; },
         {photos + " → " + out, c + " → " + out + "/bozuk.jpg : kopyalanacak",
          a + " → " + out + "/00000001.JPG : kopyalanacak, 1200x800",
          b + " → " + out + "/00000001.JPG : kopyalanacak, 300x200",
          b + " : aynı adla daha önce yazılacak " + a + " fotoğrafının üzerine yazılacak",
          other + " → " + out, other + " : " + photos + " klasörüyle aynı hedef klasöre yazılacak",
          d + " → " + out + "/00000001.JPG : kopyalanacak, 640x480",
          d + " : aynı adla daha önce yazılacak " + b + " fotoğrafının üzerine yazılacak",
          "Deneme tamamlandı, hiçbir şey yazılmadı. Fotoğraf Sayısı : 4",
          "Yazılacak : 0, Kopyalanacak : 4, İşlenemeyecek : 0",
          "Üzerine Yazılacak Fotoğraf Sayısı : 2"}},
        {"fitted under a limit",
         [](Job& j) {
             // Fitting keeps the ratio: 1200x800 shrinks by three to 400x267 (266,7 rounded) and
             // 640x480 to 400x300. A 300x200 photo already fits and is not enlarged, yet it is
             // still written again. The broken file now has to be decoded, so it counts as
             // failing.
             j.widthText = "400";
             j.heightText = "400";
             j.keepRatios = true;
             j.sizeLimitText = "150";
             j.quality = 90;
         },
         {photos + " → " + out,
          c + " → " + out + "/bozuk.jpg : işlenemeyecek: okunamadı (JPEG değil)",
          a + " → " + out +
              "/DSC_0001.jpg : yazılacak, 1200x800 → 400x267 (400x400 kutusuna sığdırılacak), "
              "başlangıç kalitesi 90, en çok 150K",
          a + " : var olan dosyanın üzerine yazılacak",
          b + " → " + out +
              "/IMG_0001.jpg : yazılacak, 300x200 → 300x200 (zaten 400x400 kutusuna sığıyor), "
              "başlangıç kalitesi 90, en çok 150K",
          other + " → " + out, other + " : " + photos + " klasörüyle aynı hedef klasöre yazılacak",
          d + " → " + out +
              "/IMG_0001.jpg : yazılacak, 640x480 → 400x300 (400x400 kutusuna sığdırılacak), "
              "başlangıç kalitesi 90, en çok 150K",
          d + " : aynı adla daha önce yazılacak " + b + " fotoğrafının üzerine yazılacak",
          "Deneme tamamlandı, hiçbir şey yazılmadı. Fotoğraf Sayısı : 4",
          "Yazılacak : 3, Kopyalanacak : 0, İşlenemeyecek : 1",
          "Üzerine Yazılacak Fotoğraf Sayısı : 1", "Üzerine Yazılacak Var Olan Dosya Sayısı : 1"}},
        {"resized exactly and turned, into the source folder itself",
         [this](Job& j) {
             // The target is the parent of the source folder, so adding the folder's name leads
             // back to the source itself and each photo would overwrite itself. Without kept
             // ratios the size is exactly 400x300, and the quarter turn after it makes 300x400.
             j.sourceFolders = {photos};
             j.target = dir.path();
             j.widthText = "400";
             j.heightText = "300";
             j.rotationIndex = 1;
         },
         {photos + " → " + dir.path() + "/Tatil",
          c + " → " + dir.path() + "/Tatil/bozuk.jpg : işlenemeyecek: okunamadı (JPEG değil)",
          a + " → " + dir.path() +
              "/Tatil/DSC_0001.jpg : yazılacak, 1200x800 → 300x400 (tam 400x300 boyutuna "
              "getirilecek, saat yönünde 90 derece döndürülecek), kalite 85",
          a + " : fotoğrafın kendisinin üzerine yazılacak",
          b + " → " + dir.path() +
              "/Tatil/IMG_0001.jpg : yazılacak, 300x200 → 300x400 (tam 400x300 boyutuna "
              "getirilecek, saat yönünde 90 derece döndürülecek), kalite 85",
          b + " : fotoğrafın kendisinin üzerine yazılacak",
          "Deneme tamamlandı, hiçbir şey yazılmadı. Fotoğraf Sayısı : 3",
          "Yazılacak : 2, Kopyalanacak : 0, İşlenemeyecek : 1",
          "Üzerine Yazılacak Var Olan Dosya Sayısı : 2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Job planned = job();
        // Set before the row's own changes, so that the last row can cut the list down to one
        // folder.
        planned.sourceFolders = {photos, other};
        row.set(planned);
        VipsImageLibrary images;
        // A forecast writes nothing, so the rows can share the same folders without clearing them.
        // The same job goes to both calls, as the lines are worded from its settings as well as
        // from the forecast.
        EXPECT_EQ(forecastLines(planned, forecastRun(planned, images)), row.lines);
    }
}

// An update: the photos it skips, in the run's log and summary and in the
// dry run's listing and count.
TEST_F(RunTexts, AnUpdateSaysWhatItSkips) {
    addPhoto("IMG_0001.jpg", {.width = 300, .height = 200});
    addPhoto("IMG_0002.jpg", {.width = 300, .height = 200});
    dir.mkdir("out/Tatil");
    // Written after the photo on purpose, since the age of the output decides. Its contents are
    // plain text and it still counts as up to date, so an update does not look inside.
    dir.write("out/Tatil/IMG_0001.jpg", "written after its source");
    const std::string out = dir / "out/Tatil";
    Job update = job();
    update.rotationIndex = 2;
    update.update = true;
    VipsImageLibrary images;
    // The forecast must come before the run: once the run has written IMG_0002.jpg, that photo
    // would be up to date as well and the listing would show two skipped.
    EXPECT_EQ(forecastLines(update, forecastRun(update, images)),
              (std::vector<std::string>{
                  photos + " → " + out,
                  photos + "/IMG_0001.jpg → " + out + "/IMG_0001.jpg : güncel, atlanacak",
                  photos + "/IMG_0002.jpg → " + out +
                      "/IMG_0002.jpg : yazılacak, 300x200 → 300x200 (saat yönünde 180 derece "
                      "döndürülecek), kalite 85",
                  "Deneme tamamlandı, hiçbir şey yazılmadı. Fotoğraf Sayısı : 2",
                  "Yazılacak : 1, Kopyalanacak : 0, İşlenemeyecek : 0",
                  "Güncel Olduğu İçin Atlanacak Fotoğraf Sayısı : 1"}));
    (void)run(update, images);
    // A skipped photo still gets its own line first and the reason in a second one. In the summary
    // it is left out of the processed count, which is why that says 1 for two photos.
    EXPECT_EQ(screen.log, (std::vector<std::string>{photos, photos + "IMG_0001.jpg",
                                                    photos + "IMG_0001.jpg : güncel, atlandı",
                                                    photos + "IMG_0002.jpg"}));
    EXPECT_EQ(screen.boxes,
              std::vector<std::string>{"İşlem başarıyla tamamlandı. İşlenen Fotoğraf Sayısı : 1\n"
                                       "Güncel Olduğu İçin Atlanan Fotoğraf Sayısı : 1"});
}

TEST_F(RunTexts, QualityMessages) {
    // A detailed photo cannot get under 1 K: from quality 12 it is written
    // at 12, 11 and 10, each time more than twice the limit, so the track bar
    // goes down with it.
    addPhoto("IMG_0042.jpg", {.width = 600, .height = 400});
    Job limited = job();
    limited.namingIndex = 1;
    limited.rotationIndex = 1;
    // The limit is typed in K, so this is 1024 bytes.
    limited.sizeLimitText = "1";
    limited.quality = 12;
    VipsImageLibrary images;
    (void)run(limited, images);
    // The bar moves one step down after each attempt that is too large: 11 after the one at 12, 10
    // after 11, and 9 after 10, where no further attempt follows.
    EXPECT_EQ(screen.trackBar, (std::vector<int>{11, 10, 9}));
    // The message about the single photo comes first and uses its new name, not IMG_0042.jpg. The
    // general one about lowered quality follows, then the summary, which still counts the photo as
    // processed because it was written although too large.
    EXPECT_EQ(screen.boxes,
              (std::vector<std::string>{
                  "00000042.JPG isimli fotoğraf 1K boyutuna küçültülemedi. Fotoğraf için "
                  "belirttiğiniz ebatlar ile maksimum dosya boyutu arasında büyük bir farklılık "
                  "olabilir.",
                  "Tüm fotoğrafların küçültülmesinde maksimum dosya boyutuna uyum sağlaması için "
                  "baştan belirlediğiniz kalite oranı kullanılamadı. Lütfen fotoğraf kalitelerini "
                  "kontrol ediniz.",
                  "İşlem başarıyla tamamlandı. İşlenen Fotoğraf Sayısı : 1"}));
}

// The real library, with a rotation that fails as it would when memory runs
// out.
class RotationFails final : public ImageLibrary {
  public:
    // Handles come from the wrapped library and go back to it in the other calls, so a handle made
    // here must not be passed to a different library object.
    ImageHandle MclImgCreate() override { return real_.MclImgCreate(); }
    MclStatus MclSimpleReadImage(const std::string& path, std::int32_t flags,
                                 ImageHandle image) override {
        return real_.MclSimpleReadImage(path, flags, image);
    }
    MclStatus MclImgResampleToFit(ImageHandle image, std::int32_t width, std::int32_t height,
                                  std::int32_t reserved1, std::int32_t reserved2) override {
        return real_.MclImgResampleToFit(image, width, height, reserved1, reserved2);
    }
    MclStatus MclImgResample(ImageHandle image, std::int32_t width, std::int32_t height) override {
        return real_.MclImgResample(image, width, height);
    }
    // The one call that is not passed on. Reading works as usual before it, so the failure the run
    // reports can only be that of the rotation.
    MclStatus MclImgRotate(ImageHandle, std::int32_t) override { return MclStatus::OutOfMemory; }
    MclStatus MclSimpleWriteImage(ImageHandle image, const std::string& path, std::int32_t format,
                                  double quality) override {
        return real_.MclSimpleWriteImage(image, path, format, quality);
    }
    MclStatus MclImgEncode(ImageHandle image, double quality, std::int64_t& size) override {
        return real_.MclImgEncode(image, quality, size);
    }
    MclStatus MclImgWriteEncoded(ImageHandle image, const std::string& path) override {
        return real_.MclImgWriteEncoded(image, path);
    }
    int MclImgLastErrno(ImageHandle image) override { return real_.MclImgLastErrno(image); }
    MclStatus MclImgGetSize(ImageHandle image, std::int32_t& width, std::int32_t& height) override {
        return real_.MclImgGetSize(image, width, height);
    }
    void MclImgFree(ImageHandle image) override { real_.MclImgFree(image); }

  private:
    VipsImageLibrary real_;
};

// A photo that fails gets its log line, " : " and the reason; a cause in
// brackets may follow (its words depend on the system's error).
TEST_F(RunTexts, FailureReasons) {
    struct Row {
        const char* name;
        // Gets the fixture besides the job, because most failures are staged on disk: a folder
        // where a file should be, or a file where a folder should be.
        std::function<void(RunTexts&, Job&)> set;
        bool rotationFails;
        std::string reason;
    };
    const std::vector<Row> rows{
        {"not a JPEG",
         [](RunTexts& t, Job& j) {
             t.dir.write("Tatil/a.jpg", "not a jpeg at all");
             j.rotationIndex = 1;
         },
         false, "okunamadı"},
        {"a folder named like a photo, copied",
         [](RunTexts& t, Job& j) {
             // The folder is picked up by its .jpg name. Renaming alone makes this a copy job, so
             // the failure comes from copying and not from reading.
             t.dir.mkdir("Tatil/a.jpg");
             j.namingIndex = 1;
         },
         false, "kopyalanamadı"},
        {"a folder in the way of the output",
         [](RunTexts& t, Job& j) {
             t.addPhoto("a.jpg");
             // The photo itself is fine and is read and turned; only the last step fails, because
             // a folder already holds the name of the output file.
             t.dir.mkdir("out/Tatil/a.jpg");
             j.rotationIndex = 1;
         },
         false, "yazılamadı"},
        {"the output folder cannot be made",
         [](RunTexts& t, Job& j) {
             t.addPhoto("a.jpg");
             // The target is an ordinary file, so no "Tatil" folder can be created beneath it.
             j.target = t.dir.write("a file", "");
             j.rotationIndex = 1;
         },
         false, "klasör oluşturulamadı"},
        {"a negative height",
         [](RunTexts& t, Job& j) {
             t.addPhoto("a.jpg");
             j.widthText = "100";
             // The checks before a run would stop this value, but the test calls the batch
             // directly, so it gets as far as the resizing and fails there.
             j.heightText = "-5";
         },
         false, "boyutlandırılamadı"},
        {"the rotation fails",
         [](RunTexts& t, Job& j) {
             t.addPhoto("a.jpg");
             j.rotationIndex = 2;
         },
         true, "döndürülemedi"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row stages its own a.jpg, once as a file and once as a folder, so what the previous
        // row left behind has to go first.
        std::filesystem::remove_all(photos);
        std::filesystem::remove_all(dir / "out");
        photos = dir.mkdir("Tatil");
        screen.log.clear();
        Job failing = job();
        row.set(*this, failing);
        VipsImageLibrary real;
        RotationFails rotationFails;
        // The two libraries are different types with no common one the conditional operator could
        // pick, so both sides are cast to the base class.
        ImageLibrary& images = row.rotationFails ? static_cast<ImageLibrary&>(rotationFails)
                                                 : static_cast<ImageLibrary&>(real);
        RunResult result = run(failing, images);
        EXPECT_EQ(result.failed, 1);
        // An assertion that ends the test, since the next line reads the third entry. The three
        // are the folder, the photo and the photo with its reason.
        ASSERT_EQ(screen.log.size(), 3u);
        const std::string& line = screen.log[2];
        const std::string expected = photos + "a.jpg : " + row.reason;
        // Either the bare reason or the reason with something in brackets behind it passes. Any
        // other text after the reason fails, so a misspelled ending is still caught.
        EXPECT_TRUE(line == expected || (line.starts_with(expected + " (") && line.ends_with(")")))
            << line;
    }
}

// --- Boundaries ------------------------------------------------------------

class Boundaries : public RunTexts {
  public:
    // The base goes first because it creates the folder. The single letter is no JPEG, which does
    // no harm with the scripted library and lets a test recognize a plain copy by its contents.
    void SetUp() override {
        RunTexts::SetUp();
        dir.write("Tatil/a.jpg", "a");
    }
};

TEST_F(Boundaries, AFileOfExactlyTheLimitFits) {
    // The limit of 2 K is 2048 bytes. A first encode of exactly that size is kept at quality 50;
    // one byte more forces a second try at 49, which comes to 1000 bytes and fits.
    for (long long size : {2048LL, 2049LL}) {
        ScriptedImageLibrary images;
        images.scriptSizes("a.jpg", 50, {size, 1000});
        Job limited = job();
        limited.rotationIndex = 1;
        limited.sizeLimitText = "2";
        limited.quality = 50;
        (void)run(limited, images);
        std::vector<std::string> encodes;
        for (const std::string& call : images.calls) {
            // Keeps only the encode and write calls, so that creating, reading, rotating and
            // freeing do not have to be listed here.
            if (call.starts_with("encode") || call.starts_with("write")) {
                encodes.push_back(call);
            }
        }
        const std::vector<std::string> expected =
            size == 2048
                ? std::vector<std::string>{"encode 50", "write-encoded a.jpg"}
                : std::vector<std::string>{"encode 50", "encode 49", "write-encoded a.jpg"};
        EXPECT_EQ(encodes, expected) << size;
    }
}

TEST_F(Boundaries, ARatioOfExactlyTwoLeavesTheTrackBar) {
    // With a limit of 1024 bytes, 2048 is exactly twice the limit and 2049 just above. Both need a
    // second encode at 49, which fits with 1024 bytes, but only the larger one moves the track bar
    // and lowers the quality the run ends with.
    for (long long size : {2048LL, 2049LL}) {
        // Both sizes run on the same screen, so what the first one left there would be counted for
        // the second.
        screen.trackBar.clear();
        screen.boxes.clear();
        ScriptedImageLibrary images;
        images.scriptSizes("a.jpg", 50, {size, 1024});
        Job limited = job();
        limited.rotationIndex = 1;
        limited.sizeLimitText = "1";
        limited.quality = 50;
        RunResult result = run(limited, images);
        EXPECT_EQ(result.finalQuality, size == 2048 ? 50 : 49) << size;
        EXPECT_EQ(screen.trackBar, size == 2048 ? std::vector<int>{} : std::vector<int>{49})
            << size;
        // The summary is the one box in both cases.
        EXPECT_EQ(screen.boxes.size(), size == 2048 ? 1u : 2u) << size;  // the lowered message
    }
}

TEST_F(Boundaries, ANegativeWidthWithRotationZeroIsWrittenAgainNotCopied) {
    // The output folder is not cleared between the two rows. The row that expects no copy goes
    // first, when there is no earlier copy yet that could be mistaken for its result.
    for (const char* width : {"-5", ""}) {
        ScriptedImageLibrary images;
        // The name is qualified because the local variable of the same name already hides the
        // method at this point.
        Job job = RunTexts::job();
        job.widthText = width;
        job.rotationIndex = 0;
        job.namingIndex = 1;
        (void)run(job, images);
        // A copy job does not start the image library at all.
        EXPECT_EQ(images.calls, std::string(width).empty()
                                    ? (std::vector<std::string>{})
                                    : (std::vector<std::string>{"create", "read a.jpg 0 7",
                                                                "write a.jpg 2 85", "free 7"}))
            << width;
        // The output matches the source's single letter only if the file was copied, so this
        // confirms on disk what the list of calls says.
        EXPECT_EQ(test::readFile(dir / "out/Tatil/a.jpg") == "a", std::string(width).empty())
            << width;
    }
}

}  // namespace
}  // namespace fb
