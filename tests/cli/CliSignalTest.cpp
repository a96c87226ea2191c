// fotobatch-cli as a real process under signals and closed pipes: SIGINT,
// SIGTERM and SIGHUP cancel after the photo in hand, a second one ends it at
// once without leaving a temporary file, a reader that goes away does not
// stop the run half-way; and the exit status for folders that are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "JpegFactory.h"
#include "Messages.h"
#include "TempDir.h"

namespace fb {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// The program running with standard input from /dev/null and its standard
// output and error read by the test.
class CliProcess {
  public:
    explicit CliProcess(std::vector<std::string> args) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        static std::string program = FOTOBATCH_CLI;
        std::vector<char*> argv{program.data()};
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~CliProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        closeOut();
        if (err_ >= 0) {
            ::close(err_);
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads until standard output holds `count` lines that start with
    // `prefix`; false when the program ended first or time ran out.
    bool waitForLines(const std::string& prefix, int count, std::chrono::seconds timeout = 120s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (countLines(prefix) < count) {
            if (std::chrono::steady_clock::now() > end || !readSome(100)) {
                return false;
            }
        }
        return true;
    }
    int countLines(const std::string& prefix) const {
        int n = 0;
        for (const std::string& line : lines()) {
            n += line.starts_with(prefix);
        }
        return n;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::size_t at = 0;
        for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            result.push_back(out.substr(at, end - at));
        }
        return result;
    }

    void signal(int number) { ::kill(pid_, number); }

