// Where ayarlar.ini lives, the two calls that read and write one value of
// it, and the job's eight values loaded and saved through them.
#include "Settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Cp1254.h"
#include "NumberText.h"

namespace fb {

namespace {

// The names the job's values have inside the file. Renaming one makes values already stored under
// the old name read as missing.
constexpr std::string_view kKeyWidth = "En";
constexpr std::string_view kKeyHeight = "Boy";
constexpr std::string_view kKeyTarget = "Hedef";
constexpr std::string_view kKeyNaming = "Isim";
constexpr std::string_view kKeyRotation = "Cevir";
constexpr std::string_view kKeyQuality = "Kalite";
constexpr std::string_view kKeyKeepRatios = "Oranlar";
constexpr std::string_view kKeySizeLimit = "Boyut";

// Used by loadJobSettings when the size limit is missing or empty, so a job saved with an empty
// limit loads again with 10.
constexpr std::string_view kDefaultSizeLimit = "10";

// stat follows symbolic links, so a link to a regular file counts too. A missing file and a failed
// stat both give false.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder with its closing slash, so a file name can be appended directly: /opt/fb/app gives
// /opt/fb/. Empty when the link cannot be read.
std::string executableFolder() {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without reporting it and adds no terminator, so a result that
    // fills the whole buffer may be incomplete and counts as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return "";
    }
    buffer.resize(static_cast<std::size_t>(length));
    return buffer.substr(0, buffer.find_last_of('/') + 1);
}

// HOME comes first so that the environment can override the account's entry in the user database.
// Empty when neither names a folder.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
        return entry->pw_dir;
    }
    return "";
}

// The XDG base-directory rule: a relative XDG_CONFIG_HOME is to be ignored.
std::string configHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    return homeFolder() + "/.config";
}

// Both "/a" and a bare name without a slash give "", which makeFolders takes as nothing left to
// create; that is what ends its recursion.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return "";
    }
    return path.substr(0, slash);
}

