// The settings file ayarlar.ini, which remembers the last job in section
// Config, and loading and saving a job through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "IniFile.h"
#include "Job.h"

namespace fb {

inline constexpr std::string_view kSettingsFileName = "ayarlar.ini";
inline constexpr std::string_view kConfigSection = "Config";

// Beside the running executable when a file of that name is there (portable
// use); otherwise $XDG_CONFIG_HOME/fotobatch/ayarlar.ini, with
// ~/.config standing in for an unset or empty XDG_CONFIG_HOME.
std::string settingsFilePath();

// How much of a value ReadSetting and WriteSetting keep: short texts are cut
// to 255 characters; a path (the target folder) is kept whole.
enum class SettingLength { Short, Whole };

class SettingsFile {
  public:
    explicit SettingsFile(std::string path = settingsFilePath());

    const std::string& path() const { return file_.path(); }

    // The value, "" when the file, section or key is missing.
    [[nodiscard]] std::string ReadSetting(std::string_view section, std::string_view key,
                                          SettingLength length = SettingLength::Short) const;

    // Creates the file's folder when missing. A failure carries
    // "Unable to write to <path>".
    [[nodiscard]] IniWriteResult WriteSetting(std::string_view section, std::string_view key,
                                              std::string_view value,
                                              SettingLength length = SettingLength::Short);

  private:
    IniFile file_;
};

// The key of the metadata choice in section Config. A run never writes it:
// the window has no control for it, so only the user's own edit may change
// what the window's runs publish.
inline constexpr std::string_view kMetadataKey = "Metadata";

// The stored metadata choice: Default when the key is missing or empty,
// nothing when its value names no choice.
[[nodiscard]] std::optional<MetadataChoice> loadMetadataChoice(const SettingsFile& settings);

// The key that makes the window's runs keep their sources' times, in
// section Config: set by the user, never written by a run, as Metadata=.
inline constexpr std::string_view kKeepDatesKey = "KeepDates";

// KeepDates= as a text: "1", "yes", "true" or "on" keeps dates; empty, "0",
// "no", "false" or "off" does not (any letter case, blanks around it
// ignored); nothing for any other text.
std::optional<bool> keepDatesFromText(std::string_view text);

// The stored KeepDates=: false when the key is missing or empty, nothing
// when its value says neither.
[[nodiscard]] std::optional<bool> loadKeepDates(const SettingsFile& settings);

// Loads the job's settings into `job` as the window does at start-up (the
// source folders are not stored and stay as they are); an unknown metadata
// choice reads as Default, an unknown KeepDates= as not keeping them.
void loadJobSettings(const SettingsFile& settings, Job& job);

// Saves the eight job settings in their order En, Boy, Hedef, Isim, Cevir,
// Kalite, Oranlar, Boyut; stops at the first write that fails.
[[nodiscard]] IniWriteResult saveJobSettings(SettingsFile& settings, const Job& job);

}  // namespace fb
