// fotobatch-cli run as a separate process on real folders: its options,
// what it prints where, and its exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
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
#include "ProgramEnvironment.h"
#include "TempDir.h"

namespace fb {
namespace {

using test::TempDir;

// What one run left behind. `status` is the exit status, or -1 when the program did not exit by
// itself, for example when a signal ended it. After a run on a terminal `err` stays empty, because
// both streams arrive in `out`.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads until end of file. An interrupted read is tried again, and other errors count as the end,
// which a terminal run relies on. On a pipe it returns only once no process holds the write end
// open, so the caller has to close its own copy first.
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

// Builds the null-terminated array that execve takes. Its entries point into `args` itself, so
// `args` has to stay alive and unchanged until the program has been started. That is why the
// callers take their arguments by value and pass their own copy here.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    // Static, because the returned array keeps a pointer to its characters after this function has
    // returned.
    static std::string program = FOTOBATCH_CLI;
    argv.push_back(program.data());
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Runs the program with standard input from /dev/null (no terminal).
CliRun runCliIn(const test::ProgramEnvironment& environment, std::vector<std::string> args) {
    // In each pair, [0] is the end the test reads and [1] the end the program writes.
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    // Built before the fork, so that the child need not allocate memory for it: after a fork in a
    // process that may have threads, an allocation can wait on a lock nobody will release.
    auto argv = argvOf(args);
    pid_t pid = ::fork();
    // The child only rearranges its descriptors and becomes the program. It gets to _exit only
    // when execve failed, and then leaves without flushing the stream buffers it inherited from
    // the test or running the test's exit handlers. The 127 comes out as the run's status and
    // fails the test that looks at it.
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execve(argv[0], argv.data(), environment.envp());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The write ends had to be closed in this process first: with a copy of one still open here,
    // drain would wait for ever for the end of file.
    CliRun run;
    // Small outputs: reading one pipe after the other cannot deadlock here.
    run.out = drain(out[0]);
    run.err = drain(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit. A program ended by a signal gives -1,
    // which none of the tests here expects.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs the program on a terminal, typing `typed` as the user would; the
// terminal shows standard output and standard error together.
CliRun runOnTerminalIn(const test::ProgramEnvironment& environment, std::vector<std::string> args,
                       const std::string& typed) {
    // forkpty gives the child the new terminal as its standard input, output and error, so the
    // child has no descriptors to set up, unlike in runCliIn.
    auto argv = argvOf(args);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execve(argv[0], argv.data(), environment.envp());
        ::_exit(127);
    }
    // The reply is typed before the program asks. The terminal keeps it until the program reads,
    // and also echoes it, so the typed text can turn up in `out`. An empty `typed` writes nothing,
    // and the check then holds with 0 on both sides.
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    CliRun run;
    // By default a terminal turns each newline written into a carriage return and a newline. The
    // terminal tests therefore search this text for pieces instead of comparing whole lines.
    run.out = drain(master);  // ends with EIO once the program has gone
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A newline at the very end adds no empty line, while an empty line in the middle is kept:
// "a\n\nb\n" gives "a", "" and "b". A carriage return stays part of its line, which the checks of
// the CSV report count on.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Standard error without the closing line that every run ends with.
std::vector<std::string> questionsIn(const std::string& err) {
    std::vector<std::string> lines = linesOf(err);
    // EXPECT lets the function go on after a failure, so the emptiness is tested once more below:
    // back() and pop_back() on an empty vector are undefined.
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_TRUE(lines.back().starts_with("Toplam boyut: önce ")) << lines.back();
        lines.pop_back();
    }
    return lines;
}

// 1234567 as the closing line writes it: 1.234.567.
std::string grouped(long long bytes) {
    std::string digits = std::to_string(bytes);
    // The dots go in from the right, so the positions still to come do not shift. For 1234567,
    // `at` starts at 4 and gives 1234.567, then 1 gives 1.234.567, then -2 ends the loop. It is
    // signed because a number of one or two digits starts below zero; three digits start at 0 and
    // get no dot.
    for (auto at = static_cast<long>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ".");
    }
    return digits;
}

// Under a megabyte, in K with one decimal after a comma: "12,5 K".
std::string inK(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f K", static_cast<double>(bytes) / 1024);
    std::string k = text;
    // Counts on snprintf having printed a point, as it does in the C locale. 12800 bytes are
    // printed as "12.5 K" and come out as "12,5 K".
    k[k.find('.')] = ',';
    return k;
}

// Each test gets a folder of its own with two photos in `Tatil`, and runs the program with its
// settings kept below that same folder, so no test sees what another one wrote.
class CliTest : public ::testing::Test {
  protected:
    // One photo lies on its side and one stands upright, so a box or a turn acts differently on
    // the two, and their extensions differ in case. Many tests count on there being exactly these
    // two: a photo added here changes their summaries and lists.
    void SetUp() override {
        test::initTestVips();
        photos = dir.mkdir("Tatil");
        test::writeJpeg(photos + "/IMG_0001.jpg", test::JpegRecipe{.width = 400, .height = 300});
        test::writeJpeg(photos + "/IMG_0002.JPG", test::JpegRecipe{.width = 300, .height = 400});
    }

    // The program's runs, with the settings in this test's folder.
    CliRun runCli(std::vector<std::string> args) const {
        return runCliIn(environment, std::move(args));
    }
    CliRun runOnTerminal(std::vector<std::string> args, const std::string& typed) const {
        return runOnTerminalIn(environment, std::move(args), typed);
    }

