// fotobatch-cli: runs the job checks and the batch run from a command line.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "BatchRun.h"
#include "CliOptions.h"
#include "ConsoleFrontEnd.h"
#include "FileOps.h"
#include "JobChecks.h"
#include "Settings.h"
#include "VipsImageLibrary.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailures = 1;
constexpr int kExitStopped = 2;
constexpr int kExitUsage = 64;
constexpr int kExitCancelled = 130;

std::atomic<bool> cancelRequested{false};

extern "C" void onInterrupt(int) {
    cancelRequested.store(true);
    // A second Ctrl+C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace fb;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    cli::ParseResult parsed = cli::parseArguments(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "fotobatch-cli: %s\n\n%s", parsed.error.c_str(), cli::helpText());
        return kExitUsage;
    }
    const cli::CliOptions& options = parsed.options;
    if (options.help) {
        std::fputs(cli::helpText(), stdout);
        return kExitDone;
    }
    if (options.version) {
        std::printf("fotobatch-cli %s\n", FOTOBATCH_VERSION);
        return kExitDone;
    }

    Job job;
    std::optional<SettingsFile> settings;
    if (options.useSettings) {
        settings.emplace();
        loadJobSettings(*settings, job);
    }
    cli::applyOptions(options, job);
    for (const std::string& folder : job.sourceFolders) {
        if (!isExistingFolder(folder)) {
            std::fprintf(stderr, "fotobatch-cli: klasör bulunamadı, atlanacak: %s\n",
                         folder.c_str());
        }
    }

    cli::ConsolePrompter prompter(options.yes, stdin, stdout, stderr);
    if (checkJob(job, prompter) != CheckOutcome::Proceed) {
        return kExitStopped;
    }

    if (!initVips()) {
        std::fprintf(stderr, "fotobatch-cli: libvips başlatılamadı\n");
        return kExitFailures;
    }
    VipsImageLibrary images;
    cli::ConsoleListener listener(stdout, stderr);
    std::signal(SIGINT, onInterrupt);
    RunServices services{images, listener, settings ? &*settings : nullptr, &cancelRequested};
    RunResult result = runBatch(job, services);
    if (!result.started) {
        std::fprintf(stdout, "%s\n", result.error.c_str());
        return kExitFailures;
    }
    if (result.cancelled) {
        return kExitCancelled;
    }
    return result.failed > 0 ? kExitFailures : kExitDone;
}