// Creates `folder` and any missing parents, private to the user as the XDG
// rule asks of the configuration folder.
bool makeFolders(const std::string& folder) {
    if (folder.empty()) {
        return true;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    // Only a missing folder is worth creating; any other stat error ends here. errno is tested
    // before the recursive call, whose own system calls would overwrite it.
    if (errno != ENOENT || !makeFolders(parentOf(folder))) {
        return false;
    }
    // EEXIST covers another process creating the folder between the stat above and this call.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Checks the range in 64 bits before narrowing, so a huge stored number cannot wrap into a valid
// index. With 4 items, 3 stays 3, while 4 and -2 both become -1, no selection.
int indexOrNone(std::int64_t index, int items) {
    return index >= 0 && index < items ? static_cast<int>(index) : -1;
}

// The file's text is UTF-8 while TextToInteger is given CP1254, hence the conversion on the way;
// numberText goes the opposite way when saving.
std::int64_t readInteger(const SettingsFile& settings, std::string_view key) {
    return TextToInteger(utf8ToCp1254Lossy(settings.ReadSetting(kConfigSection, key)));
}

std::string numberText(int value) {
    return cp1254ToUtf8(NumberToText(value));
}

// A value typed by hand: without the blanks around it, ASCII letters lower
// case.
std::string lowerWord(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    std::string lower(text);
    for (char& c : lower) {
        // Done by hand rather than with tolower, so the locale plays no part: "\t Keep-GPS "
        // becomes "keep-gps" under a Turkish locale too.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

}  // namespace

std::string settingsFilePath() {
    const std::string beside = executableFolder() + std::string(kSettingsFileName);
    // When the executable's folder is unknown, `beside` is the bare file name and does not start
    // with a slash. The test then skips it, so a settings file in the current folder is not picked
    // up by chance.
    if (beside.front() == '/' && isRegularFile(beside)) {
        return beside;
    }
    return configHome() + "/fotobatch/" + std::string(kSettingsFileName);
}

SettingsFile::SettingsFile(std::string path) : file_(std::move(path)) {}

// A missing value and an empty one look the same to the caller. The short cut is applied on
// reading as well, since a file edited by hand may hold a longer text.
std::string SettingsFile::ReadSetting(std::string_view section, std::string_view key,
                                      SettingLength length) const {
    std::string value = file_.read(section, key).value_or("");
    return length == SettingLength::Short ? utf8Left(value, kShortTextMax) : value;
}

IniWriteResult SettingsFile::WriteSetting(std::string_view section, std::string_view key,
                                          std::string_view value, SettingLength length) {
    // The folder is created on writing only, so merely loading settings leaves the disk untouched.
    // A path without a slash has no parent to create and passes.
    if (!makeFolders(parentOf(path()))) {
        return {false, "Unable to write to " + path()};
    }
    if (length == SettingLength::Short) {
        return file_.write(section, key, utf8Left(value, kShortTextMax));
    }
    return file_.write(section, key, value);
}

void loadJobSettings(const SettingsFile& settings, Job& job) {
    job.namingIndex = 0;
    job.widthText = settings.ReadSetting(kConfigSection, kKeyWidth);
    job.heightText = settings.ReadSetting(kConfigSection, kKeyHeight);
    job.target = settings.ReadSetting(kConfigSection, kKeyTarget, SettingLength::Whole);
    // An index outside the list becomes -1 instead of being moved to the nearest item.
    job.namingIndex = indexOrNone(readInteger(settings, kKeyNaming), kNamingItems);
    job.rotationIndex = indexOrNone(readInteger(settings, kKeyRotation), kRotationItems);
    // The comparison is exact: "true" or "1" followed by other characters reads as off, unlike
    // KeepDates, which accepts several words.
    job.keepRatios = settings.ReadSetting(kConfigSection, kKeyKeepRatios) == "1";
    const std::int64_t quality = readInteger(settings, kKeyQuality);
    // Zero and negative numbers mean no usable quality and give the default; only positive ones go
    // through clampQuality.
    job.quality = quality > 0 ? clampQuality(quality) : kDefaultQuality;
    std::string sizeLimit = settings.ReadSetting(kConfigSection, kKeySizeLimit);
    job.sizeLimitText = sizeLimit.empty() ? std::string(kDefaultSizeLimit) : std::move(sizeLimit);
    job.metadata = loadMetadataChoice(settings).value_or(MetadataChoice::Default);
    job.keepDates = loadKeepDates(settings).value_or(false);
}

std::optional<bool> loadKeepDates(const SettingsFile& settings) {
    return keepDatesFromText(settings.ReadSetting(kConfigSection, kKeepDatesKey));
}

std::optional<bool> keepDatesFromText(std::string_view text) {
    const std::string word = lowerWord(text);
    if (word.empty() || word == "0" || word == "no" || word == "false" || word == "off") {
        return false;
    }
    if (word == "1" || word == "yes" || word == "true" || word == "on") {
        return true;
    }
    // Kept apart from false so that the caller decides: loadJobSettings falls back to false here.
    return std::nullopt;
}

std::optional<MetadataChoice> loadMetadataChoice(const SettingsFile& settings) {
    return metadataChoiceFromText(settings.ReadSetting(kConfigSection, kMetadataKey));
}

// Serves both the settings file and the --metadata option. An unknown word gives nothing, which
// loadJobSettings turns into Default and the command line reports as an error.
std::optional<MetadataChoice> metadataChoiceFromText(std::string_view text) {
    const std::string lower = lowerWord(text);
    if (lower.empty()) {
        return MetadataChoice::Default;
    }
    if (lower == "strip") {
        return MetadataChoice::Strip;
    }
    if (lower == "keep") {
        return MetadataChoice::Keep;
    }
    if (lower == "keep-gps") {
        return MetadataChoice::KeepGps;
    }
    return std::nullopt;
}

IniWriteResult saveJobSettings(SettingsFile& settings, const Job& job) {
    struct Entry {
        std::string_view key;
        // Owns its text, because numberText returns temporaries that a view would outlive.
        std::string value;
        SettingLength length;
    };
    const Entry entries[] = {
        {kKeyWidth, job.widthText, SettingLength::Short},
        {kKeyHeight, job.heightText, SettingLength::Short},
        {kKeyTarget, job.target, SettingLength::Whole},
        {kKeyNaming, numberText(job.namingIndex), SettingLength::Short},
        {kKeyRotation, numberText(job.rotationIndex), SettingLength::Short},
        {kKeyQuality, numberText(job.quality), SettingLength::Short},
        {kKeyKeepRatios, job.keepRatios ? "1" : "0", SettingLength::Short},
        {kKeySizeLimit, job.sizeLimitText, SettingLength::Short},
    };
    for (const Entry& entry : entries) {
        if (IniWriteResult result =
                settings.WriteSetting(kConfigSection, entry.key, entry.value, entry.length);
            !result) {
            // Each value is a write of its own, so those before the failing one are already
            // stored.
            return result;
        }
    }
    return {};
}

}  // namespace fb
