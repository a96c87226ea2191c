#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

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

TEST(AtomicFile, WritesNewFileAndReplacesOldOneKeepingItsMode) {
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

TEST(AtomicFile, FailedWriteLeavesNothingBehind) {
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

TEST(AtomicFile, FailedWriteLeavesOldFileIntact) {
    TempDir dir;
    std::string path = dir.write("out/a.jpg", "old photo");
    // A folder where the rename must land cannot be replaced by a file.
    dir.mkdir("out/b.jpg");
    EXPECT_FALSE(writeFileAtomically(dir / "out/b.jpg", bytesOf("new")));
    EXPECT_EQ(readFile(path), "old photo");
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST(AtomicFile, CopyIsByteIdenticalAndKeepsTimeAndMode) {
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

TEST(AtomicFile, CopyOntoItselfKeepsTheFile) {
    TempDir dir;
    std::string path = dir.write("a.jpg", "photo bytes");
    ASSERT_TRUE(copyFileAtomically(path, path));
    EXPECT_EQ(readFile(path), "photo bytes");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST(AtomicFile, CopyRefusesWhatIsNotARegularFile) {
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

}  // namespace
}  // namespace fb
