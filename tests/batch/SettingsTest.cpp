// The settings file: where it lives, the 255-character rule, loading and
// saving a job through a real ayarlar.ini, and what a failed write leaves.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Cp1254.h"
#include "Settings.h"
#include "TempDir.h"

// Exercises settings storage against real files in a temporary folder, comparing exact bytes as
// well as the values a job gets back. Most tests write a file by hand or through saveJobSettings,
// then read it with a new SettingsFile, so the result comes from disk. The path rule looks beside
// the running program first, which a test cannot move for itself. So pathSeenFrom copies this
// executable elsewhere and starts it with an environment variable set, and a static initializer in
// the copy reports the path and exits before main. The environment is shared process state, so
// tests change it through scoped objects.
extern char** environ;

namespace fb {
namespace {

using test::readFile;
using test::ScopedEnv;
using test::TempDir;

// When a test starts a copy of this executable with this variable set, the
// copy only writes its settingsFilePath() to the file the variable names:
// the way to see the path from a program in a folder of the test's choosing.
constexpr const char* kPrintPathVariable = "FOTOBATCH_TEST_PRINT_SETTINGS_PATH";

// Dynamic initialization runs this before main, so a child started by pathSeenFrom exits before
// any test runs in it. Nothing reads the constant; it exists for its initializer.
[[maybe_unused]] const bool kPrintPathChild = [] {
    if (const char* out = std::getenv(kPrintPathVariable)) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. A named stream would lose its buffered text, because _Exit runs no
        // destructors.
        std::ofstream(out) << settingsFilePath();
        std::_Exit(0);
    }
    return false;
}();

// GoogleTest builds a new fixture object for each test, so no ayarlar.ini carries over from one
// test to the next.
class SettingsTest : public testing::Test {
  protected:
    std::string path() const { return dir_ / "ayarlar.ini"; }
    std::string givenFile(std::string_view bytes) { return dir_.write("ayarlar.ini", bytes); }

    // Starts from a default Job and a newly opened file, so nothing remembered by a SettingsFile
    // that a test wrote through can hide a bad write.
    Job loaded() {
        Job job;
        loadJobSettings(SettingsFile(path()), job);
        return job;
    }

    TempDir dir_;
    // Must stay declared after dir_: members are initialized in declaration order, and this one's
    // value is built from dir_. Child processes inherit the variable too.
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "config"};
};

// The values differ from those a missing file gives, for instance quality 70 against 85 and ratios
// ticked, so a setting that fails to load shows up. The target has Turkish letters that take one
// byte in code page 1254 but two in UTF-8.
Job sampleJob() {
    Job job;
    job.sourceFolders = {"/foto/a"};
    job.widthText = "1,024";
    job.heightText = "768";
    job.target = "/home/gül/Çıktı Klasörü";
    job.namingIndex = 1;
    job.rotationIndex = 2;
    job.keepRatios = true;
    job.quality = 70;
    job.sizeLimitText = "500";
    return job;
}

// Leaves out sourceFolders, which are not stored in the file; tests that care check them
// separately.
void expectSameSettings(const Job& actual, const Job& expected) {
    EXPECT_EQ(actual.widthText, expected.widthText);
    EXPECT_EQ(actual.heightText, expected.heightText);
    EXPECT_EQ(actual.target, expected.target);
    EXPECT_EQ(actual.namingIndex, expected.namingIndex);
    EXPECT_EQ(actual.rotationIndex, expected.rotationIndex);
    EXPECT_EQ(actual.keepRatios, expected.keepRatios);
    EXPECT_EQ(actual.quality, expected.quality);
    EXPECT_EQ(actual.sizeLimitText, expected.sizeLimitText);
}