    // Declared before `environment`, whose initializer uses it; members are initialized in the
    // order of their declaration.
    TempDir dir;
    test::ProgramEnvironment environment{dir / "config"};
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
    // The failed EXPECT above does not leave the function, and stepping on from end() would be
    // undefined.
    if (at == lines.end()) {
        return statuses;
    }
    for (++at; at != lines.end(); ++at) {
        std::smatch match;
        // `row` has to hold one group that captures the digits of the status, since match[1] is
        // turned into a number.
        if (std::regex_search(*at, match, row)) {
            // Before the first status is found, lines that do not match are skipped, such as a
            // blank line or the head of a table. After it, a line that starts with two spaces (a
            // description carried on) or with "|" still belongs to the list, and another one, an
            // empty line included, ends it.
            statuses.insert(std::stoi(match[1]));
        } else if (!statuses.empty() && !at->starts_with("  ") && !at->starts_with("|")) {
            break;
        }
    }
    return statuses;
}

// Help that was asked for goes to standard output with status 0. The same text after a usage error
// goes to standard error with status 64, as the usage error test checks.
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
    // 129, 130 and 143 are 128 plus the number of the signal that ended the run: 1 for SIGHUP, 2
    // for SIGINT and 15 for SIGTERM. A status added to the program has to be added to the help,
    // the README and this set together.
    const std::set<int> all{0, 1, 2, 64, 129, 130, 143};
    // The help indents its rows by two spaces and sets two more after the number; the README has
    // the number in the first cell of a table row. Both patterns capture the number alone.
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
    // Some rows below give a complete job beside the one wrong option. If the program reported the
    // mistake and ran all the same, this folder would appear, and the check in the loop would see
    // it.
    const std::string out = dir / "out";
    // Values are given both as the next argument and after "=", because the two are told apart: an
    // option followed by another option lacks its value, while "--quality=-5" has one that is out
    // of range. The numbers tried lie just outside the ranges (0 and 101, 0 and 65), far beyond
    // them, or are no numbers.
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
        {{photos, "--long-edge", "0"}, "fotobatch-cli: --long-edge 0'dan büyük bir sayı olmalı: 0"},
        {{photos, "--long-edge", "uzun"},
         "fotobatch-cli: --long-edge 0'dan büyük bir sayı olmalı: uzun"},
        {{photos, "--long-edge=-800"},
         "fotobatch-cli: --long-edge 0'dan büyük bir sayı olmalı: -800"},
        {{photos, "--long-edge", "800", "--width", "800"},
         "fotobatch-cli: --long-edge, --width ve --height ile birlikte verilemez"},
        {{photos, "--height", "600", "--long-edge", "800"},
         "fotobatch-cli: --long-edge, --width ve --height ile birlikte verilemez"},
        {{photos, "--jobs", "0"}, "fotobatch-cli: --jobs 1 ile 64 arasında bir tam sayı olmalı: 0"},
        {{photos, "--jobs=65"}, "fotobatch-cli: --jobs 1 ile 64 arasında bir tam sayı olmalı: 65"},
        {{photos, "--jobs", "iki"},
         "fotobatch-cli: --jobs 1 ile 64 arasında bir tam sayı olmalı: iki"},
        {{photos, "--jobs"}, "fotobatch-cli: --jobs için bir değer gerekli"},
        {{photos, "--report="}, "fotobatch-cli: --report için bir dosya adı gerekli"},
        {{photos, "--dry-run", "--report", out + ".csv"},
         "fotobatch-cli: --dry-run hiçbir şey yazmaz, --report ile birlikte verilemez"},
        {{photos, "--dry-run=1"}, "fotobatch-cli: --dry-run bir değer almaz"},
        // The report's folder must be there before anything is done.
        {{photos, "--target", out, "--rename", "--yes", "--report", dir / "yok/rapor.csv"},
         "fotobatch-cli: --report için yazılabilecek bir dosya adı gerekli: " +
             dir / "yok/rapor.csv"},
        {{photos, "--target", out, "--rename", "--yes", "--report", photos},
         "fotobatch-cli: --report için yazılabilecek bir dosya adı gerekli: " + photos},
        {{photos, "--metadata", "evet"},
         "fotobatch-cli: --metadata strip, keep ya da keep-gps olmalı: evet"},
        {{photos, "--metadata"}, "fotobatch-cli: --metadata için bir değer gerekli"},
        {{photos, "--keep-metadata=1"}, "fotobatch-cli: --keep-metadata bir değer almaz"},
        {{photos, "--all-images=no"}, "fotobatch-cli: --all-images bir değer almaz"},
        {{photos, "--keep-dates=1"}, "fotobatch-cli: --keep-dates bir değer almaz"},
        {{photos, "--update=yes"}, "fotobatch-cli: --update bir değer almaz"},
        {{photos, "--rename", "--rename-by-date"},
         "fotobatch-cli: --rename ve --rename-by-date birlikte verilemez"},
        {{"--rename-by-date=%Y", "--rename", photos},
         "fotobatch-cli: --rename ve --rename-by-date birlikte verilemez"},
        // Patterns whose names could be paths, or no names, or hold fields
        // of another kind.
        {{photos, "--rename-by-date=%Y/%m/%d"},
         "fotobatch-cli: --rename-by-date kalıbında / olamaz (ad bir klasör yolu olurdu): "
         "%Y/%m/%d"},
        {{"--rename-by-date", "../%Y", photos},
         "fotobatch-cli: --rename-by-date kalıbında / olamaz (ad bir klasör yolu olurdu): ../%Y"},
        {{"--rename-by-date", "%Y %B", photos},
         "fotobatch-cli: --rename-by-date kalıbında tanınmayan alan %B (alanlar: %Y %y %m %d %j "
         "%H %M %S %F %%): %Y %B"},
        {{photos, "--rename-by-date=%Y%m%"},
         "fotobatch-cli: --rename-by-date kalıbı tek bir % ile bitiyor: %Y%m%"},
        {{photos, "--rename-by-date=tatil"},
         "fotobatch-cli: --rename-by-date kalıbında tarih ya da saat alanı yok: tatil"},
        {{photos, "--rename-by-date="},
         "fotobatch-cli: --rename-by-date kalıbında tarih ya da saat alanı yok: "},
        {{photos, "--rename-by-date=%Y\t%m"},
         "fotobatch-cli: --rename-by-date kalıbında denetim karakteri olamaz"},
        {{photos, "--rename-by-date=" + std::string(99, 'x') + "%F%F%F%F%F%F%F%F%F%F%Y"},
         "fotobatch-cli: --rename-by-date kalıbının verdiği ad 200 bayttan uzun: " +
             std::string(99, 'x') + "%F%F%F%F%F%F%F%F%F%F%Y"},
    };
    // Taken from the program itself, so that the rows compare the whole of standard error byte for
    // byte without a copy of the usage text here.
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
    // The missing target is found before any question is put. Standard error is therefore empty,
    // although there is no terminal to answer on and no --yes.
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
    // The question stands here without a reply. With --yes the same line would end in " [E/h] E",
    // the answer given for the user.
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
    // The folder has a line of its own, and a photo's line is the folder and the file name joined
    // with no slash between them, so ".../Tatil" and "IMG_0001.jpg" read ".../TatilIMG_0001.jpg".
    // The final number counts the photos done.
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{photos, photos + "IMG_0001.jpg", photos + "IMG_0002.JPG",
                                        std::string(msg::kSummary) + "2"}));
    // The question, then the closing line with the bytes before and after.
    const long long before =
        test::fileSize(photos + "/IMG_0001.jpg") + test::fileSize(photos + "/IMG_0002.JPG");
    const long long after = test::fileSize(dir / "out/Tatil/00000001.JPG") +
                            test::fileSize(dir / "out/Tatil/00000002.JPG");
    EXPECT_EQ(linesOf(run.err),
              (std::vector<std::string>{std::string(msg::kAskAll) + " [E/h] E",
                                        "Toplam boyut: önce " + grouped(before) + " bayt (" +
                                            inK(before) + "), sonra " + grouped(after) + " bayt (" +
                                            inK(after) + "); boyut sınırı yok"}));
    // 1,200 reads as 1200: fitted into 1200 x 200, then turned.
    test::Decoded first = test::decodeJpeg(dir / "out/Tatil/00000001.JPG");
    // 400 x 300 fits into 1200 x 200 by its height: 200/300 of 400 is 266.67, rounded to 267,
    // which makes 267 x 200. The quarter turn then swaps the sides. Turning before fitting would
    // give 150 x 200 instead.
    EXPECT_EQ(std::pair(first.width, first.height), std::pair(200, 267));
    EXPECT_TRUE(test::exists(dir / "out/Tatil/00000002.JPG"));
    // Without --settings the options of a run are not stored.
    EXPECT_FALSE(test::exists(dir / "config/fotobatch/ayarlar.ini"));
}

