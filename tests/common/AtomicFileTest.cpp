#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string_view>
#include <thread>

#include "AtomicFile.h"
#include "TempDir.h"

namespace fb {
namespace {

using test::readFile;
using test::TempDir;

std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Names in the folder other than the ones a test made: leftovers of a write.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::string> temporaryFilesIn(const std::string& folder) {
    std::vector<std::string> names = entries(folder);
    std::erase_if(names, [](const std::string& name) { return !name.starts_with(".fotobatch"); });
    return names;
}

// A name of `bytes` bytes made of two-byte Turkish letters, ending in ".jpg".
std::string longName(std::size_t bytes) {
    std::string name;
    while (name.size() + 4 + 2 <= bytes) {
        name += "ş";
    }
    while (name.size() + 4 < bytes) {
        name += 'a';
    }
    return name + ".jpg";
}

// Every test runs with unnamed temporary files (O_TMPFILE, where the file
// system has them) and with files named from the start, as other file
// systems get.
class AtomicFile : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { setUnnamedTemporaryFiles(GetParam()); }
    void TearDown() override { setUnnamedTemporaryFiles(true); }
};

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, AtomicFile, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST_P(AtomicFile, WritesNewFileAndReplacesOldOneKeepingItsMode) {
    TempDir dir;
    std::string path = dir / "a.jpg";
    ASSERT_TRUE(writeFileAtomically(path, bytesOf("first")));
    EXPECT_EQ(readFile(path), "first");
    mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(modeOf(path), 0666 & ~mask);

    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(writeFileAtomically(path, bytesOf("second, longer")));
    EXPECT_EQ(readFile(path), "second, longer");
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST_P(AtomicFile, FailedWriteLeavesNothingBehind) {
    TempDir dir;
    dir.write("file.txt", "x");
    FileResult result = writeFileAtomically(dir / "file.txt/a.jpg", bytesOf("data"));
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, ENOTDIR);
    EXPECT_FALSE(result.cause.empty());

    result = writeFileAtomically(dir / "missing/a.jpg", bytesOf("data"));
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"file.txt"});
}