TEST_F(SettingsTest, SavedJobLoadsBackInTheFileOrderOfCode1254) {
    SettingsFile settings(path());
    const Job job = sampleJob();
    ASSERT_TRUE(saveJobSettings(settings, job));
    // The hex bytes are the 1254 forms of the target's letters, such as FC for ü and FD for ı. A
    // hex escape takes in every hex digit after it, so a letter from a to f following one would
    // need the literal split.
    EXPECT_EQ(readFile(path()),
              "[Config]\nEn=1,024\nBoy=768\nHedef=/home/g\xFCl/\xC7\xFDkt\xFD Klas\xF6r\xFC\n"
              "Isim=1\nCevir=2\nKalite=70\nOranlar=1\nBoyut=500\n");
    Job back;
    back.sourceFolders = {"/kept"};
    loadJobSettings(settings, back);
    expectSameSettings(back, job);
    EXPECT_EQ(back.sourceFolders, std::vector<std::string>{"/kept"});

    // Saving over the existing file replaces the values in place. An index of -1 is stored as it
    // is, and an empty text keeps its key with nothing after the equals sign.
    Job none;
    none.namingIndex = -1;
    none.rotationIndex = -1;
    ASSERT_TRUE(saveJobSettings(settings, none));
    EXPECT_EQ(readFile(path()),
              "[Config]\nEn=\nBoy=\nHedef=\nIsim=-1\nCevir=-1\nKalite=85\nOranlar=0\nBoyut=\n");
}

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
    // Loading into a job that is already filled in shows that the defaults overwrite old values
    // instead of leaving them.
    Job job = sampleJob();
    loadJobSettings(SettingsFile(path()), job);
    Job defaults;
    // A new Job has no size limit text; loading puts 10 there when the file has no value.
    defaults.sizeLimitText = "10";
    expectSameSettings(job, defaults);
    EXPECT_EQ(job.sourceFolders, std::vector<std::string>{"/foto/a"});
    EXPECT_FALSE(test::exists(path()));
}

// This and the next four functions share one signature, so a table row can name the field it
// checks by function pointer.
std::string qualityOf(const Job& j) {
    return std::to_string(j.quality);
}
std::string namingOf(const Job& j) {
    return std::to_string(j.namingIndex);
}
std::string rotationOf(const Job& j) {
    return std::to_string(j.rotationIndex);
}
std::string ratiosOf(const Job& j) {
    return j.keepRatios ? "ticked" : "not ticked";
}
std::string sizeLimitOf(const Job& j) {
    return j.sizeLimitText;
}

TEST_F(SettingsTest, StoredValuesAsTheWindowTakesThem) {
    struct Row {
        const char* key;
        const char* stored;
        std::string (*field)(const Job&);
        const char* expected;
    };
    // Quality above 100 is lowered to 100, while zero, negative or unreadable text gives 85. An
    // index past its list (0 to 1 for Isim, 0 to 3 for Cevir) becomes -1, but empty or non-numeric
    // text reads as 0, the first entry. Ratios are ticked only by exactly 1 after trimming, so 01
    // is not enough. The size limit stays text, and abc passes through unchanged.
    const Row rows[] = {
        {"Kalite", "150", qualityOf, "100"},
        {"Kalite", "100", qualityOf, "100"},
        {"Kalite", "1", qualityOf, "1"},
        {"Kalite", "70", qualityOf, "70"},
        {"Kalite", "0", qualityOf, "85"},
        {"Kalite", "-5", qualityOf, "85"},
        {"Kalite", "", qualityOf, "85"},
        {"Kalite", "abc", qualityOf, "85"},
        {"Kalite", "2147483647", qualityOf, "100"},
        // Beyond the 32-bit range the text reads as 0.
        {"Kalite", "2147483648", qualityOf, "85"},
        {"Isim", "5", namingOf, "-1"},
        {"Isim", "2", namingOf, "-1"},
        {"Isim", "-1", namingOf, "-1"},
        {"Isim", "1", namingOf, "1"},
        {"Isim", "", namingOf, "0"},
        {"Isim", "abc", namingOf, "0"},
        {"Cevir", "3", rotationOf, "3"},
        {"Cevir", "4", rotationOf, "-1"},
        {"Cevir", "-2", rotationOf, "-1"},
        {"Cevir", "", rotationOf, "0"},
        {"Oranlar", "1", ratiosOf, "ticked"},
        {"Oranlar", "01", ratiosOf, "not ticked"},
        {"Oranlar", "true", ratiosOf, "not ticked"},
        {"Oranlar", "0", ratiosOf, "not ticked"},
        {"Oranlar", "", ratiosOf, "not ticked"},
        // The profile reading trims blanks before the value is compared.
        {"Oranlar", "  1 ", ratiosOf, "ticked"},
        {"Boyut", "0", sizeLimitOf, "0"},
        {"Boyut", "", sizeLimitOf, "10"},
        {"Boyut", "abc", sizeLimitOf, "abc"},
        {"Boyut", "1,500", sizeLimitOf, "1,500"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.stored);
        givenFile("[Config]\n" + std::string(row.key) + "=" + row.stored + "\n");
        EXPECT_EQ(row.field(loaded()), row.expected);
    }
}

