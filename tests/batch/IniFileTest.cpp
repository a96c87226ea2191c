// The INI file against real files: the profile-file reading rules, writes
// that keep every other byte, line endings, the 1254/UTF-8 choice, the
// atomic replace and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "IniFile.h"
#include "TempDir.h"

namespace fb {
namespace {

using test::readFile;
using test::TempDir;

// U+FEFF in UTF-8. At the start of the file it marks the text as UTF-8; without it the bytes are
// read as code page 1254.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Gives 0 when the file cannot be examined. stat follows symbolic links, so for a link this is the
// inode of the file it names.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class IniFileTest : public testing::Test {
  protected:
    // Writes the bytes as they are over whatever stands there, so a test can also change the file
    // behind an IniFile that already exists.
    std::string givenFile(std::string_view bytes) { return dir_.write("ayarlar.ini", bytes); }
    std::string path() const { return dir_ / "ayarlar.ini"; }

    TempDir dir_;
};

TEST_F(IniFileTest, ReadsAsTheProfileFunctionsDo) {
    struct Row {
        const char* what;
        std::string file;
        const char* section;
        const char* key;
        // nullopt means that the key was not found, while an empty string means that it is there
        // with no value. The rows keep the two apart.
        std::optional<std::string> expected;
    };
    // The row for UTF-8 without a mark can be followed byte by byte: ğ is C4 9F in UTF-8, and 1254
    // reads C4 as Ä and 9F as Ÿ, which is C5 B8 when returned as UTF-8. Values thus come back as
    // UTF-8 whatever the file's encoding.
    const Row rows[] = {
        {"names ignore letter case", "[config]\nKALITE=90\n", "Config", "Kalite", "90"},
        {"blanks around key and value", "[Config]\n  \tKalite \t=  90 \t\n", "Config", "Kalite",
         "90"},
        {"blanks inside the brackets", "[ Config ]\nA=1\n", "Config", "A", "1"},
        {"header with a comment after it", "[Config] ; main [x]\nA=1\n", "Config", "A", "1"},
        {"double quotes go", "[Config]\nA=\"  x  \"\n", "Config", "A", "  x  "},
        {"single quotes go", "[Config]\nA='y'\n", "Config", "A", "y"},
        {"only matching quotes go", "[Config]\nA=\"z'\n", "Config", "A", "\"z'"},
        {"a lone quote stays", "[Config]\nA=\"\n", "Config", "A", "\""},
        {"empty quotes are empty", "[Config]\nA=\"\"\n", "Config", "A", ""},
        {"empty value is present", "[Config]\nA=\n", "Config", "A", ""},
        {"first key wins", "[Config]\nA=1\na=2\n", "Config", "A", "1"},
        {"first section wins", "[Config]\nB=1\n[CONFIG]\nA=2\n", "Config", "A", std::nullopt},
        {"comments are never keys", "[Config]\n;A=1\n#A=2\n  ; A=3\nA=4\n", "Config", "A", "4"},
        {"a line without = is no key", "[Config]\nA\nA=5\n", "Config", "A", "5"},
        {"only a line without =", "[Config]\nA\n", "Config", "A", std::nullopt},
        {"key of another section", "[Other]\nA=1\n[Config]\n", "Config", "A", std::nullopt},
        {"key before any section", "A=1\n[Config]\n", "Config", "A", std::nullopt},
        {"section ends at the next", "[Config]\n[Other]\nA=1\n", "Config", "A", std::nullopt},
        {"= inside the value", "[Config]\nA=x=y\n", "Config", "A", "x=y"},
        {"blank inside a key name", "[Config]\nSon Hedef = x\n", "Config", "Son Hedef", "x"},
        {"CRLF", "[Config]\r\nA=1\r\n", "Config", "A", "1"},
        {"a CR alone ends a line", "[Config]\rA=1\rB=2\r", "Config", "A", "1"},
        {"a CR inside a value ends it", "[Config]\nA=1\rB=2\n", "Config", "B", "2"},
        {"a value ends at a NUL", std::string("[Config]\nA=1 \0 2\n", 14), "Config", "A", "1"},
        {"no newline at the end", "[Config]\nA=1", "Config", "A", "1"},
        {"code page 1254", "[Config]\nHedef=/foto/\xF0\xFC\xFE\xDD\n", "Config", "Hedef",
         "/foto/ğüşİ"},
        {"UTF-8 with a mark", std::string(kBom) + "[Config]\nHedef=/foto/ğüşİ\n", "Config", "Hedef",
         "/foto/ğüşİ"},
        // Without the mark the bytes are 1254, as Windows reads them.
        {"UTF-8 without a mark", "[Config]\nHedef=ğ\n", "Config", "Hedef", "Ä\xC5\xB8"},
        {"empty file", "", "Config", "A", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row overwrites the same file, and a new IniFile reads it, so nothing carries over
        // from the row before.
        givenFile(row.file);
        EXPECT_EQ(IniFile(path()).read(row.section, row.key), row.expected);
    }
}

TEST_F(IniFileTest, MissingFileOrFolderInItsPlaceReadsNothing) {
    EXPECT_EQ(IniFile(path()).read("Config", "A"), std::nullopt);
    // The path now exists but is a folder, which must read like a missing file and not raise an
    // error.
    dir_.mkdir("ayarlar.ini");
    EXPECT_EQ(IniFile(path()).read("Config", "A"), std::nullopt);
}

TEST_F(IniFileTest, NewFileGetsSectionAndKeysInOrder) {
    IniFile ini(path());
    // No file exists yet, so this write has to create the file, the section header and the key
    // line.
    ASSERT_TRUE(ini.write("Config", "En", "800"));
    EXPECT_EQ(readFile(path()), "[Config]\nEn=800\n");
    ASSERT_TRUE(ini.write("Config", "Boy", "600"));
    // Section and key are found without regard to letter case. The line keeps its old spelling
    // "En" and its place, and only the value changes.
    ASSERT_TRUE(ini.write("config", "EN", "1024"));
    EXPECT_EQ(readFile(path()), "[Config]\nEn=1024\nBoy=600\n");
}

// A file another program wrote: comments, blank lines, other sections, keys
// in other letter case, blanks around "=", 1254 letters. Only the changed
// values and the added lines differ afterwards.
TEST_F(IniFileTest, WriteKeepsEveryOtherLineByteForByte) {
    // The literal is split after \xF0 because a hex escape takes in every hex digit that follows,
    // and the "e" of the next letters would become part of it.
    givenFile(
        "; fotobatch ayarlar\xFD\n"
        "[Genel]\n"
        "Dil = tr\n"
        "\n"
        "[config]\n"
        "  en = 800   \n"
        "KALITE=\"70\"\n"
        "junk line\n"
        "; hedef klas\xF6r\n"
        "Hedef=/home/g\xFCl/foto\n"
        "\n"
        "; the next section\n"
        "[Di\xF0"
        "er]\n"
        "x=1\n");
    IniFile ini(path());
    // The old value had quotes and they go with it, since 90 needs none to be read back unchanged.
    ASSERT_TRUE(ini.write("Config", "Kalite", "90"));
    // The indent and the blanks around "=" stay. The blanks after 800 go, as they belonged to the
    // replaced text.
    ASSERT_TRUE(ini.write("Config", "En", "1024"));
    // A new key goes right after the section's last key line, here Hedef. The blank line and the
    // comment below it therefore stay with the next section.
    ASSERT_TRUE(ini.write("Config", "Boyut", "500"));
    // An unknown section is added at the end of the file, after one blank line.
    ASSERT_TRUE(ini.write("Yeni", "A", "b"));
    // The name is given in UTF-8 but stands in the file as 1254 bytes, so the two must be compared
    // after decoding. The value takes the opposite way: ş is written as FE.
    ASSERT_TRUE(ini.write("Diğer", "y", "ş"));
    EXPECT_EQ(readFile(path()),
              "; fotobatch ayarlar\xFD\n"
              "[Genel]\n"
              "Dil = tr\n"
              "\n"
              "[config]\n"
              "  en = 1024\n"
              "KALITE=90\n"
              "junk line\n"
              "; hedef klas\xF6r\n"
              "Hedef=/home/g\xFCl/foto\n"
              "Boyut=500\n"
              "\n"
              "; the next section\n"
              "[Di\xF0"
              "er]\n"
              "x=1\n"
              "y=\xFE\n"
              "\n"
              "[Yeni]\n"
              "A=b\n");
    EXPECT_EQ(ini.read("CONFIG", "kalite"), "90");
    EXPECT_EQ(ini.read("Config", "Hedef"), "/home/gül/foto");
}

TEST_F(IniFileTest, KeyGoesRightAfterTheHeaderOfASectionWithoutKeys) {
    givenFile("[Config]\n; nothing yet\n\n[Other]\nA=1\n");
    // A comment is not a key line, so it does not move the place of insertion, and the new key
    // comes before it.
    ASSERT_TRUE(IniFile(path()).write("Config", "En", "5"));
    EXPECT_EQ(readFile(path()), "[Config]\nEn=5\n; nothing yet\n\n[Other]\nA=1\n");
}

TEST_F(IniFileTest, OnlyTheFirstOfTwoSameSectionsIsWritten) {
    givenFile("[Config]\nA=1\n[Config]\nB=2\n");
    IniFile ini(path());
    // B exists only in the second section, which read does not look at. Changing it there would
    // make the write succeed while the next read still found nothing, so B is added to the first
    // section.
    ASSERT_TRUE(ini.write("Config", "B", "3"));
    EXPECT_EQ(readFile(path()), "[Config]\nA=1\nB=3\n[Config]\nB=2\n");
    EXPECT_EQ(ini.read("Config", "B"), "3");
}

TEST_F(IniFileTest, LineEndingStyleIsKept) {
    struct Row {
        const char* what;
        std::string before;
        std::string after;
    };
    // The row whose last line has no ending shows two rules at once: En=2 must first be given an
    // ending before Boy=3 can follow, and that ending is CRLF, taken from the header line.
    const Row rows[] = {
        {"CRLF", "[Config]\r\nEn=1\r\n\r\n[Other]\r\nA=1\r\n",
         "[Config]\r\nEn=2\r\nBoy=3\r\n\r\n[Other]\r\nA=1\r\n\r\n[Yeni]\r\nK=v\r\n"},
        {"LF", "[Config]\nEn=1\n\n[Other]\nA=1\n",
         "[Config]\nEn=2\nBoy=3\n\n[Other]\nA=1\n\n[Yeni]\nK=v\n"},
        {"CRLF, last line without one", "[Config]\r\nEn=1",
         "[Config]\r\nEn=2\r\nBoy=3\r\n\r\n[Yeni]\r\nK=v\r\n"},
        {"CR alone", "[Config]\rEn=1\r", "[Config]\rEn=2\rBoy=3\r\r[Yeni]\rK=v\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        givenFile(row.before);
        IniFile ini(path());
        // The three writes cover the three kinds of change: a value replaced, a key added to a
        // section and a section added to the file.
        ASSERT_TRUE(ini.write("Config", "En", "2"));
        ASSERT_TRUE(ini.write("Config", "Boy", "3"));
        ASSERT_TRUE(ini.write("Yeni", "K", "v"));
        EXPECT_EQ(readFile(path()), row.after);
    }
}

TEST_F(IniFileTest, LastLineWithoutNewlineStaysSoWhenOnlyItsValueChanges) {
    givenFile("[Config]\r\nEn=1");
    // Nothing follows the changed line, so no ending is added, unlike when another key has to go
    // below it.
    ASSERT_TRUE(IniFile(path()).write("Config", "En", "2"));
    EXPECT_EQ(readFile(path()), "[Config]\r\nEn=2");
}

TEST_F(IniFileTest, ValuesComeBackExactly) {
    // Reading trims outer blanks and removes one pair of matching quotes. Stored bare, " leading"
    // would lose its blank and "'single'" its quotes, so such values need protection when written.
    // The letters in the Turkish value, and the euro sign, all exist in 1254.
    const std::string values[] = {
        "",         " leading",     "trailing ",
        "\tboth\t", "\"quoted\"",   "'single'",
        "\"",       "\"\"",         "\"half'",
        "a=b",      "; no comment", "[x]",
        "ğüşİıÖç€", "C:\\Foto",     std::string(1000, 'x'),
    };
    IniFile ini(path());
    for (const std::string& value : values) {
        SCOPED_TRACE(testing::PrintToString(value));
        ASSERT_TRUE(ini.write("Config", "Hedef", value));
        EXPECT_EQ(ini.read("Config", "Hedef"), value);
    }
    // Still one key line: every value replaced the one before.
    EXPECT_EQ(ini.read("Config", "Hedef"), values[std::size(values) - 1]);
    const std::string text = readFile(path());
    // The first and the last match are at the same place only if the key stands in the file
    // exactly once.
    EXPECT_EQ(text.find("Hedef="), text.rfind("Hedef="));
}

TEST_F(IniFileTest, TurkishValueKeepsTheFileInCodePage1254) {
    IniFile ini(path());
    ASSERT_TRUE(ini.write("Config", "Hedef", "/foto/ağaç"));
    // ğ is F0 and ç is E7 in 1254, one byte each and with no mark in front. The literal is split
    // because the "a" after \xF0 is a hex digit.
    EXPECT_EQ(readFile(path()),
              "[Config]\nHedef=/foto/a\xF0"
              "a\xE7\n");
}

TEST_F(IniFileTest, ValueThat1254CannotHoldTurnsTheFileIntoUtf8WithMark) {
    givenFile(
        "; d\xFC\xFE\xFCnce\n[Config]\nEn=800\nHedef=/foto/a\xF0"
        "a\xE7\n");
    IniFile ini(path());
    // 1254 has no Japanese characters. One such value converts the whole file, including the
    // comment and the Hedef line that this write does not otherwise touch.
    ASSERT_TRUE(ini.write("Config", "Boyut", "日本"));
    EXPECT_EQ(readFile(path()),
              std::string(kBom) + "; düşünce\n[Config]\nEn=800\nHedef=/foto/ağaç\nBoyut=日本\n");
    EXPECT_EQ(ini.read("Config", "Boyut"), "日本");
    EXPECT_EQ(ini.read("Config", "Hedef"), "/foto/ağaç");

    // Once UTF-8, the file stays UTF-8 even when no value needs it any more.
    ASSERT_TRUE(ini.write("Config", "Boyut", "10"));
    EXPECT_EQ(readFile(path()),
              std::string(kBom) + "; düşünce\n[Config]\nEn=800\nHedef=/foto/ağaç\nBoyut=10\n");
}

TEST_F(IniFileTest, ValueWithALineBreakIsRefusedAndTheFileKept) {
    const std::string before = "[Config]\nKalite=85\n";
    givenFile(before);
    IniFile ini(path());
    // Written as it is, the first value would put a second Kalite line into the file. A CR ends a
    // line just as well, and a NUL ends the value when it is read. The last string is given its
    // length because a plain literal would stop at the NUL.
    const std::string values[] = {"a\nKalite=5", "a\rb", std::string("a\0b", 3)};
    for (const std::string& value : values) {
        SCOPED_TRACE(testing::PrintToString(value));
        const IniWriteResult result = ini.write("Config", "Hedef", value);
        EXPECT_FALSE(result.ok);
        // A refused value gives the same message as a write that fails on disk, so callers need
        // only one way to report both.
        EXPECT_EQ(result.message, "Unable to write to " + path());
    }
    EXPECT_EQ(readFile(path()), before);
}

TEST_F(IniFileTest, FailedWriteNamesThePath) {
    dir_.write("file.txt", "x");
    const std::string paths[] = {
        dir_ / "missing/ayarlar.ini",   // the folder is not created here
        dir_ / "file.txt/ayarlar.ini",  // a regular file where a folder should be
        dir_.mkdir("folder.ini"),       // a folder in the file's place
    };
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        const IniWriteResult result = IniFile(p).write("Config", "En", "1");
        EXPECT_FALSE(result);
        EXPECT_EQ(result.message, "Unable to write to " + p);
    }
    // The path that ran through this regular file must not have changed it.
    EXPECT_EQ(readFile(dir_ / "file.txt"), "x");
}

TEST_F(IniFileTest, ReplaceKeepsModeAndLeavesNoTemporaryFile) {
    givenFile("[Config]\nEn=1\n");
    // A mode that a newly made file does not usually get, so finding it afterwards shows that it
    // was carried over from the old file.
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    const ino_t before = inodeOf(path());
    ASSERT_TRUE(IniFile(path()).write("Config", "En", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A new file took the old one's name: readers never see a half-written one.
    EXPECT_NE(st.st_ino, before);
    EXPECT_EQ(readFile(path()), "[Config]\nEn=2\n");
    // A leftover temporary file would make this 2, even with a leading dot in its name, because
    // the iterator lists hidden entries as well.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(IniFileTest, SymlinkStaysAndTheFileItNamesIsReplaced) {
    const std::string real = dir_.write("real/settings.ini", "[Config]\nEn=1\n");
    dir_.mkdir("links");
    const std::string link = dir_ / "links/ayarlar.ini";
    // The relative target counts from the folder of the link, not from the working directory, so
    // the write has to resolve it from there.
    std::filesystem::create_symlink("../real/settings.ini", link);
    IniFile ini(link);
    ASSERT_TRUE(ini.write("Config", "En", "2"));
    // symlink_status does not follow the link. Renaming a new file onto the link's own name would
    // have left a regular file here and the real settings unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    EXPECT_EQ(readFile(real), "[Config]\nEn=2\n");
    EXPECT_EQ(ini.read("Config", "En"), "2");
}

TEST_F(IniFileTest, EveryCallSeesTheFileAsItIsNow) {
    IniFile ini(path());
    ASSERT_TRUE(ini.write("Config", "En", "1"));
    // Changes the file behind the existing object. If the object kept the text from its own write,
    // the next read would give 1 and the next write would lose Boy=8.
    givenFile("[Config]\nEn=7\nBoy=8\n");
    EXPECT_EQ(ini.read("Config", "En"), "7");
    ASSERT_TRUE(ini.write("Config", "En", "9"));
    EXPECT_EQ(readFile(path()), "[Config]\nEn=9\nBoy=8\n");
}

}  // namespace
}  // namespace fb
