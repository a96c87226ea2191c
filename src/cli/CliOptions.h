// The command line of fotobatch-cli: options that fill a job the way the
// window's controls do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Job.h"

namespace fb::cli {

struct CliOptions {
    std::vector<std::string> folders;
    std::optional<std::string> target;
    std::optional<std::string> width;
    std::optional<std::string> height;
    std::optional<std::string> maxKb;
    std::optional<std::string> longEdge;
    std::optional<std::string> report;  // the report file
    std::optional<int> rotationIndex;
    std::optional<int> quality;
    std::optional<int> jobs;                 // photos worked on at once
    std::optional<MetadataChoice> metadata;  // --metadata, --keep-metadata
    std::optional<DatePattern> dateNaming;   // --rename-by-date
    bool keepDates = false;
    bool update = false;
    bool allImages = false;
    bool keepRatio = false;
    bool rename = false;
    bool useSettings = false;
    bool yes = false;
    bool recursive = false;
    bool dryRun = false;
    bool help = false;
    bool version = false;
};

// The most photos --jobs lets a run work on at once.
inline constexpr int kMostJobs = 64;

struct ParseResult {
    CliOptions options;
    std::string error;  // one-line reason of a usage error; empty when none
};

ParseResult parseArguments(const std::vector<std::string>& arguments);

// Whether the argument after --rename-by-date is its pattern rather than a
// folder: it holds a "%" (every pattern has a field) and is no option.
bool isDatePatternArgument(const std::string& argument);

// The rotation list's index for a typed text: "0", "90", "180", "270" select
// their item; any other text selects none (-1), as typing into the box does.
int rotationIndexFor(const std::string& text);

// A folder as a file manager hands it over: absolute, without "." or ".."
// parts and without a trailing "/" (the root stays "/").
std::string asDroppedFolder(const std::string& folder);

// Fills `job` from the options; options not given leave the job's values.
// --long-edge N sets the width and the height to N and keeps the ratio.
void applyOptions(const CliOptions& options, Job& job);

const char* helpText();

}  // namespace fb::cli