// A file name can hold control characters that a terminal acts on (an
// escape sequence repaints or retitles it): on a terminal they are shown as
// \xHH; a script reading a pipe gets the exact bytes.
TEST_F(CliTest, ControlCharactersInNamesReachATerminalEscaped) {
    // The name holds a sequence that sets a terminal's title, one that switches the text to red,
    // the DEL character, and the two bytes that encode the control character U+009B in UTF-8.
    const std::string name = "\x1b]0;owned\x07\x1b[31mIMG_0003\x7f\xc2\x9b.jpg";
    test::writeJpeg(photos + "/" + name, test::JpegRecipe{});
    // Escaping goes byte by byte: the last control character is one character of two bytes and is
    // shown as \xC2\x9B. The printable characters of the sequences stay as they are.
    const std::string shown = "\\x1B]0;owned\\x07\\x1B[31mIMG_0003\\x7F\\xC2\\x9B.jpg";
    CliRun terminal = runOnTerminal({"--target", dir / "a", "--rotate", "90", "--yes", photos}, "");
    EXPECT_EQ(terminal.status, 0) << terminal.out;
    EXPECT_NE(terminal.out.find(photos + shown), std::string::npos) << terminal.out;
    // (The progress line clears itself with an escape sequence of its own.)
    EXPECT_EQ(terminal.out.find("\x1b]0;owned"), std::string::npos);
    EXPECT_EQ(terminal.out.find("\x1b[31m"), std::string::npos);

    CliRun piped = runCli({"--target", dir / "b", "--rotate", "90", "--yes", photos});
    EXPECT_EQ(piped.status, 0) << piped.err;
    // Through the pipe the whole line has to equal the folder and the raw name, so an escape added
    // there would fail the test.
    const std::vector<std::string> lines = linesOf(piped.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), photos + name), lines.end()) << piped.out;
}

TEST_F(CliTest, TextOptionsReadAsTheWindowReadsItsBoxes) {
    // "abc" is no width and "45" no rotation item: every photo is read and
    // written again unchanged in size.
    CliRun run =
        runCli({"--target", dir / "out", "--width", "abc", "--rotate", "45", "--yes", photos});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(questionsIn(run.err),
              (std::vector<std::string>{std::string(msg::kAskNoResize) + " [E/h] E",
                                        std::string(msg::kAskNoRename) + " [E/h] E"}));
    test::Decoded out = test::decodeJpeg(dir / "out/Tatil/IMG_0001.jpg");
    EXPECT_EQ(std::pair(out.width, out.height), std::pair(400, 300));
    // A plain copy would have the same width and height too. The differing bytes are what shows
    // that the photo was encoded again.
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
    // The summary counts only the photos that were done, so the broken one is missing from the 2
    // and stands in the line after it.
    EXPECT_EQ(lines[5], std::string(msg::kSummaryWithFailures) + "2");
    EXPECT_EQ(lines[6], std::string(msg::kFailedCount) + "1");
}

TEST_F(CliTest, SettingsAreLoadedOverriddenAndSaved) {
    std::string settings = dir.write("config/fotobatch/ayarlar.ini",
                                     "[Config]\nEn=800\nBoy=600\nHedef=" + dir / "saved" +
                                         "\nIsim=1\nCevir=0\nKalite=90\nOranlar=1\nBoyut=\n");
    // No target is given here: it comes from Hedef= in the stored settings. --quality takes the
    // place of the stored Kalite=90.
    CliRun run = runCli({"--settings", "--quality", "70", "--yes", photos});
    EXPECT_EQ(run.status, 0) << run.err;
    // The stored job runs: resize with renaming, size limit "10" by default.
    EXPECT_EQ(questionsIn(run.err),
              (std::vector<std::string>{std::string(msg::kAskAll) + " [E/h] E",
                                        std::string(msg::kAskSizeLimitBefore) + "10" +
                                            std::string(msg::kAskSizeLimitAfter) + " [E/h] E"}));
    EXPECT_TRUE(linesOf(run.err).back().ends_with("; 10K sınırını aşan fotoğraf: 0")) << run.err;
    EXPECT_TRUE(test::exists(dir / "saved/Tatil/00000001.JPG"));
    std::string saved = test::readFile(settings);
    // Both the option given and the limit the run filled in for the empty Boyut= end up in the
    // file.
    EXPECT_NE(saved.find("Kalite=70"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Boyut=10"), std::string::npos) << saved;
}

// On a terminal only a No stops the job, as in the window: Enter and any
// other reply go on. The job asks one question (no size given) and copies
// the photos under their new names.
TEST_F(CliTest, OnATerminalOnlyANoStops) {
    // `typed` is the reply with its Enter, and `goesOn` says whether the job runs after it.
    struct Row {
        std::string typed;
        bool goesOn;
    };
    // The reply is compared as a whole, so "hayırsız", which merely begins with "hayır", goes on.
    // Case does not matter, the dotted and the dotless i both count, and blanks around the word
    // are ignored. Ctrl+D types no reply at all but ends the input, and that counts as a No.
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
        // The rows share one target folder. Without this, the photo left by a row that went on
        // would be found by a later row that was stopped.
        std::filesystem::remove_all(out);
        CliRun run = runOnTerminal({"--target", out, "--rename", photos}, row.typed);
        EXPECT_NE(run.out.find(std::string(msg::kAskNoResize) + " [E/h] "), std::string::npos)
            << run.out;
        EXPECT_EQ(run.status, row.goesOn ? 0 : 2) << run.out;
        EXPECT_EQ(test::exists(out + "/Tatil/00000001.JPG"), row.goesOn);
        EXPECT_EQ(run.out.find(std::string(msg::kSummary) + "2") != std::string::npos, row.goesOn);
    }
}

// Both replies are typed ahead, and the terminal hands them over one line at a time, so the first
// question must not swallow the second line. That the question about the ratios appears at all
// shows that Enter answered the one about renaming; the No then stops the job before anything is
// written.
TEST_F(CliTest, OnATerminalEachQuestionIsAnsweredInTurn) {
    // Enter to the first question, No to the second.
    CliRun run = runOnTerminal(
        {"--target", dir / "out", "--width", "100", "--height", "100", photos}, "\nhayır\n");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(std::string(msg::kAskNoRename) + " [E/h] "), std::string::npos);
    EXPECT_NE(run.out.find(std::string(msg::kAskNoRatios) + " [E/h] "), std::string::npos);
    EXPECT_FALSE(test::exists(dir / "out"));
}