TEST_F(SettingsTest, NamingOutsideTheListIsSavedBackAsMinusOne) {
    givenFile("[Config]\nIsim=5\n");
    SettingsFile settings(path());
    Job job;
    loadJobSettings(settings, job);
    ASSERT_EQ(job.namingIndex, -1);
    ASSERT_TRUE(saveJobSettings(settings, job));
    // Reads the stored text itself: the 5 is gone from the file, not merely mapped to -1 again on
    // loading.
    EXPECT_EQ(settings.ReadSetting("Config", "Isim"), "-1");
    EXPECT_EQ(loaded().namingIndex, -1);
}

// The count is in characters, not bytes. 255 of them are 128 two-byte ş and 127 one-byte a, 383
// bytes in UTF-8, so a cut made by counting bytes would give a different text.
std::string turkishText(std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) {
        text += (i % 2 == 0) ? "ş" : "a";
    }
    return text;
}

TEST_F(SettingsTest, LongTargetFolderComesBackWhole) {
    SettingsFile settings(path());
    Job job = sampleJob();
    // 400 characters with the slash, well past 255. The target folder is exempt from the cut on
    // saving and on loading, but a plain ReadSetting would still shorten it, hence Whole below.
    job.target = "/" + turkishText(399);
    ASSERT_TRUE(saveJobSettings(settings, job));
    EXPECT_EQ(loaded().target, job.target);
    EXPECT_EQ(settings.ReadSetting("Config", "Hedef", SettingLength::Whole), job.target);
}

TEST_F(SettingsTest, ShortValueIsCutTo255CharactersWhenWrittenAndWhenRead) {
    const std::string longText = turkishText(300);
    const std::string cut = turkishText(255);

    // Written by this program: cut on the way in.
    SettingsFile settings(path());
    Job job = sampleJob();
    job.widthText = longText;
    ASSERT_TRUE(saveJobSettings(settings, job));
    // Reading with Whole shows that the file itself holds just 255 characters; the default length
    // would cut here and hide an uncut write.
    EXPECT_EQ(settings.ReadSetting("Config", "En", SettingLength::Whole), cut);
    EXPECT_EQ(loaded().widthText, cut);

    // Written by someone else: cut on the way out.
    givenFile("[Config]\nBoy=" + *utf8ToCp1254(longText) + "\n");
    // The same stored 300 characters read as 255 by default and as 300 with Whole, so the limit
    // belongs to the reading and not to the file.
    EXPECT_EQ(settings.ReadSetting("Config", "Boy"), cut);
    EXPECT_EQ(settings.ReadSetting("Config", "Boy", SettingLength::Whole), longText);
    EXPECT_EQ(loaded().heightText, cut);
}

// A file another program wrote, with CRLF line endings: comments, blank
// lines, another section and keys in other letter case stay byte for byte.
TEST_F(SettingsTest, SavingKeepsAForeignFileApartFromItsValues) {
    givenFile(
        "; Ayarlar\r\n"
        "\r\n"
        "[Pencere]\r\n"
        "Sol=10\r\n"
        "\r\n"
        "[CONFIG]\r\n"
        "en = 640\r\n"
        "HEDEF=C:\\Foto\r\n"
        "; kalite 1-100\r\n"
        "kalite=50\r\n"
        "Ekstra=\xE7ok\r\n"
        "\r\n"
        "[Son]\r\n"
        "x=y\r\n");
    SettingsFile settings(path());
    ASSERT_TRUE(saveJobSettings(settings, sampleJob()));
    // Keys match whatever their letter case, and the spaces around the equals sign in the en line
    // survive. The comment that mentions kalite is not taken for the key. The five missing keys go
    // at the end of their section, before the blank line that precedes [Son], with the file's own
    // CRLF endings.
    EXPECT_EQ(readFile(path()),
              "; Ayarlar\r\n"
              "\r\n"
              "[Pencere]\r\n"
              "Sol=10\r\n"
              "\r\n"
              "[CONFIG]\r\n"
              "en = 1,024\r\n"
              "HEDEF=/home/g\xFCl/\xC7\xFDkt\xFD Klas\xF6r\xFC\r\n"
              "; kalite 1-100\r\n"
              "kalite=70\r\n"
              "Ekstra=\xE7ok\r\n"
              "Boy=768\r\n"
              "Isim=1\r\n"
              "Cevir=2\r\n"
              "Oranlar=1\r\n"
              "Boyut=500\r\n"
              "\r\n"
              "[Son]\r\n"
              "x=y\r\n");
    expectSameSettings(loaded(), sampleJob());
}