TEST_P(AtomicFile, FailedWriteLeavesOldFileIntact) {
    TempDir dir;
    std::string path = dir.write("out/a.jpg", "old photo");
    // A folder where the rename must land cannot be replaced by a file.
    dir.mkdir("out/b.jpg");
    EXPECT_FALSE(writeFileAtomically(dir / "out/b.jpg", bytesOf("new")));
    EXPECT_EQ(readFile(path), "old photo");
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_P(AtomicFile, CopyIsByteIdenticalAndKeepsTimeAndMode) {
    TempDir dir;
    std::string data(300'000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7919 % 251);
    }
    std::string source = dir.write("src/IMG_1.JPG", data);
    ::chmod(source.c_str(), 0604);
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'200'000'000, 500}};
    ::utimensat(AT_FDCWD, source.c_str(), times, 0);

    std::string copy = dir / "00000001.JPG";
    dir.write("00000001.JPG", "an older file of the same name");
    ASSERT_TRUE(copyFileAtomically(source, copy));
    EXPECT_EQ(readFile(copy), data);
    struct stat st {};
    ::stat(copy.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'200'000'000);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_P(AtomicFile, CopyOntoItselfKeepsTheFile) {
    TempDir dir;
    std::string path = dir.write("a.jpg", "photo bytes");
    ASSERT_TRUE(copyFileAtomically(path, path));
    EXPECT_EQ(readFile(path), "photo bytes");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST_P(AtomicFile, CopyRefusesWhatIsNotARegularFile) {
    TempDir dir;
    std::string folder = dir.mkdir("f.jpg");
    std::string fifo = dir / "p.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string source;
        int error;
    } cases[] = {{folder, EISDIR}, {fifo, EINVAL}, {dir / "missing.jpg", ENOENT}};
    for (const auto& c : cases) {
        FileResult result = copyFileAtomically(c.source, dir / "out.jpg");
        EXPECT_EQ(result.error, c.error) << c.source;
        EXPECT_FALSE(test::exists(dir / "out.jpg")) << c.source;
    }
}

TEST_P(AtomicFile, PendingFilesTakeTheirNamesInCommitOrder) {
    // Files prepared together (as a run's workers prepare them) take their
    // names only when committed, in the order committed; until then the
    // folder shows nothing new, and one never committed leaves nothing.
    TempDir dir;
    std::string a = dir.write("src/a.jpg", "photo a");
    std::string b = dir.write("src/b.jpg", "photo b");
    ::chmod(b.c_str(), 0755);  // a mode the umask would cut
    const std::string out = dir.mkdir("out");
    dir.write("out/kept.jpg", "kept");
    ::chmod((out + "/kept.jpg").c_str(), 0600);

    FileIdentity identityA;
    PendingFile first = prepareCopy(a, out + "/same.jpg", &identityA);
    PendingFile second = prepareWrite(out + "/same.jpg", bytesOf("written later"));
    PendingFile third = prepareCopy(b, out + "/b.jpg");
    PendingFile replacing = prepareWrite(out + "/kept.jpg", bytesOf("new bytes"));
    PendingFile dropped = prepareWrite(out + "/dropped.jpg", bytesOf("never named"));
    PendingFile failed = prepareCopy(dir / "src/missing.jpg", out + "/missing.jpg");
    ASSERT_TRUE(first.result());
    ASSERT_TRUE(second.result());
    ASSERT_TRUE(third.result());
    EXPECT_EQ(failed.result().error, ENOENT);
    EXPECT_EQ(identityA, identityOf(a));
    if (GetParam()) {  // unnamed files are not seen before their commit
        EXPECT_EQ(entries(out), std::vector<std::string>{"kept.jpg"});
    }

    ASSERT_TRUE(first.commit());
    EXPECT_EQ(readFile(out + "/same.jpg"), "photo a");
    ASSERT_TRUE(second.commit());
    EXPECT_EQ(readFile(out + "/same.jpg"), "written later");
    ASSERT_TRUE(third.commit());
    EXPECT_EQ(modeOf(out + "/b.jpg"), 0755u);
    ASSERT_TRUE(replacing.commit());
    EXPECT_EQ(readFile(out + "/kept.jpg"), "new bytes");
    EXPECT_EQ(modeOf(out + "/kept.jpg"), 0600u);
    EXPECT_FALSE(first.commit());  // once only
    EXPECT_EQ(failed.commit().error, ENOENT);
    { PendingFile gone = std::move(dropped); }
    EXPECT_EQ(entries(out), (std::vector<std::string>{"b.jpg", "kept.jpg", "same.jpg"}));

    // A source replaced since it was copied has another identity.
    ASSERT_TRUE(writeFileAtomically(a, bytesOf("replaced")));
    EXPECT_NE(identityA, identityOf(a));
}

TEST_P(AtomicFile, NamesUpTo255BytesAreWrittenAndCopied) {
    TempDir dir;
    const std::string name = longName(255);
    ASSERT_EQ(name.size(), 255u);
    std::string source = dir.write("src/a.jpg", "photo bytes");
    ASSERT_TRUE(writeFileAtomically(dir / name, bytesOf("written")));
    EXPECT_EQ(readFile(dir / name), "written");
    ASSERT_TRUE(copyFileAtomically(source, dir / name));  // replaces it
    EXPECT_EQ(readFile(dir / name), "photo bytes");
    std::string copied = dir.mkdir("copies") + "/" + name;
    ASSERT_TRUE(copyFileAtomically(source, copied));
    EXPECT_EQ(readFile(copied), "photo bytes");

    FileResult tooLong = writeFileAtomically(dir / longName(256), bytesOf("x"));
    EXPECT_EQ(tooLong.error, ENAMETOOLONG);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"copies", "src", name}));
}

