// fotobatch-cli: runs the job checks and the batch run from a command line.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AtomicFile.h"
#include "BatchRun.h"
#include "CliOptions.h"
#include "ConsoleFrontEnd.h"
#include "DryRun.h"
#include "FileOps.h"
#include "JobChecks.h"
#include "RunPlan.h"
#include "Settings.h"
#include "VipsImageLibrary.h"
#include "VipsStart.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailures = 1;
constexpr int kExitStopped = 2;
constexpr int kExitUsage = 64;

// SIGINT, SIGTERM and SIGHUP are taken by one thread that waits for them;
// every other thread blocks them (threads inherit the mask of the thread
// that makes them), so no handler ever interrupts a write half-way. The
// first of them during a run cancels it after the photo in hand (exit
// 128 + the signal); any before the run, or a second one, ends the program
// at once, after removing the temporary files of the write under way.
std::atomic<bool> cancelRequested{false};
std::atomic<bool> runUnderWay{false};
std::atomic<int> cancelSignal{0};
pthread_t signalThread;

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void waitForStopSignals() {
    const sigset_t set = stopSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            continue;
        }
        if (runUnderWay.load() && !cancelRequested.load()) {
            cancelSignal.store(signal);
            cancelRequested.store(true);
            continue;
        }
        fb::abandonTemporaryFiles();
        std::_Exit(128 + signal);
    }
}

// Only a thread that was running before main() blocked the signals can
// receive one; it hands it to the waiting thread.
extern "C" void forwardStopSignal(int signal) {
    pthread_kill(signalThread, signal);
}

void takeStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread waiter(waitForStopSignals);
    signalThread = waiter.native_handle();
    waiter.detach();
    struct sigaction action {};
    action.sa_handler = forwardStopSignal;
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // A reader that goes away (`| head`) does not stop the run half-way:
    // the lines it no longer takes are dropped and the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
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
    // libvips first, while this is the only thread: it starts with an
    // environment variable set (see VipsStart.h), which it may only do
    // before the thread that waits for signals runs. A copy job needs it
    // only to convert or measure pictures; it costs such a job a few
    // milliseconds.
    const bool vipsReady = initVips();
    takeStopSignals();
    // A report that could not be written at the end would lose the run's
    // record: its folder must be there before anything is done.
    if (options.report) {
        const std::string& report = *options.report;
        const auto slash = report.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : report.substr(0, slash));
        if (!isExistingFolder(folder) || isExistingFolder(report)) {
            std::fprintf(
                stderr,
                "fotobatch-cli: --report için yazılabilecek bir dosya adı gerekli: %s\n\n%s",
                report.c_str(), cli::helpText());
            return kExitUsage;
        }
    }

    Job job;
    std::optional<SettingsFile> settings;
    if (options.useSettings) {
        settings.emplace();
        loadJobSettings(*settings, job);
        // KeepDates= is the window's, as the last job is: read with it.
        if (!loadKeepDates(*settings)) {
            std::fprintf(stderr,
                         "fotobatch-cli: ayarlar dosyasındaki KeepDates değeri tanınmadı (1 ya "
                         "da 0 olmalı); yok sayılacak\n");
        }
    }
    // The metadata choice is a standing preference of the user's, not part
    // of the last job: it is read with or without --settings, unless an
    // option gives it.
    if (!options.metadata) {
        if (const std::optional<MetadataChoice> stored = loadMetadataChoice(SettingsFile())) {
            job.metadata = *stored;
        } else {
            std::fprintf(stderr,
                         "fotobatch-cli: ayarlar dosyasındaki Metadata değeri tanınmadı (strip, "
                         "keep ya da keep-gps olmalı); varsayılan kullanılacak\n");
        }
    }
    cli::applyOptions(options, job);
    // A folder whose attributes cannot be read is the run's to report.
    bool folderMissing = false;
    for (const std::string& folder : job.sourceFolders) {
        FolderState state = checkFolder(folder).state;
        if (state == FolderState::Missing || state == FolderState::NotAFolder) {
            std::fprintf(stderr, "fotobatch-cli: klasör bulunamadı, atlanacak: %s\n",
                         folder.c_str());
            folderMissing = true;
        }
    }

    cli::ConsolePrompter prompter(options.yes, stdin, stdout, stderr);
    if (checkJob(job, prompter) != CheckOutcome::Proceed) {
        return kExitStopped;
    }

    // A copy job does without libvips, unless it converts pictures of other
    // formats or reports the photos' sizes.
    if ((!isCopyJob(job) || job.allImages || options.report) && !vipsReady) {
        std::fprintf(stderr, "fotobatch-cli: libvips başlatılamadı\n");
        return kExitFailures;
    }
    VipsImageLibrary images;
    // Each photo's size loop on one core: the workers keep the others busy.
    images.setSizeLoopThreads(1);
    if (options.dryRun) {
        // Nothing is written: no settings, no folder, no photo.
        const bool terminal = ::isatty(STDOUT_FILENO) == 1;
        for (const std::string& line : forecastLines(job, forecastRun(job, images))) {
            std::printf("%s\n", (terminal ? cli::escapeControlCharacters(line) : line).c_str());
        }
        std::fflush(stdout);
        return kExitDone;
    }
    RunReport report;
    cli::ConsoleListener listener(stdout, stderr, options.report ? &report : nullptr);
    RunServices services{images, listener, settings ? &*settings : nullptr, &cancelRequested};
    services.measureCopies = options.report.has_value();
    services.jobs = options.jobs.value_or(defaultJobs());
    runUnderWay.store(true);
    RunResult result = runBatch(job, services);
    if (!result.started) {
        std::fprintf(stdout, "%s\n", result.error.c_str());
        return kExitFailures;
    }
    std::fprintf(stderr, "%s\n", totalsLine(listener.totals()).c_str());
    bool reportFailed = false;
    if (options.report) {
        const std::string text = report.text(reportFormatFor(*options.report));
        FileResult written = writeFileAtomically(
            *options.report, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
        if (!written) {
            std::fprintf(stderr, "fotobatch-cli: rapor yazılamadı: %s (%s)\n",
                         options.report->c_str(), describeFileError(written).c_str());
            reportFailed = true;
        }
    }
    if (result.cancelled) {
        const int signal = cancelSignal.load();
        return 128 + (signal != 0 ? signal : SIGINT);
    }
    return result.failed > 0 || folderMissing || reportFailed ? kExitFailures : kExitDone;
}