// Files edited by hand or damaged: whatever loads must save back and load
// the same, or every later run would stop at "Unable to write to".
TEST_F(SettingsTest, WhatLoadsFromAnOddFileSavesBackAndLoadsTheSame) {
    struct Row {
        const char* what;
        std::string file;
        const char* target;
    };
    // A NUL or a lone CR ends the value, so /foto is what loads in all three rows. The first row
    // passes a length because a string built from the literal alone would stop at its first NUL.
    const Row rows[] = {
        {"a NUL inside a value", std::string("[Config]\nHedef=/foto\0/x\nEn=8\0\n", 29), "/foto"},
        {"a CR alone inside a value", "[Config]\nHedef=/foto\r/x\nEn=8\n", "/foto"},
        {"CRs alone as line breaks", "[Config]\rHedef=/foto\rEn=8\r", "/foto"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        givenFile(row.file);
        const Job first = loaded();
        EXPECT_EQ(first.target, row.target);
        SettingsFile settings(path());
        ASSERT_TRUE(saveJobSettings(settings, first));
        expectSameSettings(loaded(), first);
    }
}

TEST_F(SettingsTest, ValueOutsideCode1254MakesTheFileUtf8AndReadsBack) {
    SettingsFile settings(path());
    Job job = sampleJob();
    // Code page 1254 has ğ and ç but not 日本, so this one value moves the whole file to UTF-8.
    job.target = "/foto/日本/ağaç";
    ASSERT_TRUE(saveJobSettings(settings, job));
    const std::string bytes = readFile(path());
    // The three leading bytes are the UTF-8 byte order mark.
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF[Config]\n"));
    EXPECT_NE(bytes.find("Hedef=/foto/日本/ağaç\n"), std::string::npos);
    expectSameSettings(loaded(), job);
}

TEST_F(SettingsTest, UnwritableLocationFailsWithThePath) {
    // A regular file stands where a folder is needed, so the path cannot be created even by root,
    // which permission bits would not stop.
    dir_.write("file.txt", "x");
    const std::string unwritable = dir_ / "file.txt/ayarlar.ini";
    SettingsFile settings(unwritable);
    const IniWriteResult result = saveJobSettings(settings, sampleJob());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Unable to write to " + unwritable);
    EXPECT_EQ(readFile(dir_ / "file.txt"), "x");
}

TEST_F(SettingsTest, SavingStopsAtTheFirstFailedWrite) {
    // A line break cannot be stored, so the third write (Hedef) fails.
    givenFile("[Config]\nKalite=40\n");
    SettingsFile settings(path());
    Job job = sampleJob();
    // Stored as it is, this text would become two lines, the second one a Kalite entry.
    job.target = "/foto\nKalite=5";
    const IniWriteResult result = saveJobSettings(settings, job);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Unable to write to " + path());
    // En and Boy were written before the failure and stay, as nothing is rolled back. Kalite comes
    // after Hedef in the saving order, so it keeps 40.
    EXPECT_EQ(readFile(path()), "[Config]\nKalite=40\nEn=1,024\nBoy=768\n");
}

TEST_F(SettingsTest, WriteSettingCreatesThePrivateFolder) {
    // Neither folder exists yet: the fixture only names config in the environment variable, so the
    // write has to create both levels.
    const std::string nested = dir_ / "config/fotobatch/ayarlar.ini";
    SettingsFile settings(nested);
    ASSERT_TRUE(settings.WriteSetting("Config", "En", "800"));
    EXPECT_EQ(readFile(nested), "[Config]\nEn=800\n");
    for (const char* folder : {"config", "config/fotobatch"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / folder).c_str(), &st), 0);
        // The mask drops the file type bits from st_mode, leaving the permissions: full access for
        // the owner and none for others.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

// A missing key, section or file cannot be told apart from an empty value.
TEST_F(SettingsTest, MissingAndEmptyValuesReadAsEmpty) {
    givenFile("[Config]\nEn=\n");
    const SettingsFile settings(path());
    EXPECT_EQ(settings.ReadSetting("Config", "En"), "");
    EXPECT_EQ(settings.ReadSetting("Config", "Boy"), "");
    EXPECT_EQ(settings.ReadSetting("Other", "En"), "");
    EXPECT_EQ(SettingsFile(dir_ / "none.ini").ReadSetting("Config", "En"), "");
}

// Looks in the folder of the running executable, found through Linux's /proc link. The error_code
// overloads report failure without throwing, and an unreadable link counts as no file.
bool settingsBesideTestProgram() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return !ec && std::filesystem::exists(exe.parent_path() / "ayarlar.ini", ec);
}

