// exiftool for tests: writes metadata into test pictures the way users'
// tools do, and reads back what a written photo carries; and other command
// line tools that make test pictures.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fb::test {

// Runs `program` with `arguments` (no shell involved) and returns what it
// prints; throws when it cannot run or fails.
std::string runProgram(const std::string& program, const std::vector<std::string>& arguments);
// Runs `program` with `arguments` (no shell) for what it prints on standard
// output and its exit status, whatever that is; its standard error goes
// nowhere (djpeg's warnings, say).
struct ProgramRun {
    std::string out;
    int status = -1;  // -1 when it did not exit by itself
};
ProgramRun runProgramQuietly(const std::string& program, const std::vector<std::string>& arguments);
std::string runExiftool(const std::vector<std::string>& arguments);

// The file at `png` saved as HEIC by the vips command, in another process:
// x265, the encoder, keeps memory that a sanitizer would report as leaked.
std::vector<unsigned char> heicFromPng(const std::string& png, int quality = 90);

// Writes tags into the file at `path` in place: arguments such as
// "-Artist=Ayşe" or "-Orientation#=6".
void writeTags(const std::string& path, const std::vector<std::string>& assignments);

// Every tag exiftool reads in the file, duplicates included, keyed
// "Group1:Tag" (for instance "IFD0:Artist", "XMP-dc:Creator", "GPS:GPSLatitude")
// with the value as exiftool prints it with -n (numbers unconverted); a
// list's items are joined with ", ".
std::multimap<std::string, std::string> readTags(const std::string& path);

}  // namespace fb::test
