// Which folders and photos a job meets, in which order, and where they go:
// a listed folder alone, or with its subfolders for a recursive job, on
// real folders with links, hidden folders and leftovers of a killed run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "RunPlan.h"
#include "TempDir.h"

namespace fb {
namespace {

using test::TempDir;

// Each planned folder as "path -> output folder: photo, photo", the paths
// relative to the temporary folder.
std::vector<std::string> describe(const std::vector<PlannedFolder>& folders, const TempDir& dir) {
    auto relative = [&](const std::string& path) {
        return path.starts_with(dir.path()) ? path.substr(dir.path().size() + 1) : path;
    };
    std::vector<std::string> lines;
    for (const PlannedFolder& folder : folders) {
        std::string line = relative(folder.path) + " -> " + relative(folder.outputFolder) + ":";
        for (const std::string& photo : folder.photos) {
            line += " " + photo;
        }
        if (!folder.listing) {
            line += " (unreadable)";
        }
        lines.push_back(line);
    }
    return lines;
}

class RunPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // S/b.jpg S/a.JPG S/notes.txt S/.fotobatch-Kx81Qa0ZpLm3 (a killed run's leftover)
        // S/.hidden/h.jpg          hidden: never entered
        // S/empty/                 no photos: left out
        // S/only/deep/3.jpg        only/ holds no photo itself
        // S/folder.jpg/4.jpg       a folder named like a photo
        // S/x/1.jpg S/x/y/2.jpg
        // S/x/loop -> ..           a link back up: not followed
        // S/twin -> x              a link to a sibling: not followed
        // S/photo-link.jpg -> x/1.jpg   a link to a photo: a photo
        // S/web/                   the target folder, inside the source
        source = dir.mkdir("S");
        for (const char* file : {"S/b.jpg", "S/a.JPG", "S/notes.txt", "S/.fotobatch-Kx81Qa0ZpLm3",
                                 "S/.hidden/h.jpg", "S/only/deep/3.jpg", "S/folder.jpg/4.jpg",
                                 "S/x/1.jpg", "S/x/y/2.jpg", "S/web/S/b.jpg"}) {
            std::string path = dir / file;
            dir.mkdir(path.substr(dir.path().size() + 1, path.rfind('/') - dir.path().size() - 1));
            dir.write(file, "x");
        }
        dir.mkdir("S/empty");
        EXPECT_EQ(::symlink("..", (dir / "S/x/loop").c_str()), 0);
        EXPECT_EQ(::symlink("x", (dir / "S/twin").c_str()), 0);
        EXPECT_EQ(::symlink("x/1.jpg", (dir / "S/photo-link.jpg").c_str()), 0);
        job.sourceFolders = {source};
        job.target = dir / "S/web";
    }

    TempDir dir;
    std::string source;
    Job job;
};

TEST_F(RunPlanTest, WithoutRecursiveOnlyTheListedFolderAndAFolderNamedLikeAPhotoIsAPhoto) {
    EXPECT_EQ(describe(planFolders(job), dir),
              std::vector<std::string>{"S -> S/web/S: a.JPG b.jpg folder.jpg photo-link.jpg"});
}

TEST_F(RunPlanTest, RecursiveWalksDepthFirstInListingOrderKeepingTheStructure) {
    job.recursive = true;
    // The walk must end: a link that loops back is not followed.
    auto planned = std::async(std::launch::async, [&] { return planFolders(job); });
    ASSERT_EQ(planned.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(describe(planned.get(), dir),
              (std::vector<std::string>{"S -> S/web/S: a.JPG b.jpg photo-link.jpg",
                                        "S/folder.jpg -> S/web/S/folder.jpg: 4.jpg",
                                        "S/only/deep -> S/web/S/only/deep: 3.jpg",
                                        "S/x -> S/web/S/x: 1.jpg", "S/x/y -> S/web/S/x/y: 2.jpg"}));
}

TEST_F(RunPlanTest, PhotoPathsAndTheLogLineJoinAsTheRunDoes) {
    job.recursive = true;
    job.namingIndex = 1;
    std::vector<PlannedFolder> folders = planFolders(job);
    ASSERT_EQ(folders.size(), 5u);
    PlannedPhoto photo = planPhoto(job, folders[4], "2.jpg");
    EXPECT_EQ(photo.sourcePath, source + "/x/y/2.jpg");
    EXPECT_EQ(photo.outputPath, dir / "S/web/S/x/y/00000002.JPG");
    EXPECT_EQ(photo.logLine, source + "/x/y2.jpg");  // no "/" before the name, as ever
}

TEST_F(RunPlanTest, EachListedFolderIsWalkedOnItsOwn) {
    // The same folder listed twice, and a subfolder listed beside its
    // parent: each listed folder gets all of its tree, as without recursive.
    job.recursive = true;
    job.sourceFolders = {source + "/x", source + "/x/y", source + "/x"};
    EXPECT_EQ(describe(planFolders(job), dir),
              (std::vector<std::string>{"S/x -> S/web/x: 1.jpg", "S/x/y -> S/web/x/y: 2.jpg",
                                        "S/x/y -> S/web/y: 2.jpg", "S/x -> S/web/x: 1.jpg",
                                        "S/x/y -> S/web/x/y: 2.jpg"}));
}

TEST_F(RunPlanTest, ASubfolderThatCannotBeReadIsPlannedWithItsFailure) {
    // Planned by an unprivileged user (root reads every folder): as root the
    // plan is made in a child that becomes "nobody".
    job.recursive = true;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "S/x/y").c_str(), 0), 0);
    int lines[2];
    ASSERT_EQ(::pipe(lines), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(lines[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        std::string text;
        for (const std::string& line : describe(planFolders(job), dir)) {
            text += line + "\n";
        }
        (void)::write(lines[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(lines[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(lines[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(lines[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod((dir / "S/x/y").c_str(), 0755);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "cannot switch to an unprivileged user here";
    }
    EXPECT_TRUE(text.ends_with("S/x -> S/web/S/x: 1.jpg\nS/x/y -> S/web/S/x/y: (unreadable)\n"))
        << text;
}

}  // namespace
}  // namespace fb