// The fields of a CSV line whose fields hold no comma, quote or line break.
std::vector<std::string> fieldsOf(const std::string& line) {
    // Starts with one empty field, so a line has one field more than it has commas, and empty
    // fields keep their place: "a,,b\r" gives "a", "" and "b". The carriage return that ends a
    // report line is dropped.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// A run with a report, on photos of which two take the same eight-digit
// name and one is no JPEG: each row is held against the file on disk.
TEST_F(CliTest, ReportRowsAreTheFilesWritten) {
    // Its digits, 0001, are also those of IMG_0001.jpg, so both photos become 00000001.JPG and the
    // later one writes over the earlier.
    test::writeJpeg(photos + "/DSC_0001.jpg", test::JpegRecipe{.width = 500, .height = 250});
    dir.write("Tatil/bozuk.jpg", "not a jpeg at all");
    const std::string report = dir / "rapor.csv";
    CliRun run =
        runCli({"--target", dir / "out", "--width", "200", "--height", "200", "--keep-ratio",
                "--rename", "--max-kb", "3", "--report", report, "--yes", photos});
    EXPECT_EQ(run.status, 1) << run.err;  // the broken photo
    auto lines = linesOf(test::readFile(report));
    // The header and one row for each of the four photos, the broken one included.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "source,output,action,replaced_earlier,replaced_by,source_width,source_height,"
              "output_width,output_height,source_bytes,output_bytes,quality,within_limit,"
              "failure,date_source,date_taken\r");
    struct Expected {
        std::string source, output, action, replacedEarlier, replacedBy;
        int sourceWidth, sourceHeight;
    };
    const std::string out = dir / "out/Tatil";
    // In the order of the run. The overwriting is told from both sides: the DSC row names the
    // photo that replaced it, and the IMG_0001 row the one it replaced. The sizes of the failed
    // row are not compared, as the loop leaves that row early.
    const std::vector<Expected> expected{
        {photos + "/bozuk.jpg", out + "/bozuk.jpg", "failed", "", "", 0, 0},
        {photos + "/DSC_0001.jpg", out + "/00000001.JPG", "written", "", photos + "/IMG_0001.jpg",
         500, 250},
        {photos + "/IMG_0001.jpg", out + "/00000001.JPG", "written", photos + "/DSC_0001.jpg", "",
         400, 300},
        {photos + "/IMG_0002.JPG", out + "/00000002.JPG", "written", "", "", 300, 400},
    };
    long long before = 0;
    long long after = 0;
    int over = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const std::vector<std::string> f = fieldsOf(lines[i + 1]);
        SCOPED_TRACE(lines[i + 1]);
        // Sixteen, as in the header. The ones used below are the source's size in 5 and 6, the
        // output's in 7 and 8, the bytes before and after in 9 and 10, then the quality, whether
        // the limit was kept, and the failure.
        ASSERT_EQ(f.size(), 16u);
        EXPECT_EQ(f[0], e.source);
        EXPECT_EQ(f[1], e.output);
        EXPECT_EQ(f[2], e.action);
        EXPECT_EQ(f[3], e.replacedEarlier);
        EXPECT_EQ(f[4], e.replacedBy);
        EXPECT_EQ(f[9], std::to_string(test::fileSize(e.source)));
        // A photo that failed still has its source bytes in the report, but no output bytes,
        // quality or word on the limit. Leaving here also keeps it out of the sums below, as the
        // closing line leaves it out.
        if (e.action == "failed") {
            EXPECT_EQ(f[13], "okunamadı (JPEG değil)");
            EXPECT_EQ(f[10] + f[11] + f[12], "");
            continue;
        }
        EXPECT_EQ(f[5] + "x" + f[6],
                  std::to_string(e.sourceWidth) + "x" + std::to_string(e.sourceHeight));
        // The limit counts 1024 bytes to a K, and a file of exactly 3072 bytes still keeps it.
        EXPECT_EQ(f[12], std::stoll(f[10]) <= 3 * 1024 ? "yes" : "no");
        EXPECT_GE(std::stoi(f[11]), 10);
        // Added before the test for a replaced photo: one that was overwritten later still counts
        // with its own sizes in the closing line, although its file is gone. Only the comparison
        // with the disk below has to leave it out.
        before += test::fileSize(e.source);
        after += std::stoll(f[10]);
        over += f[12] == "no";
        if (!e.replacedBy.empty()) {
            continue;  // its file is the later photo's now
        }
        EXPECT_EQ(f[10], std::to_string(test::fileSize(e.output)));
        test::Decoded written = test::decodeJpeg(e.output);
        EXPECT_EQ(f[7] + "x" + f[8],
                  std::to_string(written.width) + "x" + std::to_string(written.height));
    }
    // The closing line adds up the rows of the photos written.
    EXPECT_TRUE(
        linesOf(run.err).back().starts_with("Toplam boyut: önce " + grouped(before) + " bayt"))
        << run.err;
    EXPECT_TRUE(
        linesOf(run.err).back().ends_with("3K sınırını aşan fotoğraf: " + std::to_string(over)))
        << run.err;
    EXPECT_NE(linesOf(run.err).back().find(", sonra " + grouped(after) + " bayt"),
              std::string::npos)
        << run.err;

    // The same run as JSON lines, copying instead: one object a line, in
    // the same order, with the picture sizes of the copies.
    const std::string json = dir / "rapor.jsonl";
    CliRun copied =
        runCli({"--target", dir / "copies", "--rename", "--report", json, "--yes", photos});
    // The broken photo causes no failure this time: a copy takes its bytes as they are, so the
    // file need not be a JPEG.
    EXPECT_EQ(copied.status, 0) << copied.err;
    auto objects = linesOf(test::readFile(json));
    // Four lines for four photos, as this format has no header.
    ASSERT_EQ(objects.size(), 4u);
    // What does not apply to a copy is null rather than empty: no quality was chosen and no limit
    // was set. Both byte counts come from the source, because a copy must be as large as its
    // original.
    EXPECT_EQ(objects[1],
              "{\"source\":\"" + photos + "/DSC_0001.jpg\",\"output\":\"" + dir.path() +
                  "/copies/Tatil/00000001.JPG\",\"action\":\"copied\",\"replaced_earlier\":null,"
                  "\"replaced_by\":\"" +
                  photos +
                  "/IMG_0001.jpg\",\"source_width\":500,"
                  "\"source_height\":250,\"output_width\":500,\"output_height\":250,"
                  "\"source_bytes\":" +
                  std::to_string(test::fileSize(photos + "/DSC_0001.jpg")) +
                  ",\"output_bytes\":" + std::to_string(test::fileSize(photos + "/DSC_0001.jpg")) +
                  ",\"quality\":null,\"within_limit\":null,\"failure\":null,"
                  "\"date_source\":null,\"date_taken\":null}");
    EXPECT_TRUE(objects[0].starts_with("{\"source\":\"" + photos + "/bozuk.jpg\""));
    EXPECT_NE(objects[0].find("\"action\":\"copied\""), std::string::npos);
}