    // The reader of standard output goes away.
    void closeOut() {
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

    // Reads what is left and waits for the end; the wait status.
    int finish() {
        while (readSome(-1)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    std::string out;
    std::string err;

  private:
    // Reads from whichever pipe has data; false once both are closed.
    bool readSome(int timeoutMs) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (fds[0].fd < 0 && fds[1].fd < 0) {
            return false;
        }
        if (::poll(fds, 2, timeoutMs) < 0) {
            return errno == EINTR;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? out_ : err_) = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (!test::exists(folder)) {
        return names;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Enough that a run is still at work when the signal comes, on a loaded
// machine too.
constexpr int kPhotos = 24;

class CliSignalTest : public ::testing::Test {
  protected:
    // Photos that take the size loop many steps each, so that a signal
    // finds a photo in hand.
    static void SetUpTestSuite() {
        test::initTestVips();
        photos_ = new TempDir;
        photos_->mkdir("Tatil");
        for (int i = 0; i < kPhotos; ++i) {
            test::writeJpeg(*photos_ / ("Tatil/IMG_" + std::to_string(1000 + i) + ".JPG"),
                            test::JpegRecipe{.width = 1600,
                                             .height = 1200,
                                             .quality = 95,
                                             .seed = static_cast<unsigned>(i + 1)});
        }
    }
    static void TearDownTestSuite() {
        delete photos_;
        photos_ = nullptr;
    }

    std::string source() const { return *photos_ / "Tatil"; }
    std::vector<std::string> slowRun(const std::string& target) const {
        return {"--target", target, "--width",   "1200", "--height", "900",   "--keep-ratio",
                "--max-kb", "100",  "--quality", "95",   "--yes",    source()};
    }

    // Every file in the output folder is a whole photo, and none is a
    // temporary file; there are `count` of them, or up to `most`.
    void expectWholePhotosOnly(const std::string& folder, std::size_t count, std::size_t most = 0) {
        std::vector<std::string> names = entriesOf(folder);
        EXPECT_GE(names.size(), count) << folder;
        EXPECT_LE(names.size(), std::max(count, most)) << folder;
        for (const std::string& name : names) {
            EXPECT_FALSE(name.starts_with(".")) << name;
            EXPECT_TRUE(test::decodeJpeg(folder + "/" + name).ok) << name;
            EXPECT_LE(test::fileSize(folder + "/" + name), 100 * 1024) << name;
        }
    }

    static TempDir* photos_;
    TempDir dir;
};

TempDir* CliSignalTest::photos_ = nullptr;

TEST_F(CliSignalTest, InterruptTerminateAndHangUpCancelAfterThePhotoInHand) {
    const std::string photoLine = source() + "IMG_";
    for (auto [number, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
        const std::string target = dir / ("out" + std::to_string(number));
        CliProcess cli(slowRun(target));
        ASSERT_TRUE(cli.waitForLines(photoLine, 1)) << cli.out << cli.err;
        cli.signal(number);
        int wait = cli.finish();
        ASSERT_TRUE(WIFEXITED(wait)) << "signal " << number;
        EXPECT_EQ(WEXITSTATUS(wait), status);
        // The photo in hand was finished; the rest were skipped.
        const int begun = cli.countLines(photoLine);
        EXPECT_GE(begun, 1);
        EXPECT_LT(begun, kPhotos);
        std::vector<std::string> lines = cli.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::string(msg::kCancelledSummary) + std::to_string(begun));
        expectWholePhotosOnly(target + "/Tatil", static_cast<std::size_t>(begun));
    }
}

TEST_F(CliSignalTest, ACancelledRunStillWritesItsReportWithWhatWasDone) {
    const std::string photoLine = source() + "IMG_";
    const std::string target = dir / "out";
    const std::string report = dir / "rapor.jsonl";
    std::vector<std::string> args = slowRun(target);
    args.insert(args.begin(), {"--report", report});
    CliProcess cli(args);
    ASSERT_TRUE(cli.waitForLines(photoLine, 1)) << cli.out << cli.err;
    cli.signal(SIGINT);
    int wait = cli.finish();
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 130);
    const int begun = cli.countLines(photoLine);
    std::vector<std::string> rows;
    std::string text = test::readFile(report);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        rows.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(begun)) << text;
    for (int i = 0; i < begun; ++i) {
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
        EXPECT_TRUE(rows[static_cast<std::size_t>(i)].starts_with(
            "{\"source\":\"" + source() + "/" + name + "\",\"output\":\"" + target + "/Tatil/" +
            name + "\",\"action\":\"written\""))
            << rows[static_cast<std::size_t>(i)];
    }
    // The closing line comes after a cancel too.
    EXPECT_NE(cli.err.find("Toplam boyut: önce "), std::string::npos) << cli.err;
}

TEST_F(CliSignalTest, ASecondSignalEndsAtOnceWithoutTemporaryFiles) {
    // The second signal comes while the photo in hand is still in its size
    // loop: the program ends at once with that signal's status, and leaves
    // only whole photos. With the target the source folder, the photo in
    // hand would replace its own source.
    const std::string photoLine = source() + "IMG_";
    for (auto [first, second] : {std::pair{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}}) {
        const std::string target = dir / ("out" + std::to_string(first) + std::to_string(second));
        CliProcess cli(slowRun(target));
        ASSERT_TRUE(cli.waitForLines(photoLine, 2));
        cli.signal(first);
        std::this_thread::sleep_for(30ms);
        cli.signal(second);
        int wait = cli.finish();
        ASSERT_TRUE(WIFEXITED(wait));
        EXPECT_EQ(WEXITSTATUS(wait), 128 + second) << first << " then " << second;
        // No summary: the photo in hand was dropped, the ones before it are
        // whole. Worked on ahead, a photo's log line comes only once its
        // work is done, just before it is written: it may be written whole
        // when the second signal comes.
        const int begun = cli.countLines(photoLine);
        EXPECT_EQ(cli.countLines(std::string(msg::kCancelledSummary)), 0);
        expectWholePhotosOnly(target + "/Tatil", static_cast<std::size_t>(begun - 1),
                              static_cast<std::size_t>(begun));
    }
}

TEST_F(CliSignalTest, ASignalInTheWindDownOfAnInPlaceRunKeepsEverySource) {
    // Photos written over their sources: after a first and a second signal
    // every source is its old self or a whole new photo, and no temporary
    // file is left.
    TempDir local;
    const std::string folder = local.mkdir("Yerinde");
    for (int i = 0; i < 4; ++i) {
        std::filesystem::copy_file(source() + "/IMG_" + std::to_string(1000 + i) + ".JPG",
                                   folder + "/IMG_" + std::to_string(1000 + i) + ".JPG");
    }
    CliProcess cli({"--target", local.path(), "--width", "1200", "--height", "900", "--keep-ratio",
                    "--max-kb", "100", "--quality", "95", "--yes", folder});
    ASSERT_TRUE(cli.waitForLines(folder + "IMG_", 2));
    cli.signal(SIGTERM);
    std::this_thread::sleep_for(30ms);
    cli.signal(SIGTERM);
    int wait = cli.finish();
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 143);
    std::vector<std::string> names = entriesOf(folder);
    ASSERT_EQ(names.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
        EXPECT_EQ(names[static_cast<std::size_t>(i)], name);
        const std::string now = test::readFile(folder + "/" + name);
        const bool old = now == test::readFile(source() + "/" + name);
        EXPECT_TRUE(old || (test::decodeJpeg(folder + "/" + name).ok && now.size() <= 100 * 1024))
            << name;
    }
}

TEST_F(CliSignalTest, AReaderThatGoesAwayDoesNotStopTheRun) {
    // `fotobatch-cli … | head -1`: the lines nobody reads are dropped and
    // every photo is still written.
    const std::string target = dir / "out";
    CliProcess cli({"--target", target, "--width", "400", "--height", "300", "--keep-ratio",
                    "--yes", source()});
    ASSERT_TRUE(cli.waitForLines(source(), 1));
    cli.closeOut();
    int wait = cli.finish();
    ASSERT_TRUE(WIFEXITED(wait)) << "ended by signal " << WTERMSIG(wait);
    EXPECT_EQ(WEXITSTATUS(wait), 0);
    std::vector<std::string> names = entriesOf(target + "/Tatil");
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kPhotos));
    for (const std::string& name : names) {
        EXPECT_TRUE(test::decodeJpeg(target + "/Tatil/" + name).ok) << name;
    }
}

TEST_F(CliSignalTest, MissingFoldersGiveStatusOne) {
    TempDir local;
    const std::string photos = local.mkdir("Fotolar");
    test::writeJpeg(photos + "/a.jpg", {});
    const std::string file = local.write("dosya.txt", "not a folder");
    CliProcess cli({"--target", local / "out", "--rename", "--yes", photos, local / "yok", file});
    int wait = cli.finish();
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 1);
    EXPECT_NE(cli.err.find("klasör bulunamadı, atlanacak: " + local / "yok"), std::string::npos)
        << cli.err;
    EXPECT_NE(cli.err.find("klasör bulunamadı, atlanacak: " + file), std::string::npos) << cli.err;
    // The folders that exist are done.
    EXPECT_EQ(cli.lines().back(), std::string(msg::kSummary) + "1");
    EXPECT_TRUE(test::exists(local / "out/Fotolar/a.jpg"));
}

}  // namespace
}  // namespace fb
