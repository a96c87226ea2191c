// fotobatch-cli as a real process under signals and closed pipes: SIGINT,
// SIGTERM and SIGHUP cancel after the photo in hand, a second one ends it at
// once without leaving a temporary file, a reader that goes away does not
// stop the run half-way; and the exit status for folders that are missing.
//
// A test that signals a run holds the run first, so that the signal finds
// it under way on any machine, however many workers it has. The program
// prints every log line on its run's thread, in the run's order, flushed at
// once and before the photo it names is written. Its standard output is a
// pipe of one page here, and the photos lie deep in a folder tree, so that
// every log line (it names the folder) is longer than half the pipe. Once
// the test stops reading, the program can print what the pipe holds, at
// most one line more; the test then fills the rest of the pipe with empty
// lines of its own, and the run's thread waits in its next write, whatever
// its length (the summary of a cancelled run too), until the test reads
// again. The run is held within a few photos of the last line the test
// read (heldWithin says how far it can get).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "JpegFactory.h"
#include "Messages.h"
#include "ProgramEnvironment.h"
#include "TempDir.h"

namespace fb {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// The smallest pipe the system makes: a page, or more where a page is larger.
int smallestPipe(int fd) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const int size = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(page > 0 ? page : 4096));
    return size > 0 ? size : ::fcntl(fd, F_GETPIPE_SZ);
}

int smallestPipeCapacity() {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const int capacity = smallestPipe(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    return capacity;
}

// Whether signal `number` waits to be taken by process `pid`: pending for
// the process or for one of its threads. A process that has ended has none.
bool signalPending(pid_t pid, int number) {
    const std::uint64_t bit = std::uint64_t{1} << (number - 1);
    auto pendingIn = [bit](const std::string& status, const std::string& field) {
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(field + ":")) {
                return (std::stoull(line.substr(field.size() + 1), nullptr, 16) & bit) != 0;
            }
        }
        return false;
    };
    const std::string process = "/proc/" + std::to_string(pid);
    if (pendingIn(process + "/status", "ShdPnd")) {
        return true;
    }
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(process + "/task", ec)) {
        if (pendingIn(task.path().string() + "/status", "SigPnd")) {
            return true;
        }
    }
    return false;
}

// The program running with standard input from /dev/null and its standard
// output and error read by the test; its standard output is the smallest
// pipe there is.
class CliProcess {
  public:
    CliProcess(std::vector<std::string> args, const test::ProgramEnvironment& environment) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        capacity_ = smallestPipe(out[0]);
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
            ::execve(argv[0], argv.data(), environment.envp());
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

    pid_t pid() const { return pid_; }

    // The size of the pipe standard output goes to.
    int capacity() const { return capacity_; }