// The dry run asks the questions, lists every photo and writes nothing: no
// output folder, no settings file (with --settings), no report.
TEST_F(CliTest, DryRunListsWhatTheRunDoesAndWritesNothing) {
    test::writeJpeg(photos + "/DSC_0001.jpg", test::JpegRecipe{.width = 500, .height = 250});
    const std::string settings = dir.write("config/fotobatch/ayarlar.ini",
                                           "[Config]\nEn=800\nBoy=600\nHedef=" + dir / "out" +
                                               "\nIsim=1\nCevir=0\nKalite=90\nOranlar=1\nBoyut=\n");
    const auto settingsTime = std::filesystem::last_write_time(settings);
    // The empty --max-kb says outright that there is no limit. Left to the stored empty Boyut=,
    // the run would ask for a limit of 10, as the test of the settings shows.
    const std::vector<std::string> job{
        "--settings", "--long-edge", "250", "--rotate", "90", "--max-kb", "", "--yes", photos};
    std::vector<std::string> dry = job;
    dry.insert(dry.begin(), "--dry-run");
    CliRun run = runCli(dry);
    EXPECT_EQ(run.status, 0) << run.err;
    // Compared whole, without questionsIn, because a dry run prints no closing line with the bytes
    // before and after.
    EXPECT_EQ(linesOf(run.err), (std::vector<std::string>{std::string(msg::kAskAll) + " [E/h] E"}));
    const std::string out = dir / "out/Tatil";
    // The size listed is the final one, after fitting and turning. 500 x 250 fits the box of 250
    // as 250 x 125 and becomes 125 x 250. 400 x 300 gives 250 x 187.5, rounded to 188, and becomes
    // 188 x 250. The quality of 90 is the stored one.
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{
                  photos + " → " + out,
                  photos + "/DSC_0001.jpg → " + out +
                      "/00000001.JPG : yazılacak, 500x250 → 125x250 (250x250 kutusuna "
                      "sığdırılacak, saat yönünde 90 derece döndürülecek), kalite 90",
                  photos + "/IMG_0001.jpg → " + out +
                      "/00000001.JPG : yazılacak, 400x300 → 188x250 (250x250 kutusuna "
                      "sığdırılacak, saat yönünde 90 derece döndürülecek), kalite 90",
                  photos + "/IMG_0001.jpg : aynı adla daha önce yazılacak " + photos +
                      "/DSC_0001.jpg fotoğrafının üzerine yazılacak",
                  photos + "/IMG_0002.JPG → " + out +
                      "/00000002.JPG : yazılacak, 300x400 → 250x188 (250x250 kutusuna "
                      "sığdırılacak, saat yönünde 90 derece döndürülecek), kalite 90",
                  "Deneme tamamlandı, hiçbir şey yazılmadı. Fotoğraf Sayısı : 3",
                  "Yazılacak : 3, Kopyalanacak : 0, İşlenemeyecek : 0",
                  "Üzerine Yazılacak Fotoğraf Sayısı : 1"}));
    EXPECT_FALSE(test::exists(dir / "out"));
    // The unchanged time shows that the file was not written at all, not even with the same
    // contents.
    EXPECT_EQ(std::filesystem::last_write_time(settings), settingsTime);
    EXPECT_EQ(test::readFile(settings).find("En=250"), std::string::npos);

    // The run itself does what was listed.
    CliRun real = runCli(job);
    EXPECT_EQ(real.status, 0) << real.err;
    test::Decoded first = test::decodeJpeg(out + "/00000001.JPG");
    // 188 x 250 is the size listed for IMG_0001. Had DSC_0001 been left in place under the shared
    // name, it would be 125 x 250.
    EXPECT_EQ(std::pair(first.width, first.height), std::pair(188, 250));
    test::Decoded second = test::decodeJpeg(out + "/00000002.JPG");
    EXPECT_EQ(std::pair(second.width, second.height), std::pair(250, 188));
    EXPECT_NE(test::readFile(settings).find("En=250"), std::string::npos);
}

TEST_F(CliTest, LongEdgeIsWidthAndHeightWithTheRatioKept) {
    // "1,50" reads as 150, the comma being dropped as in "1,200".
    CliRun longEdge =
        runCli({"--target", dir / "a", "--long-edge", "1,50", "--rename", "--yes", photos});
    CliRun spelled = runCli({"--target", dir / "b", "--width", "150", "--height", "150",
                             "--keep-ratio", "--rename", "--yes", photos});
    EXPECT_EQ(longEdge.status, 0) << longEdge.err;
    EXPECT_EQ(questionsIn(longEdge.err), questionsIn(spelled.err));
    for (const char* name : {"00000001.JPG", "00000002.JPG"}) {
        const std::string a = dir / ("a/Tatil/" + std::string(name));
        EXPECT_EQ(test::readFile(a), test::readFile(dir / ("b/Tatil/" + std::string(name))));
        test::Decoded decoded = test::decodeJpeg(a);
        // The longer side fills the box: 400 x 300 becomes 150 wide and 300 x 400 becomes 150
        // high.
        EXPECT_EQ(std::max(decoded.width, decoded.height), 150) << name;
    }
}

