// The settings file on any bytes. A job loaded from a file and saved back
// loads again as the same job; one value written to a file reads back as
// written and leaves every other value of the file as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

#include "FuzzCheck.h"
#include "IniFile.h"
#include "Settings.h"

namespace {

using fb::fuzz::escaped;

// The static is built on the first call and then reused, so the two writes of a run and the runs
// after them share one file, each write replacing the last.
const std::string& settingsPath() {
    static const std::string path = fb::fuzz::scratchFolder() + "/ayarlar.ini";
    return path;
}

// Binary mode keeps the fuzzer's bytes from being translated on their way to disk, and truncation
// keeps the tail of a longer earlier input out of a shorter one.
void writeFile(const std::string& bytes) {
    std::ofstream out(settingsPath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FB_CHECK(static_cast<bool>(out), "the scratch file can be written", "");
}

std::string describe(const fb::Job& job) {
    return "En=" + escaped(job.widthText) + " Boy=" + escaped(job.heightText) +
           " Hedef=" + escaped(job.target) + " Isim=" + std::to_string(job.namingIndex) +
           " Cevir=" + std::to_string(job.rotationIndex) +
           " Kalite=" + std::to_string(job.quality) + " Oranlar=" + std::to_string(job.keepRatios) +
           " Boyut=" + escaped(job.sizeLimitText);
}

// Compares the same eight fields that describe() prints; a field added to one belongs in the other
// too, or a mismatch would be reported without showing its cause.
bool sameSettings(const fb::Job& a, const fb::Job& b) {
    return a.widthText == b.widthText && a.heightText == b.heightText && a.target == b.target &&
           a.namingIndex == b.namingIndex && a.rotationIndex == b.rotationIndex &&
           a.quality == b.quality && a.keepRatios == b.keepRatios &&
           a.sizeLimitText == b.sizeLimitText;
}

// The Config keys watched around the single write. Their number also sizes the arrays `before` and
// `had`.
constexpr std::string_view kKeys[] = {"En",    "Boy",    "Hedef",   "Isim",
                                      "Cevir", "Kalite", "Oranlar", "Boyut"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    // The order of these calls decides what a stored input decodes to, so changing it changes the
    // meaning of existing inputs. The file takes whatever bytes remain and so has to come last.
    const std::string value = data.ConsumeRandomLengthString(400);
    const std::string key = data.ConsumeRandomLengthString(24);
    const bool otherSection = data.ConsumeBool();
    const std::string file = data.ConsumeRemainingBytesAsString();

    // Parse, save, parse.
    writeFile(file);
    fb::SettingsFile settings(settingsPath());
    fb::Job first;
    fb::loadJobSettings(settings, first);
    // Two loaded jobs are compared, not the file's bytes: whatever the first load makes of odd
    // input only has to survive a save and a second load.
    const fb::IniWriteResult saved = fb::saveJobSettings(settings, first);
    FB_CHECK(saved.ok, "a job loaded from the settings file can be saved back",
             describe(first) + " from " + escaped(file));
    fb::Job second;
    fb::loadJobSettings(settings, second);
    FB_CHECK(sameSettings(first, second), "parse, save, parse gives the same job",
             describe(first) + " then " + describe(second) + " from " + escaped(file));

    // One value written among the others.
    writeFile(file);
    const std::string section = otherSection ? "Other" : "Config";
    fb::IniFile ini(settingsPath());
    std::string before[std::size(kKeys)];
    bool had[std::size(kKeys)];
    // `had` tells a missing key from one with an empty value, which value_or("") would turn into
    // the same empty text.
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        const auto read = ini.read("Config", kKeys[i]);
        had[i] = read.has_value();
        before[i] = read.value_or("");
    }
    const fb::IniWriteResult written = ini.write(section, key, value);
    if (!written.ok) {
        return 0;  // a name or value the format cannot hold is refused
    }
    const auto readBack = ini.read(section, key);
    FB_CHECK(readBack.has_value() && *readBack == value, "a value written reads back as written",
             "[" + section + "] " + escaped(key) + "=" + escaped(value) + " read back as " +
                 (readBack ? escaped(*readBack) : "(missing)") + " in " + escaped(file));
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        // The key just written is left out of the comparison, whatever its ASCII case: "BOY" in
        // Config counts as "Boy". In section Other nothing is skipped, so writing "Boy" there must
        // leave Config's "Boy" alone.
        const bool same = section == "Config" && key.size() == kKeys[i].size() &&
                          std::equal(key.begin(), key.end(), kKeys[i].begin(), [](char a, char b) {
                              // std::tolower is undefined for negative values other than EOF, and
                              // a plain char above 127 may be negative.
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
        if (same) {
            continue;
        }
        const auto after = ini.read("Config", kKeys[i]);
        FB_CHECK(after.has_value() == had[i] && after.value_or("") == before[i],
                 "writing one value leaves the others as they were",
                 std::string(kKeys[i]) + " was " + escaped(before[i]) + ", now " +
                     escaped(after.value_or("(missing)")) + " after writing [" + section + "] " +
                     escaped(key) + " in " + escaped(file));
    }
    return 0;
}