TEST_F(SettingsTest, PathFollowsTheXdgRule) {
    if (settingsBesideTestProgram()) {
        GTEST_SKIP() << "an ayarlar.ini beside the test program takes precedence";
    }
    const std::string home = dir_.mkdir("home");
    ScopedEnv homeEnv("HOME", home);
    struct Row {
        const char* what;
        std::optional<std::string> xdg;
        std::string expected;
    };
    // Only an absolute path in XDG_CONFIG_HOME is used; unset, empty and relative values all fall
    // back to .config under HOME. The nullopt row has no variable at all, unlike the empty one.
    const Row rows[] = {
        {"set", dir_ / "xdg", dir_ / "xdg/fotobatch/ayarlar.ini"},
        {"unset", std::nullopt, home + "/.config/fotobatch/ayarlar.ini"},
        {"empty", "", home + "/.config/fotobatch/ayarlar.ini"},
        {"relative", "relative/config", home + "/.config/fotobatch/ayarlar.ini"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Replaces the fixture's value for this one row and goes out of scope before the next.
        ScopedEnv xdg("XDG_CONFIG_HOME", row.xdg);
        EXPECT_EQ(settingsFilePath(), row.expected);
        EXPECT_EQ(SettingsFile().path(), row.expected);
    }
}

// Runs a copy of this test program from `folder` and returns the settings
// path it reports.
std::string pathSeenFrom(const TempDir& dir, const std::string& folder) {
    const std::string exe = folder + "/fotobatch";
    // It has to be a real copy: through a symbolic link, /proc/self/exe in the child would still
    // lead to the original folder.
    std::filesystem::copy_file("/proc/self/exe", exe,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    const std::string out = dir / "reported.txt";
    // Has to be set before the spawn, which hands environ to the child. This process is
    // unaffected, as its own initializer has already run.
    ScopedEnv request(kPrintPathVariable, out);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number instead of -1, so any nonzero result is a failure. The
    // bracketed texts match no expected path, so the caller's comparison fails and shows the
    // reason.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return "<not started>";
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code means something only after a normal exit, so WIFEXITED is tested first; a
    // child killed by a signal also counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "<failed>";
    }
    return readFile(out);
}

TEST_F(SettingsTest, FileBesideTheProgramIsUsedWhenItIsThere) {
    const std::string portable = dir_.mkdir("portable");
    dir_.write("portable/ayarlar.ini", "[Config]\n");
    // The file beside the program wins although the fixture has set XDG_CONFIG_HOME, and it needs
    // no values in it to do so.
    EXPECT_EQ(pathSeenFrom(dir_, portable), portable + "/ayarlar.ini");

    // A folder of that name is no settings file.
    const std::string installed = dir_.mkdir("installed");
    dir_.mkdir("installed/ayarlar.ini");
    // The path is reported even though nothing has created config/fotobatch yet.
    EXPECT_EQ(pathSeenFrom(dir_, installed), dir_ / "config/fotobatch/ayarlar.ini");
}

}  // namespace
}  // namespace fb