TEST_F(CliTest, JobsChangeNothingButTheSpeed) {
    // One photo at a time, and as many at once as there are photos: the same
    // lines on both outputs and the same files, for a size-limited job that
    // lowers the quality, for copies, and with the metadata kept or stripped
    // and a picture of another format among the photos.
    test::writeTags(photos + "/IMG_0001.jpg",
                    {"-Artist=Ayşe Yılmaz", "-GPSLatitude=41", "-GPSLatitudeRef=N"});
    vips::VImage::black(90, 60).cast(VIPS_FORMAT_UCHAR).pngsave((photos + "/IMG_0003.png").c_str());
    // A limit of 1K with a starting quality of 99, so that the search for a fitting quality has
    // work to do and its result must not depend on the number of jobs.
    const std::vector<std::string> limited = {"--long-edge", "120", "--rotate", "90",
                                              "--quality",   "99",  "--max-kb", "1"};
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> outputs;
        const char* artist;  // of the first photo's output
    };
    const std::vector<std::string> two = {"00000001.JPG", "00000002.JPG"};
    const std::vector<std::string> three = {"00000001.JPG", "00000002.JPG", "00000003.JPG"};
    // Copies keep the artist unless told to strip it, while a photo encoded again loses it unless
    // told to keep it. The three outputs of some rows come from --all-images, which takes in the
    // PNG as well.
    std::vector<Row> rows = {
        {"size limit", limited, two, "<none>"},
        {"copy", {}, two, "Ayşe Yılmaz"},
        {"copy, metadata stripped", {"--metadata", "strip"}, two, "<none>"},
        {"copy, other formats", {"--all-images"}, three, "Ayşe Yılmaz"},
        {"size limit, metadata kept, other formats",
         {"--metadata", "keep-gps", "--all-images"},
         three,
         "Ayşe Yılmaz"},
    };
    // The last row so far holds only its metadata and format options; the size-limited job is
    // added to it here.
    rows.back().options.insert(rows.back().options.end(), limited.begin(), limited.end());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> job = {"--rename", "--yes", photos};
        job.insert(job.end(), row.options.begin(), row.options.end());
        std::vector<CliRun> runs;
        for (const char* jobs : {"1", "2", "8"}) {
            // Each number of jobs writes to a folder of its own, j1, j2 or j8, so that the results
            // can be compared afterwards.
            std::vector<std::string> args = {"--target", dir / ("j" + std::string(jobs)), "--jobs",
                                             jobs};
            args.insert(args.end(), job.begin(), job.end());
            runs.push_back(runCli(args));
            EXPECT_EQ(runs.back().status, 0) << runs.back().err << runs.back().out;
        }
        for (std::size_t i = 1; i < runs.size(); ++i) {
            // The runs differ in their target folder, so its path is replaced by a fixed word
            // wherever it appears before the texts are compared. The search can start from the
            // beginning again each time, since the replacement does not contain the path.
            auto same = [&](std::string text) {
                for (const char* jobs : {"j1", "j2", "j8"}) {
                    for (auto at = text.find(dir / jobs); at != std::string::npos;
                         at = text.find(dir / jobs)) {
                        text.replace(at, (dir / jobs).size(), "<target>");
                    }
                }
                return text;
            };
            EXPECT_EQ(same(runs[i].out), same(runs[0].out));
            EXPECT_EQ(same(runs[i].err), same(runs[0].err));
        }
        for (const std::string& name : row.outputs) {
            const std::string one = test::readFile(dir / ("j1/Tatil/" + name));
            // Without this, files that all came back empty would pass as equal.
            EXPECT_FALSE(one.empty()) << name;
            EXPECT_EQ(test::readFile(dir / ("j2/Tatil/" + name)), one) << name;
            EXPECT_EQ(test::readFile(dir / ("j8/Tatil/" + name)), one) << name;
        }
        // The three files were just compared, so reading the tags of one of them stands for all.
        const auto tags = test::readTags(dir / "j2/Tatil/00000001.JPG");
        const auto artist = tags.find("IFD0:Artist");
        EXPECT_EQ(artist == tags.end() ? std::string("<none>") : artist->second, row.artist);
        std::filesystem::remove_all(dir / "j1");
        std::filesystem::remove_all(dir / "j2");
        std::filesystem::remove_all(dir / "j8");
    }
}

// Subfolders keep their places under the output folder; a link that loops
// back is not followed, and without --recursive subfolders stay untouched.
TEST_F(CliTest, RecursiveKeepsTheFolderStructure) {
    dir.mkdir("Tatil/gun1/sabah");
    // A hidden folder. Its photo must not show up in either list of files below, not even with
    // --recursive.
    dir.mkdir("Tatil/.thumbnails");
    test::writeJpeg(photos + "/gun1/IMG_0003.jpg", {.width = 320, .height = 240});
    test::writeJpeg(photos + "/gun1/sabah/IMG_0004.jpg", {.width = 320, .height = 240});
    test::writeJpeg(photos + "/.thumbnails/t.jpg", {});
    // The target is relative to the folder the link lies in, so it leads from sabah back up to
    // gun1. Followed, it would go round without end.
    ASSERT_EQ(::symlink("..", (photos + "/gun1/sabah/geri").c_str()), 0);
    CliRun flat = runCli({"--target", dir / "flat", "--rotate", "180", "--yes", photos});
    EXPECT_EQ(flat.status, 0) << flat.err;
    CliRun deep =
        runCli({"--target", dir / "deep", "--rotate", "180", "--recursive", "--yes", photos});
    EXPECT_EQ(deep.status, 0) << deep.err;
    auto filesBelow = [](const std::string& root) {
        std::set<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (e.is_regular_file()) {
                // Cuts off the root and the slash after it, which leaves paths such as
                // "Tatil/IMG_0001.jpg" that do not depend on where the test's folder lies. `root`
                // must therefore be given without a slash at its end.
                files.insert(e.path().string().substr(root.size() + 1));
            }
        }
        return files;
    };
    EXPECT_EQ(filesBelow(dir / "flat"),
              (std::set<std::string>{"Tatil/IMG_0001.jpg", "Tatil/IMG_0002.JPG"}));
    EXPECT_EQ(filesBelow(dir / "deep"),
              (std::set<std::string>{"Tatil/IMG_0001.jpg", "Tatil/IMG_0002.JPG",
                                     "Tatil/gun1/IMG_0003.jpg", "Tatil/gun1/sabah/IMG_0004.jpg"}));
    // A folder's own photos come before its subfolders, and each subfolder has a line with its
    // full path. The one summary covers the whole tree.
    EXPECT_EQ(linesOf(deep.out),
              (std::vector<std::string>{photos, photos + "IMG_0001.jpg", photos + "IMG_0002.JPG",
                                        photos + "/gun1", photos + "/gun1IMG_0003.jpg",
                                        photos + "/gun1/sabah", photos + "/gun1/sabahIMG_0004.jpg",
                                        std::string(msg::kSummary) + "4"}));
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
    // "keep" drops the position and keeps the rest, and "keep-gps" keeps both. A value that is not
    // recognised brings a warning and then acts as if none were stored. Where an option decides
    // instead, the stored value is not complained about.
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
        // Removed for each row, so that the row without a stored value really finds no settings
        // file.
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
        // Where even the position is kept there is nothing to take out, so the output has to be
        // the original byte for byte.
        if (std::string(row.gps) == "41") {
            EXPECT_EQ(test::readFile(out), original);
        }
        if (row.stored) {
            // The file still holds its own value after the run, also where an option said
            // otherwise or --settings was given.
            EXPECT_NE(test::readFile(settings).find(std::string("Metadata=") + row.stored),
                      std::string::npos);
        } else {
            EXPECT_FALSE(test::exists(settings)) << "a run without --settings writes nothing";
        }
    }
}