TEST_P(AtomicFile, WritesRaceAStaleFileCleanerWithoutLosingAFile) {
    // Another run cleaning the folder while this one writes into it: the
    // lock a writer holds from before its file has a name keeps the cleaner
    // off it.
    TempDir dir;
    std::atomic<bool> writing{true};
    std::atomic<int> removed{0};
    std::thread cleaner([&] {
        while (writing) {
            removed += removeStaleTemporaryFiles(dir.path());
        }
    });
    std::string data(200'000, 'p');
    for (int i = 0; i < 60; ++i) {
        data[0] = static_cast<char>('a' + i % 26);
        std::string path = dir / ("p" + std::to_string(i % 7) + ".jpg");
        FileResult written = writeFileAtomically(path, bytesOf(data));
        ASSERT_TRUE(written) << i << ": " << written.cause;
        ASSERT_EQ(readFile(path), data) << i;
    }
    writing = false;
    cleaner.join();
    // A named file can be caught in the moment before its writer locks it;
    // the writer then starts again under another name. An unnamed one is
    // locked before it has a name.
    if (GetParam()) {
        EXPECT_EQ(removed, 0);
    }
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

TEST_P(AtomicFile, AbandonedWritesLeaveNoTemporaryFile) {
    // A process that abandons its writes and ends at once, at random moments
    // of a stream of writes that replace files: afterwards every file holds
    // a whole version and no temporary file is left.
    TempDir dir;
    const std::string first(3'000'000, '1');
    const std::string second(3'000'000, '2');
    ASSERT_TRUE(writeFileAtomically(dir / "a.jpg", bytesOf(first)));
    ASSERT_TRUE(writeFileAtomically(dir / "b.jpg", bytesOf(first)));
    std::mt19937 random(GetParam() ? 1 : 2);
    for (int round = 0; round < 12; ++round) {
        const auto delay = std::chrono::microseconds(random() % 30'000);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::thread writer([&] {
                for (int i = 0;; ++i) {
                    const std::string& data = i % 2 == 0 ? second : first;
                    (void)writeFileAtomically(dir / (i % 3 == 0 ? "a.jpg" : "b.jpg"),
                                              bytesOf(data));
                    (void)copyFileAtomically(dir / "a.jpg", dir / "c.jpg");
                }
            });
            writer.detach();
            std::this_thread::sleep_for(delay);
            abandonTemporaryFiles();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_TRUE(temporaryFilesIn(dir.path()).empty()) << "round " << round;
        for (std::string name : {"a.jpg", "b.jpg", "c.jpg"}) {
            if (name == "c.jpg" && !test::exists(dir / name)) {
                continue;
            }
            std::string content = readFile(dir / name);
            EXPECT_TRUE(content == first || content == second) << name << " round " << round;
        }
    }
}

TEST(AtomicFileCleaner, RemovesOnlyUnheldFilesOfItsOwnPattern) {
    TempDir dir;
    const std::string stale = ".fotobatch-Ab3dEf6hIj9K";
    const std::string staleToo = ".fotobatch-000000000000";
    const std::string heldName = ".fotobatch-HeldByWriter";
    ASSERT_TRUE(isTemporaryFileName(stale));
    ASSERT_TRUE(isTemporaryFileName(heldName));
    dir.write(stale, "left by a killed run");
    dir.write(staleToo, "");
    dir.write(heldName, "being written");
    // Not ours: other lengths and prefixes, the earlier naming, and entries
    // that are not regular files.
    for (std::string other :
         {".fotobatch-short", ".fotobatch-Ab3dEf6hIj9K.jpg", "fotobatch-Ab3dEf6hIj9K",
          ".IMG_1.jpg.fotobatch-a1B2c3", ".fotobatch-Ab3dEf6hIj9-"}) {
        dir.write(other, "x");
    }
    dir.mkdir(".fotobatch-AFolderNamed");
    ASSERT_EQ(::symlink(stale.c_str(), (dir / ".fotobatch-ALinkNamedX").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / ".fotobatch-AFifoNamedX").c_str(), 0600), 0);

    // A live writer in another process holds its file locked.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = ::open((dir / heldName).c_str(), O_WRONLY);
        char byte = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)::write(ready[1], &byte, 1);
        (void)::read(done[0], &byte, 1);
        ::_exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'y');

    std::vector<std::string> before = entries(dir.path());
    EXPECT_EQ(removeStaleTemporaryFiles(dir.path()), 2);
    std::vector<std::string> expected = before;
    std::erase(expected, stale);
    std::erase(expected, staleToo);
    EXPECT_EQ(entries(dir.path()), expected);

    // Once the writer is gone, its file is a leftover too.
    char byte = 'x';
    ASSERT_EQ(::write(done[1], &byte, 1), 1);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(removeStaleTemporaryFiles(dir.path()), 1);
    EXPECT_FALSE(test::exists(dir / heldName));
    EXPECT_EQ(removeStaleTemporaryFiles(dir / "missing"), 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) {
        ::close(fd);
    }
}

}  // namespace
}  // namespace fb
