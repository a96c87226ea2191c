// fotobatch-cli run as a separate process on real folders: its options,
// what it prints where, and its exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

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

TEST_F(CliTest, HelpVersionAndUsageErrors) {
    CliRun help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--max-kb"), std::string::npos);
    EXPECT_EQ(runCli({"--version"}).out, "fotobatch-cli 0.1.0\n");

    for (auto args : std::vector<std::vector<std::string>>{
             {"--frobnicate"}, {"--target"}, {photos, "--quality", "yüksek"}, {"--yes=1"}}) {
        CliRun run = runCli(args);
        EXPECT_EQ(run.status, 64) << args[0];
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

TEST_F(CliTest, ChecksStopAndQuestionsWithoutATerminalAnswerNo) {
    CliRun noFolder = runCli({"--target", dir / "out", "--rename"});
    EXPECT_EQ(noFolder.status, 2);
    EXPECT_EQ(noFolder.out, std::string(msg::kNoFolders) + "\n");

    CliRun noTarget = runCli({photos, "--rename"});
    EXPECT_EQ(noTarget.status, 2);
    EXPECT_EQ(noTarget.out, std::string(msg::kNoTarget) + "\n");

    CliRun declined = runCli({photos, "--target", dir / "out", "--rename"});
    EXPECT_EQ(declined.status, 2);
    EXPECT_EQ(declined.err, std::string(msg::kAskNoResize) + " [E/h] h\n");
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
    CliRun run = runCli({"--settings", "--quality", "150", "--yes", photos});
    EXPECT_EQ(run.status, 0) << run.err;
    // The stored job runs: resize with renaming, size limit "10" by default.
    EXPECT_EQ(linesOf(run.err),
              (std::vector<std::string>{std::string(msg::kAskAll) + " [E/h] E",
                                        std::string(msg::kAskSizeLimitBefore) + "10" +
                                            std::string(msg::kAskSizeLimitAfter) + " [E/h] E"}));
    EXPECT_TRUE(test::exists(dir / "saved/Tatil/00000001.JPG"));
    std::string saved = test::readFile(settings);
    EXPECT_NE(saved.find("Kalite=100"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Boyut=10"), std::string::npos) << saved;
}

TEST_F(CliTest, QuestionsAnsweredOnATerminal) {
    // Yes to the first question, No to the second.
    CliRun run = runOnTerminal(
        {"--target", dir / "out", "--width", "100", "--height", "100", photos}, "evet\nhayir\n");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(std::string(msg::kAskNoRename) + " [E/h] "), std::string::npos);
    EXPECT_NE(run.out.find(std::string(msg::kAskNoRatios) + " [E/h] "), std::string::npos);
    EXPECT_FALSE(test::exists(dir / "out"));

    CliRun yes = runOnTerminal({"--target", dir / "out", "--rename", photos}, "E\n");
    EXPECT_EQ(yes.status, 0) << yes.out;
    EXPECT_NE(yes.out.find(std::string(msg::kSummary) + "2"), std::string::npos);
}

}  // namespace
}  // namespace fb
