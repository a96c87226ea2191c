// fotobatch-cli run as a separate process on real folders: its options,
// what it prints where, and its exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <vips/vips8>

#include "Exiftool.h"
#include "JpegFactory.h"
#include "Messages.h"
#include "TempDir.h"

namespace fb {
namespace {

using test::TempDir;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    static std::string program = FOTOBATCH_CLI;
    argv.push_back(program.data());
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Runs the program with standard input from /dev/null (no terminal).
CliRun runCli(std::vector<std::string> args) {
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    auto argv = argvOf(args);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    CliRun run;
    // Small outputs: reading one pipe after the other cannot deadlock here.
    run.out = drain(out[0]);
    run.err = drain(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs the program on a terminal, typing `typed` as the user would; the
// terminal shows standard output and standard error together.
CliRun runOnTerminal(std::vector<std::string> args, const std::string& typed) {
    auto argv = argvOf(args);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    CliRun run;
    run.out = drain(master);  // ends with EIO once the program has gone
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::initTestVips();
        photos = dir.mkdir("Tatil");
        test::writeJpeg(photos + "/IMG_0001.jpg", test::JpegRecipe{.width = 400, .height = 300});
        test::writeJpeg(photos + "/IMG_0002.JPG", test::JpegRecipe{.width = 300, .height = 400});
    }

    TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    std::string photos;
};

// The exit statuses a status list names: the numbers that open its lines,
// from the line after `heading` up to the first line that is neither a row
// nor blank.
std::set<int> statusesListedAfter(const std::string& text, const std::string& heading,
                                  const std::regex& row) {
    std::set<int> statuses;
    auto lines = linesOf(text);
    auto at = std::find(lines.begin(), lines.end(), heading);
    EXPECT_NE(at, lines.end()) << heading;
    if (at == lines.end()) {
        return statuses;
    }
    for (++at; at != lines.end(); ++at) {
        std::smatch match;
        if (std::regex_search(*at, match, row)) {
            statuses.insert(std::stoi(match[1]));
        } else if (!statuses.empty() && !at->starts_with("  ") && !at->starts_with("|")) {
            break;
        }
    }
    return statuses;
}

TEST_F(CliTest, HelpAndVersion) {
    CliRun help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Kullanım: fotobatch-cli [seçenekler] KLASÖR...\n"));
    EXPECT_NE(help.out.find("--max-kb"), std::string::npos);
    EXPECT_TRUE(help.err.empty());
    EXPECT_EQ(runCli({"--version"}).out, "fotobatch-cli 0.1.0\n");
}

TEST_F(CliTest, HelpAndReadmeListTheSameExitStatuses) {
    std::string help = runCli({"--help"}).out;
    std::string readme = test::readFile(std::string(FOTOBATCH_SOURCE_DIR) + "/README.md");
    const std::set<int> all{0, 1, 2, 64, 129, 130, 143};
    EXPECT_EQ(statusesListedAfter(help, "Çıkış durumu:", std::regex(R"(^  (\d+)  )")), all);
    EXPECT_EQ(statusesListedAfter(readme, "Exit status:", std::regex(R"(^\| (\d+) \|)")), all);
}

// A usage error: one line with its reason, then the usage, on standard
// error; nothing is asked and nothing runs.
TEST_F(CliTest, UsageErrorsGiveTheReasonAndTheUsage) {
    struct Row {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::string out = dir / "out";
    const std::vector<Row> rows{
        {{}, "fotobatch-cli: fotoğraf klasörü verilmedi"},
        {{"--target", out, "--rename", "--yes"}, "fotobatch-cli: fotoğraf klasörü verilmedi"},
        {{"--frobnicate", photos}, "fotobatch-cli: bilinmeyen seçenek: --frobnicate"},
        {{photos, "--target"}, "fotobatch-cli: --target için bir değer gerekli"},
        {{"--target", "--yes", photos}, "fotobatch-cli: --target için bir değer gerekli"},
        {{photos, "--yes=1"}, "fotobatch-cli: --yes bir değer almaz"},
        {{photos, "--quality", "yüksek"},
         "fotobatch-cli: --quality 1 ile 100 arasında bir tam sayı olmalı: yüksek"},
        {{photos, "--quality", "0"},
         "fotobatch-cli: --quality 1 ile 100 arasında bir tam sayı olmalı: 0"},
        {{photos, "--quality", "101"},
         "fotobatch-cli: --quality 1 ile 100 arasında bir tam sayı olmalı: 101"},
        {{photos, "--quality=-5"},
         "fotobatch-cli: --quality 1 ile 100 arasında bir tam sayı olmalı: -5"},
        {{photos, "--quality", "99999999999999999999"},
         "fotobatch-cli: --quality 1 ile 100 arasında bir tam sayı olmalı: 99999999999999999999"},
        {{photos, "--quality="},
         "fotobatch-cli: --quality 1 ile 100 arasında bir tam sayı olmalı: "},
        {{photos, "--metadata", "evet"},
         "fotobatch-cli: --metadata strip, keep ya da keep-gps olmalı: evet"},
        {{photos, "--metadata"}, "fotobatch-cli: --metadata için bir değer gerekli"},
        {{photos, "--keep-metadata=1"}, "fotobatch-cli: --keep-metadata bir değer almaz"},
        {{photos, "--all-images=no"}, "fotobatch-cli: --all-images bir değer almaz"},
    };
    const std::string usage = runCli({"--help"}).out;
    for (const Row& row : rows) {
        CliRun run = runCli(row.args);
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.err, row.reason + "\n\n" + usage);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_FALSE(test::exists(out));
    }
    // The edges of the quality range are accepted: the job goes on to its
    // checks and stops at the missing target.
    for (const char* quality : {"1", "100"}) {
        CliRun run = runCli({photos, "--quality", quality});
        EXPECT_EQ(run.status, 2) << quality << run.err;
        EXPECT_EQ(run.out, std::string(msg::kNoTarget) + "\n");
    }
}

TEST_F(CliTest, AStopEndsTheJobWithStatusTwo) {
    CliRun noTarget = runCli({photos, "--rename"});
    EXPECT_EQ(noTarget.status, 2);
    EXPECT_EQ(noTarget.out, std::string(msg::kNoTarget) + "\n");
    EXPECT_TRUE(noTarget.err.empty()) << noTarget.err;
}

// Without a terminal nobody can answer: the first question stops the job
// with the question and one line saying how to answer Yes beforehand.
TEST_F(CliTest, WithoutATerminalTheFirstQuestionStopsTheJob) {
    CliRun run = runCli({photos, "--target", dir / "out", "--rename"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(linesOf(run.err),
              (std::vector<std::string>{std::string(msg::kAskNoResize),
                                        "fotobatch-cli: soru yanıtlanamadı, uçbirim yok; sorulara "
                                        "Evet demek için --yes ekleyin"}));
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(test::exists(dir / "out"));
}

TEST_F(CliTest, RunWithYesPrintsTheLogAndTheSummary) {
    CliRun run = runCli({"--target", dir / "out", "--width", "1,200", "--height", "200",
                         "--keep-ratio", "--rename", "--rotate", "90", "--yes", photos});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{photos, photos + "IMG_0001.jpg", photos + "IMG_0002.JPG",
                                        std::string(msg::kSummary) + "2"}));
    EXPECT_EQ(run.err, std::string(msg::kAskAll) + " [E/h] E\n");
    // 1,200 reads as 1200: fitted into 1200 x 200, then turned.
    test::Decoded first = test::decodeJpeg(dir / "out/Tatil/00000001.JPG");
    EXPECT_EQ(std::pair(first.width, first.height), std::pair(200, 267));
    EXPECT_TRUE(test::exists(dir / "out/Tatil/00000002.JPG"));
    EXPECT_FALSE(test::exists(dir / "config/fotobatch/ayarlar.ini"));
}

TEST_F(CliTest, TextOptionsReadAsTheWindowReadsItsBoxes) {
    // "abc" is no width and "45" no rotation item: every photo is read and
    // written again unchanged in size.
    CliRun run =
        runCli({"--target", dir / "out", "--width", "abc", "--rotate", "45", "--yes", photos});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesOf(run.err),
              (std::vector<std::string>{std::string(msg::kAskNoResize) + " [E/h] E",
                                        std::string(msg::kAskNoRename) + " [E/h] E"}));
    test::Decoded out = test::decodeJpeg(dir / "out/Tatil/IMG_0001.jpg");
    EXPECT_EQ(std::pair(out.width, out.height), std::pair(400, 300));
    EXPECT_NE(test::readFile(dir / "out/Tatil/IMG_0001.jpg"),
              test::readFile(photos + "/IMG_0001.jpg"));
}

TEST_F(CliTest, FailedPhotosGiveStatusOne) {
    dir.write("Tatil/broken.jpg", "not a jpeg at all");
    CliRun run = runCli({"--target", dir / "out", "--rotate", "180", "--rename", "--yes", photos});
    EXPECT_EQ(run.status, 1);
    auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 7u) << run.out;
    EXPECT_TRUE(lines[2].starts_with(photos + "broken.jpg : okunamadı")) << lines[2];
    EXPECT_EQ(lines[5], std::string(msg::kSummaryWithFailures) + "2");
    EXPECT_EQ(lines[6], std::string(msg::kFailedCount) + "1");
}

TEST_F(CliTest, SettingsAreLoadedOverriddenAndSaved) {
    std::string settings = dir.write("config/fotobatch/ayarlar.ini",
                                     "[Config]\nEn=800\nBoy=600\nHedef=" + dir / "saved" +
                                         "\nIsim=1\nCevir=0\nKalite=90\nOranlar=1\nBoyut=\n");
    CliRun run = runCli({"--settings", "--quality", "70", "--yes", photos});
    EXPECT_EQ(run.status, 0) << run.err;
    // The stored job runs: resize with renaming, size limit "10" by default.
    EXPECT_EQ(linesOf(run.err),
              (std::vector<std::string>{std::string(msg::kAskAll) + " [E/h] E",
                                        std::string(msg::kAskSizeLimitBefore) + "10" +
                                            std::string(msg::kAskSizeLimitAfter) + " [E/h] E"}));
    EXPECT_TRUE(test::exists(dir / "saved/Tatil/00000001.JPG"));
    std::string saved = test::readFile(settings);
    EXPECT_NE(saved.find("Kalite=70"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Boyut=10"), std::string::npos) << saved;
}

// On a terminal only a No stops the job, as in the window: Enter and any
// other reply go on. The job asks one question (no size given) and copies
// the photos under their new names.
TEST_F(CliTest, OnATerminalOnlyANoStops) {
    struct Row {
        std::string typed;
        bool goesOn;
    };
    const std::vector<Row> rows{
        {"\n", true},       {"e\n", true},        {"EVET\n", true},
        {"x\n", true},      {"hayırsız\n", true}, {"h\n", false},
        {"H\n", false},     {"hayır\n", false},   {"HAYIR\n", false},
        {"Hayir\n", false}, {"HAYİR\n", false},   {"n\n", false},
        {"No\n", false},    {" \tno \n", false},  {"\x04", false /* Ctrl+D */},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.typed));
        const std::string out = dir / "out";
        std::filesystem::remove_all(out);
        CliRun run = runOnTerminal({"--target", out, "--rename", photos}, row.typed);
        EXPECT_NE(run.out.find(std::string(msg::kAskNoResize) + " [E/h] "), std::string::npos)
            << run.out;
        EXPECT_EQ(run.status, row.goesOn ? 0 : 2) << run.out;
        EXPECT_EQ(test::exists(out + "/Tatil/00000001.JPG"), row.goesOn);
        EXPECT_EQ(run.out.find(std::string(msg::kSummary) + "2") != std::string::npos, row.goesOn);
    }
}

TEST_F(CliTest, OnATerminalEachQuestionIsAnsweredInTurn) {
    // Enter to the first question, No to the second.
    CliRun run = runOnTerminal(
        {"--target", dir / "out", "--width", "100", "--height", "100", photos}, "\nhayır\n");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(std::string(msg::kAskNoRename) + " [E/h] "), std::string::npos);
    EXPECT_NE(run.out.find(std::string(msg::kAskNoRatios) + " [E/h] "), std::string::npos);
    EXPECT_FALSE(test::exists(dir / "out"));
}