// The HEIF reader comes with a libvips module that the program loads only
// when it meets a HEIF picture: this run is what shows that it does.
TEST_F(CliTest, AllImagesTakesPicturesOfOtherFormats) {
    const std::string png = photos + "/ekran.png";
    vips::VImage::black(120, 80).cast(VIPS_FORMAT_UCHAR).pngsave(png.c_str());
    // The HEIF picture is made by the vips command, a process apart from the test, so this needs a
    // vips that can write that format.
    test::runProgram("vips", {"copy", png, photos + "/telefon.heic"});
    const std::vector<std::string> job = {"--target",     dir / "out", "--width",
                                          "100",          "--height",  "100",
                                          "--keep-ratio", "--rename",  "--yes"};
    std::vector<std::string> without = job;
    without.push_back(photos);
    CliRun plain = runCli(without);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find(std::string(msg::kSummary) + "2"), std::string::npos) << plain.out;
    // --rename gives numbers only to names that hold digits. These two keep theirs and merely
    // change to .jpg, so these are the names to look for.
    EXPECT_FALSE(test::exists(dir / "out/Tatil/ekran.jpg"));
    EXPECT_FALSE(test::exists(dir / "out/Tatil/telefon.jpg"));

    std::vector<std::string> with = job;
    with.push_back("--all-images");
    with.push_back(photos);
    CliRun all = runCli(with);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find(photos + "ekran.png\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(photos + "telefon.heic\n"), std::string::npos) << all.out;
    // The two photos of the fixture and the two pictures in other formats.
    EXPECT_NE(all.out.find(std::string(msg::kSummary) + "4"), std::string::npos) << all.out;
    // 120 x 80 fits into the box by its width, to 100 x 67.
    EXPECT_EQ(test::decodeJpeg(dir / "out/Tatil/ekran.jpg").width, 100);
    EXPECT_EQ(test::decodeJpeg(dir / "out/Tatil/telefon.jpg").width, 100);
}

