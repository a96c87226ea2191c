/*
 * Starts command-line tools as child processes and hands tests what they print, their exit status
 * or the file they made. Everything goes through run, which forks, reads the child's output to its
 * end and then collects its status. runProgram turns a non-zero status into an exception, so the
 * helpers built on it need no check of their own, while runProgramQuietly leaves the status to its
 * caller.
 */
#include "Exiftool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fb::test {

std::string runExiftool(const std::vector<std::string>& arguments) {
    return runProgram("exiftool", arguments);
}

std::vector<unsigned char> heicFromPng(const std::string& png, int quality) {
    const std::string heic = png + ".heic";
    // vips picks the writer from the suffix and reads save options from the brackets: "a.png" at
    // quality 90 gives "a.png.heic[Q=90]", and the file on disk is "a.png.heic".
    runProgram("vips", {"copy", png, heic + "[Q=" + std::to_string(quality) + "]"});
    std::ifstream in(heic, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::remove(heic.c_str());
    return bytes;
}

namespace {

ProgramRun run(const std::string& program, const std::vector<std::string>& arguments, bool quiet) {
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `all`, which must therefore be complete before the
    // loop and stay unchanged until the exec.
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProgramRun result;
    char buffer[4096];
    // Reading to the end comes before waitpid: a child with more to print than the pipe holds
    // would otherwise block and never exit.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1; a program that could not be started gives 127, from the
    // child's _exit.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

std::string runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    ProgramRun result = run(program, arguments, false);
    if (result.status != 0) {
        std::string command = " " + program;
        for (const std::string& argument : arguments) {
            command += " " + argument;
        }
        throw std::runtime_error(program + " failed:" + command);
    }
    return std::move(result.out);
}

ProgramRun runProgramQuietly(const std::string& program,
                             const std::vector<std::string>& arguments) {
    return run(program, arguments, true);
}

void writeTags(const std::string& path, const std::vector<std::string>& assignments) {
    // -m: libvips' own EXIF blocks carry a minor fault (IFD0's next pointer
    // at itself) that exiftool otherwise refuses to write over.
    std::vector<std::string> arguments{"-q",       "-q",       "-m", "-overwrite_original",
                                       "-charset", "iptc=UTF8"};
    arguments.insert(arguments.end(), assignments.begin(), assignments.end());
    arguments.push_back(path);
    runExiftool(arguments);
}

std::multimap<std::string, std::string> readTags(const std::string& path) {
    // -args prints "-Group:Tag=value" a line; -sep joins list items.
    const std::string out =
        runExiftool({"-args", "-a", "-G1", "-n", "-sep", ", ", "-charset", "iptc=UTF8", path});
    std::multimap<std::string, std::string> tags;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        // Output without a final newline still yields its last line; pos then passes the end and
        // the loop stops.
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = line.find('=');
        if (line.size() < 2 || line[0] != '-' || eq == std::string::npos) {
            continue;
        }
        // "-IFD0:Artist=Ayşe" becomes the key "IFD0:Artist" and the value "Ayşe". The split is at
        // the first '=', so a value may contain others.
        tags.emplace(line.substr(1, eq - 1), line.substr(eq + 1));
    }
    return tags;
}

}  // namespace fb::test
