// exiftool for tests: writes metadata into test pictures the way users'
// tools do, and reads back what a written photo carries.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fb::test {

// Runs exiftool with `arguments` (no shell involved) and returns what it
// prints; throws when it cannot run or fails.
std::string runExiftool(const std::vector<std::string>& arguments);

// Writes tags into the file at `path` in place: arguments such as
// "-Artist=Ayşe" or "-Orientation#=6".
void writeTags(const std::string& path, const std::vector<std::string>& assignments);

// Every tag exiftool reads in the file, duplicates included, keyed
// "Group1:Tag" (for instance "IFD0:Artist", "XMP-dc:Creator", "GPS:GPSLatitude")
// with the value as exiftool prints it with -n (numbers unconverted); a
// list's items are joined with ", ".
std::multimap<std::string, std::string> readTags(const std::string& path);

}  // namespace fb::test