    // Reads until standard output holds `count` lines that start with
    // `prefix`, and then holds the program: reads no more and fills the
    // pipe. False when the program ended first or time ran out.
    bool waitForLines(const std::string& prefix, int count, std::chrono::seconds timeout = 120s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (countLines(prefix) < count) {
            if (std::chrono::steady_clock::now() > end || !readSome(100, true)) {
                return false;
            }
        }
        fillPipe();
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

    // Sends signal `number` and waits until the program has taken it, that
    // is until it is pending no more: the program's signal thread takes it
    // with sigwait and acts on it in its next steps. So two signals sent one
    // after the other are taken in the order sent, and two of one kind are
    // not merged into one. False when it is still pending after a minute.
    bool signal(int number) {
        ::kill(pid_, number);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (signalPending(pid_, number)) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // The reader of standard output goes away.
    void closeOut() {
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

    // Waits for the end while reading standard error only: a program whose
    // run waits to print its next line ends only of its own accord. True
    // once it has ended; false when it is still running after a minute.
    bool endsWithoutReadingOut() {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!reap(WNOHANG)) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            if (!readSome(10, false)) {
                std::this_thread::sleep_for(10ms);
            }
        }
        return true;
    }

    // Reads what is left and waits for the end; the wait status.
    int finish() {
        while (readSome(-1, true)) {
        }
        reap(0);
        return status_;
    }

    std::string out;
    std::string err;

  private:
    // Writes newlines into the pipe of standard output until it holds no
    // byte more. They go through an opening of the pipe of the test's own,
    // which does not wait: the program's end waits as before. The program's
    // lines are whole writes, so the newlines come between them, as empty
    // lines, which reading drops.
    void fillPipe() {
        const std::string self = "/proc/self/fd/" + std::to_string(out_);
        const int fd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << self << ": " << std::strerror(errno);
        const std::string newlines(4096, '\n');
        for (std::size_t size = newlines.size(); size > 0; size /= 2) {
            while (::write(fd, newlines.data(), size) > 0) {
            }
        }
        ::close(fd);
    }

    // Reads from whichever pipe has data (standard output only with
    // `withOut`); false once they are closed.
    bool readSome(int timeoutMs, bool withOut) {
        pollfd fds[2] = {{withOut ? out_ : -1, POLLIN, 0}, {err_, POLLIN, 0}};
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
            if (n > 0 && i == 0) {
                // The program prints no empty line: those are fillPipe's.
                for (ssize_t at = 0; at < n; ++at) {
                    if (buffer[at] != '\n' || (!out.empty() && out.back() != '\n')) {
                        out += buffer[at];
                    }
                }
            } else if (n > 0) {
                err.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? out_ : err_) = -1;
            }
        }
        return true;
    }
    // Whether the program has ended (its status then kept).
    bool reap(int options) {
        if (pid_ <= 0) {
            return true;
        }
        if (::waitpid(pid_, &status_, options) != pid_) {
            return false;
        }
        pid_ = -1;
        return true;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1;
    int err_ = -1;
    int capacity_ = 0;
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

// Folder `name` made deep under `parent`: a log line that names it is
// longer than half the smallest pipe of a system of 4 K pages.
std::string deepFolder(const std::string& parent, const std::string& name) {
    std::string path = parent;
    while (path.size() < 2400) {
        path += "/" + std::string(200, 'k');
    }
    path += "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

// How many lines the program can have begun beyond the ones the test has
// read when it stopped reading, for a run whose every line names `folder`:
// the line it had sent part of, the lines the pipe holds, and the one it
// waits to write.
int heldWithin(int capacity, const std::string& folder) {
    return 2 + capacity / static_cast<int>(folder.size() + 1);
}

class CliSignalTest : public ::testing::Test {
  protected:
    // Photos that take the size loop many steps each; as many that, with a
    // run held after the first photos, most are still to come.
    static void SetUpTestSuite() {
        test::initTestVips();
        photos_ = new TempDir;
        source_ = new std::string(deepFolder(photos_->path(), "Tatil"));
        photoCount_ = std::max(24, 2 + heldWithin(smallestPipeCapacity(), *source_) + 4);
        for (int i = 0; i < photoCount_; ++i) {
            test::writeJpeg(*source_ + "/" + photoName(i),
                            test::JpegRecipe{.width = 1600,
                                             .height = 1200,
                                             .quality = 95,
                                             .seed = static_cast<unsigned>(i + 1)});
        }
    }
    static void TearDownTestSuite() {
        delete photos_;
        photos_ = nullptr;
        delete source_;
        source_ = nullptr;
    }

    static std::string photoName(int i) { return "IMG_" + std::to_string(1000 + i) + ".JPG"; }
    const std::string& source() const { return *source_; }
    std::vector<std::string> slowRun(const std::string& target) const {
        return {"--target", target, "--width",   "1200", "--height", "900",   "--keep-ratio",
                "--max-kb", "100",  "--quality", "95",   "--yes",    source()};
    }

    // The photo lines `cli` has printed since it was held after `seen` of
    // them: at least those, at most as many as the hold lets through.
    void expectHeld(const CliProcess& cli, const std::string& folder, int seen) const {
        const int begun = cli.countLines(folder + "IMG_");
        EXPECT_GE(begun, seen);
        EXPECT_LE(begun, seen + heldWithin(cli.capacity(), folder))
            << "the run went on past where it was held";
    }

    // Every file in the output folder is a whole photo, and none is a
    // temporary file; there are `count` of them, or up to `most`.
    void expectWholePhotosOnly(const std::string& folder, std::size_t count, std::size_t most = 0) {
        std::vector<std::string> names = entriesOf(folder);
        EXPECT_GE(names.size(), count) << folder;
        EXPECT_LE(names.size(), std::max(count, most)) << folder;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The first photos of the run, in its order.
            EXPECT_EQ(names[i], photoName(static_cast<int>(i)));
            EXPECT_TRUE(test::decodeJpeg(folder + "/" + names[i]).ok) << names[i];
            EXPECT_LE(test::fileSize(folder + "/" + names[i]), 100 * 1024) << names[i];
        }
    }

    static TempDir* photos_;
    static std::string* source_;
    static int photoCount_;
    TempDir dir;
    test::ProgramEnvironment environment{dir / "config"};
};

TempDir* CliSignalTest::photos_ = nullptr;
std::string* CliSignalTest::source_ = nullptr;
int CliSignalTest::photoCount_ = 0;

TEST_F(CliSignalTest, InterruptTerminateAndHangUpCancelAfterThePhotoInHand) {
    const std::string photoLine = source() + "IMG_";
    for (auto [number, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
        SCOPED_TRACE("signal " + std::to_string(number));
        const std::string target = dir / ("out" + std::to_string(number));
        CliProcess cli(slowRun(target), environment);
        ASSERT_TRUE(cli.waitForLines(photoLine, 1)) << cli.out << cli.err;
        const int seen = cli.countLines(photoLine);
        ASSERT_TRUE(cli.signal(number));
        int wait = cli.finish();
        ASSERT_TRUE(WIFEXITED(wait));
        EXPECT_EQ(WEXITSTATUS(wait), status);
        // The photo in hand was finished; the rest were skipped.
        expectHeld(cli, source(), seen);
        const int begun = cli.countLines(photoLine);
        EXPECT_LT(begun, photoCount_);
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
    CliProcess cli(args, environment);
    ASSERT_TRUE(cli.waitForLines(photoLine, 1)) << cli.out << cli.err;
    const int seen = cli.countLines(photoLine);
    ASSERT_TRUE(cli.signal(SIGINT));
    int wait = cli.finish();
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 130);
    expectHeld(cli, source(), seen);
    const int begun = cli.countLines(photoLine);
    EXPECT_LT(begun, photoCount_);
    std::vector<std::string> rows;
    std::string text = test::readFile(report);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        rows.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(begun)) << text;
    for (int i = 0; i < begun; ++i) {
        const std::string name = photoName(i);
        EXPECT_TRUE(rows[static_cast<std::size_t>(i)].starts_with(
            "{\"source\":\"" + source() + "/" + name + "\",\"output\":\"" + target + "/Tatil/" +
            name + "\",\"action\":\"written\""))
            << rows[static_cast<std::size_t>(i)];
    }
    // The closing line comes after a cancel too.
    EXPECT_NE(cli.err.find("Toplam boyut: önce "), std::string::npos) << cli.err;
}

TEST_F(CliSignalTest, ASecondSignalEndsAtOnceWithoutTemporaryFiles) {
    // The second signal comes while the first has the run finish the photo
    // in hand, the run still held: the program ends at once with that
    // signal's status (without the test reading on, so without the run
    // going further), and leaves only whole photos.
    const std::string photoLine = source() + "IMG_";
    for (auto [first, second] : {std::pair{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}}) {
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
        const std::string target = dir / ("out" + std::to_string(first) + std::to_string(second));
        CliProcess cli(slowRun(target), environment);
        ASSERT_TRUE(cli.waitForLines(photoLine, 2)) << cli.out << cli.err;
        const int seen = cli.countLines(photoLine);
        ASSERT_TRUE(cli.signal(first));
        ASSERT_TRUE(cli.signal(second));
        ASSERT_TRUE(cli.endsWithoutReadingOut()) << "the second signal did not end the program";
        int wait = cli.finish();
        ASSERT_TRUE(WIFEXITED(wait));
        EXPECT_EQ(WEXITSTATUS(wait), 128 + second);
        // No summary: the photo in hand was dropped, the ones before it are
        // whole. The last photo whose line was printed may have been written
        // whole when the second signal came.
        expectHeld(cli, source(), seen);
        const int begun = cli.countLines(photoLine);
        EXPECT_EQ(cli.countLines(std::string(msg::kCancelledSummary)), 0);
        expectWholePhotosOnly(target + "/Tatil", static_cast<std::size_t>(begun - 1),
                              static_cast<std::size_t>(begun));
    }
}

TEST_F(CliSignalTest, ASignalInTheWindDownOfAnInPlaceRunKeepsEverySource) {
    // Photos written over their sources, the run held after the first: a
    // first SIGTERM has it finish the photo in hand, a second, meanwhile,
    // ends it. Every source is then its old self or a whole new photo (new
    // up to the last line printed, old from where the run was held), and no
    // temporary file is left.
    TempDir local;
    const std::string folder = deepFolder(local.path(), "Yerinde");
    const std::string photoLine = folder + "IMG_";
    // The one read, as many as the hold lets through, and one more.
    const int count = 1 + heldWithin(smallestPipeCapacity(), folder) + 1;
    for (int i = 0; i < count; ++i) {
        std::filesystem::copy_file(source() + "/" + photoName(i), folder + "/" + photoName(i));
    }
    CliProcess cli({"--target", folder.substr(0, folder.rfind('/')), "--width", "1200", "--height",
                    "900", "--keep-ratio", "--max-kb", "100", "--quality", "95", "--yes", folder},
                   environment);
    ASSERT_TRUE(cli.waitForLines(photoLine, 1)) << cli.out << cli.err;
    const int seen = cli.countLines(photoLine);
    ASSERT_LT(seen + heldWithin(cli.capacity(), folder), count) << "too few photos to hold";
    ASSERT_TRUE(cli.signal(SIGTERM));
    ASSERT_TRUE(cli.signal(SIGTERM));
    ASSERT_TRUE(cli.endsWithoutReadingOut()) << "the second signal did not end the program";
    int wait = cli.finish();
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 143);
    expectHeld(cli, folder, seen);
    const int begun = cli.countLines(photoLine);
    std::vector<std::string> names = entriesOf(folder);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = photoName(i);
        EXPECT_EQ(names[static_cast<std::size_t>(i)], name);
        const std::string now = test::readFile(folder + "/" + name);
        const bool old = now == test::readFile(source() + "/" + name);
        const bool whole = test::decodeJpeg(folder + "/" + name).ok && now.size() <= 100 * 1024;
        if (i < begun - 1) {
            EXPECT_TRUE(!old && whole) << name << " was finished before the signals";
        } else if (i >= begun) {
            EXPECT_TRUE(old) << name << " was never begun";
        } else {
            EXPECT_TRUE(old || whole) << name;
        }
    }
}