// The metadata choice: the settings file's Metadata= is read with or
// without --settings, the options override it, and no run writes it.
TEST_F(CliTest, MetadataComesFromTheSettingsFileOrTheOptions) {
    const std::string photo = photos + "/IMG_0001.jpg";
    test::writeTags(photo, {"-Artist=Ayşe Yılmaz", "-GPSLatitude=41", "-GPSLatitudeRef=N"});
    const std::string original = test::readFile(photo);
    struct Row {
        const char* stored;  // nullptr: no settings file
        std::vector<std::string> options;
        const char* artist;
        const char* gps;
        bool warned;
    };
    const Row rows[] = {
        {nullptr, {}, "Ayşe Yılmaz", "41", false},  // a byte copy, as ever
        {"strip", {}, "<none>", "<none>", false},
        {"keep", {}, "Ayşe Yılmaz", "<none>", false},
        {"keep", {"--settings"}, "Ayşe Yılmaz", "<none>", false},
        {"strip", {"--metadata", "keep-gps"}, "Ayşe Yılmaz", "41", false},
        {"strip", {"--keep-metadata"}, "Ayşe Yılmaz", "<none>", false},
        {"keep-gps", {"--metadata=strip"}, "<none>", "<none>", false},
        {"evet", {}, "Ayşe Yılmaz", "41", true},
        {"evet", {"--metadata", "keep"}, "Ayşe Yılmaz", "<none>", false},
    };
    const std::string settings = dir / "config/fotobatch/ayarlar.ini";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stored ? row.stored : "no file") + " " +
                     ::testing::PrintToString(row.options));
        std::filesystem::remove_all(dir / "config");
        std::filesystem::remove_all(dir / "out");
        const std::string stored = row.stored ? std::string("[Config]\nHedef=") + dir / "out" +
                                                    "\nIsim=1\nMetadata=" + row.stored + "\n"
                                              : "";
        if (row.stored) {
            dir.write("config/fotobatch/ayarlar.ini", stored);
        }
        std::vector<std::string> args = {"--target", dir / "out", "--rename", "--yes"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(photos);
        CliRun run = runCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string out = dir / "out/Tatil/00000001.JPG";
        const auto tags = test::readTags(out);
        auto value = [&](const char* key) {
            auto found = tags.find(key);
            return found == tags.end() ? std::string("<none>") : found->second;
        };
        EXPECT_EQ(value("IFD0:Artist"), row.artist);
        EXPECT_EQ(value("GPS:GPSLatitude"), row.gps);
        EXPECT_EQ(run.err.find("Metadata değeri tanınmadı") != std::string::npos, row.warned)
            << run.err;
        if (std::string(row.gps) == "41") {
            EXPECT_EQ(test::readFile(out), original);
        }
        if (row.stored) {
            EXPECT_NE(test::readFile(settings).find(std::string("Metadata=") + row.stored),
                      std::string::npos);
        } else {
            EXPECT_FALSE(test::exists(settings)) << "a run without --settings writes nothing";
        }
    }
}

TEST_F(CliTest, AllImagesTakesPicturesOfOtherFormats) {
    const std::string png = photos + "/ekran.png";
    vips::VImage::black(120, 80).cast(VIPS_FORMAT_UCHAR).pngsave(png.c_str());
    const std::vector<std::string> job = {"--target",     dir / "out", "--width",
                                          "100",          "--height",  "100",
                                          "--keep-ratio", "--rename",  "--yes"};
    std::vector<std::string> without = job;
    without.push_back(photos);
    CliRun plain = runCli(without);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find(std::string(msg::kSummary) + "2"), std::string::npos) << plain.out;
    EXPECT_FALSE(test::exists(dir / "out/Tatil/ekran.jpg"));

    std::vector<std::string> with = job;
    with.push_back("--all-images");
    with.push_back(photos);
    CliRun all = runCli(with);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find(photos + "ekran.png\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(std::string(msg::kSummary) + "3"), std::string::npos) << all.out;
    EXPECT_EQ(test::decodeJpeg(dir / "out/Tatil/ekran.jpg").width, 100);
}

}  // namespace
}  // namespace fb