// --rename-by-date's pattern is optional: given with "=", as the next
// argument when that holds a "%", or not at all, the next argument then
// being a folder.
TEST_F(CliTest, TheDatePatternMayBeLeftOut) {
    // Both photos get the same moment, so that each pattern below yields the same name twice and
    // the second photo needs a "_2".
    test::writeTags(photos + "/IMG_0001.jpg", {"-DateTimeOriginal=2024:05:12 14:30:00"});
    test::writeTags(photos + "/IMG_0002.JPG", {"-DateTimeOriginal=2024:05:12 14:30:00"});
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    const std::vector<std::string> standard{"20240512_143000.JPG", "20240512_143000_2.JPG"};
    // With the folder right after the option, it is not taken for a pattern because it holds no
    // "%". "--" ends the options, which also leaves the pattern out. The last row's pattern holds
    // spaces and plain words and is recognised by its "%".
    const std::vector<Row> rows{
        {{"--rename-by-date", photos}, standard},
        {{photos, "--rename-by-date"}, standard},
        {{"--rename-by-date", "--", photos}, standard},
        {{"--rename-by-date=%F", photos}, {"2024-05-12.JPG", "2024-05-12_2.JPG"}},
        {{"--rename-by-date", "Tatil %Y %H.%M", photos},
         {"Tatil 2024 14.30.JPG", "Tatil 2024 14.30_2.JPG"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        std::filesystem::remove_all(dir / "out");
        std::vector<std::string> args = {"--target", dir / "out", "--yes"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        CliRun run = runCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out/Tatil")) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no particular order. Sorted, the plain name comes before its
        // "_2", because "." sorts before "_".
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, row.names);
    }
}

// An export kept up to date, as a cron job would run it: the second run
// over an unchanged folder skips every photo and changes nothing; after a
// photo is touched and one added, only those two are written.
TEST_F(CliTest, AnExportIsKeptUpToDate) {
    test::writeTags(photos + "/IMG_0001.jpg", {"-DateTimeOriginal=2024:05:12 14:30:00"});
    // This photo has no DateTimeOriginal, so its name can only come from the second tag.
    test::writeTags(photos + "/IMG_0002.JPG", {"-CreateDate=2023:08:09 10:11:12"});
    const std::string out = dir / "out/Tatil";
    // Used unchanged for the three real runs, so any difference between them comes from the photos
    // and the files already there.
    const std::vector<std::string> job = {
        "--target",         dir / "out",    "--long-edge", "200",
        "--rename-by-date", "--keep-dates", "--update",    "--report",
        dir / "rapor.csv",  "--yes",        photos};
    // The modification and the access time as whole nanoseconds, so that the dates kept are
    // compared in full and not just to the second.
    auto timesOf = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return std::pair(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                         st.st_atim.tv_sec * 1000000000LL + st.st_atim.tv_nsec);
    };
    const std::string first = out + "/20240512_143000.JPG";
    const std::string second = out + "/20230809_101112.JPG";
    CliRun run = runCli(job);
    ASSERT_EQ(run.status, 0) << run.err;
    // Compared before the file is read below, since reading a file can move its access time.
    EXPECT_EQ(timesOf(first), timesOf(photos + "/IMG_0001.jpg"));
    EXPECT_EQ(timesOf(second), timesOf(photos + "/IMG_0002.JPG"));
    const std::string firstBytes = test::readFile(first);

    CliRun again = runCli(job);
    ASSERT_EQ(again.status, 0) << again.err;
    // A photo that is skipped still has its usual line, followed by one that says it is up to
    // date. The summary counts 0 because nothing was written.
    EXPECT_EQ(
        linesOf(again.out),
        (std::vector<std::string>{
            photos, photos + "IMG_0001.jpg", photos + "IMG_0001.jpg : güncel, atlandı",
            photos + "IMG_0002.JPG", photos + "IMG_0002.JPG : güncel, atlandı",
            std::string(msg::kSummary) + "0", "Güncel Olduğu İçin Atlanan Fotoğraf Sayısı : 2"}));
    EXPECT_EQ(test::readFile(first), firstBytes);
    const auto rows = linesOf(test::readFile(dir / "rapor.csv"));
    ASSERT_EQ(rows.size(), 3u);
    // A skipped photo has its file sizes and its date in the report, but the picture sizes, the
    // quality and the limit are empty, as it was not worked on.
    EXPECT_EQ(rows[1], photos + "/IMG_0001.jpg," + first + ",skipped,,,,,,," +
                           std::to_string(test::fileSize(photos + "/IMG_0001.jpg")) + "," +
                           std::to_string(test::fileSize(first)) +
                           ",,,,exif,2024-05-12T14:30:00\r");

    // A photo touched, a photo added.
    const struct timespec later[2] = {{2000000000, 5}, {2000000000, 7}};
    // utimensat takes the access time first and the modification time second. The two differ in
    // their nanoseconds, so mixing them up would show when they are compared below.
    ASSERT_EQ(::utimensat(AT_FDCWD, (photos + "/IMG_0001.jpg").c_str(), later, 0), 0);
    test::writeJpeg(photos + "/IMG_0003.jpg", test::JpegRecipe{.width = 300, .height = 300});
    // The same moment as IMG_0001, whose name is taken, so this photo has to become the one with
    // "_2".
    test::writeTags(photos + "/IMG_0003.jpg", {"-DateTimeOriginal=2024:05:12 14:30:00"});
    std::vector<std::string> dry = job;
    const auto report = std::find(dry.begin(), dry.end(), "--report");
    // Takes out the option together with the file name after it.
    dry.erase(report, report + 2);  // a dry run writes no report
    // Goes in just before the folder, which is the last argument.
    dry.insert(dry.end() - 1, "--dry-run");
    CliRun planned = runCli(dry);
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_NE(planned.out.find(photos + "/IMG_0002.JPG → " + second + " : güncel, atlanacak\n"),
              std::string::npos)
        << planned.out;
    EXPECT_NE(planned.out.find("Güncel Olduğu İçin Atlanacak Fotoğraf Sayısı : 1\n"),
              std::string::npos);
    CliRun third = runCli(job);
    ASSERT_EQ(third.status, 0) << third.err;
    // Only IMG_0002 has the line that says it was skipped; the touched photo and the new one make
    // up the 2.
    EXPECT_EQ(linesOf(third.out),
              (std::vector<std::string>{photos, photos + "IMG_0001.jpg", photos + "IMG_0002.JPG",
                                        photos + "IMG_0002.JPG : güncel, atlandı",
                                        photos + "IMG_0003.jpg", std::string(msg::kSummary) + "2",
                                        "Güncel Olduğu İçin Atlanan Fotoğraf Sayısı : 1"}));
    // The touched photo was written again under its old name, and its output has taken over the
    // new times.
    EXPECT_EQ(timesOf(first), timesOf(photos + "/IMG_0001.jpg"));
    EXPECT_TRUE(test::exists(out + "/20240512_143000_2.JPG"));
}

// KeepDates= is read with --settings, as the window reads it; --keep-dates
// keeps dates whatever the file says.
TEST_F(CliTest, KeepDatesComesFromTheSettingsFileWithSettings) {
    const std::string photo = photos + "/IMG_0001.jpg";
    // The fraction of the second is set too, so that a run that kept only whole seconds would
    // fail.
    const struct timespec old[2] = {{981173106, 1}, {981173106, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), old, 0), 0);
    struct Row {
        const char* stored;
        std::vector<std::string> options;
        bool kept;
        bool warned;
    };
    // Unlike Metadata=, the stored value counts only with --settings; without it even an unknown
    // value goes unnoticed. An unknown value that is read brings a warning and keeps no dates.
    const Row rows[] = {
        {"1", {"--settings"}, true, false},    {"1", {}, false, false},
        {"0", {"--settings"}, false, false},   {"0", {"--settings", "--keep-dates"}, true, false},
        {"evet", {"--settings"}, false, true}, {"evet", {}, false, false},
    };
    const std::string settings = dir / "config/fotobatch/ayarlar.ini";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stored) + " " + ::testing::PrintToString(row.options));
        std::filesystem::remove_all(dir / "out");
        dir.write("config/fotobatch/ayarlar.ini",
                  std::string("[Config]\nKeepDates=") + row.stored + "\n");
        std::vector<std::string> args = {"--target", dir / "out", "--rotate", "90", "--yes"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(photos);
        CliRun run = runCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat source {
        }, written{};
        ASSERT_EQ(::stat(photo.c_str(), &source), 0);
        ASSERT_EQ(::stat((dir / "out/Tatil/IMG_0001.jpg").c_str(), &written), 0);
        // Only the modification time is compared. When it is not kept, the output has the time it
        // was written, far from the old one set above.
        EXPECT_EQ(written.st_mtim.tv_sec == source.st_mtim.tv_sec &&
                      written.st_mtim.tv_nsec == source.st_mtim.tv_nsec,
                  row.kept);
        EXPECT_EQ(run.err.find("KeepDates değeri tanınmadı") != std::string::npos, row.warned)
            << run.err;
        // The stored value has to stay as it was even when --keep-dates overrode it in a run with
        // --settings, and so does one that was not recognised.
        EXPECT_NE(test::readFile(settings).find(std::string("KeepDates=") + row.stored + "\n"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace fb