// libvips starts without its plug-in modules (they cost every run their
// loading), which it can only do before the thread that waits for signals
// runs: a run held under way has none of them mapped, also when it may
// read pictures of other formats (the HEIF one comes with a HEIF picture).
TEST_F(CliSignalTest, ARunHasLibvipsWithoutItsPlugInModules) {
    const std::string photoLine = source() + "IMG_";
    std::vector<std::string> args = slowRun(dir / "out");
    args.insert(args.begin(), "--all-images");
    CliProcess cli(args, environment);
    ASSERT_TRUE(cli.waitForLines(photoLine, 1)) << cli.out << cli.err;
    const std::string maps = test::readFile("/proc/" + std::to_string(cli.pid()) + "/maps");
    ASSERT_NE(maps.find("libvips"), std::string::npos) << "not the running program's map";
    EXPECT_EQ(maps.find("/vips-modules-"), std::string::npos) << maps;
    expectHeld(cli, source(), 1);
}

TEST_F(CliSignalTest, AReaderThatGoesAwayDoesNotStopTheRun) {
    // `fotobatch-cli … | head -1`: the lines nobody reads are dropped and
    // every photo is still written.
    const std::string target = dir / "out";
    CliProcess cli({"--target", target, "--width", "400", "--height", "300", "--keep-ratio",
                    "--yes", source()},
                   environment);
    ASSERT_TRUE(cli.waitForLines(source(), 1));
    cli.closeOut();
    int wait = cli.finish();
    ASSERT_TRUE(WIFEXITED(wait)) << "ended by signal " << WTERMSIG(wait);
    EXPECT_EQ(WEXITSTATUS(wait), 0);
    std::vector<std::string> names = entriesOf(target + "/Tatil");
    EXPECT_EQ(names.size(), static_cast<std::size_t>(photoCount_));
    for (const std::string& name : names) {
        EXPECT_TRUE(test::decodeJpeg(target + "/Tatil/" + name).ok) << name;
    }
}

TEST_F(CliSignalTest, MissingFoldersGiveStatusOne) {
    TempDir local;
    const std::string photos = local.mkdir("Fotolar");
    test::writeJpeg(photos + "/a.jpg", {});
    const std::string file = local.write("dosya.txt", "not a folder");
    CliProcess cli({"--target", local / "out", "--rename", "--yes", photos, local / "yok", file},
                   environment);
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
