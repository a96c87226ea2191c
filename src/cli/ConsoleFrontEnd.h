// The command line's side of a run: questions asked on standard error and
// answered from a terminal, log lines and messages on standard output, and a
// progress line while standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdio>

#include "BatchRun.h"
#include "Prompter.h"
#include "RunReport.h"

namespace fb::cli {

// Stop messages go to `out`; questions go to `err` followed by " [E/h] " and
// are answered from `in` when it is a terminal. As in the window, only a No
// stops the job: Enter and any other reply go on. Without a terminal (and
// without --yes) nobody can answer, so the first question stops the job and
// says how to answer Yes beforehand.
class ConsolePrompter final : public Prompter {
  public:
    // `answerYes`: every question is answered Yes without reading.
    ConsolePrompter(bool answerYes, std::FILE* in, std::FILE* out, std::FILE* err);

    void stopMessage(const std::string& text) override;
    Answer question(const std::string& text) override;

  private:
    bool answerYes_;
    std::FILE* in_;
    std::FILE* out_;
    std::FILE* err_;
};

// "h", "hayır", "n", "no" in any letter case (HAYIR, Hayir and HAYİR too),
// blanks around ignored.
bool isNoAnswer(std::string_view reply);

// Also keeps the run's totals, and the report's rows when one is asked for.
// `text` as it may reach a terminal: control characters (C0, DEL and the C1
// range in UTF-8), which a file name can hold and a terminal would act on,
// are written as \xHH. Everything else stays as it is.
std::string escapeControlCharacters(std::string_view text);

class ConsoleListener final : public RunListener {
  public:
    ConsoleListener(std::FILE* out, std::FILE* err, RunReport* report = nullptr);
    ~ConsoleListener() override;

    void logLine(const std::string& line) override;
    void qualityChanged(int position) override;
    void qualityStopMessage(const std::string& text) override;
    void qualityLoweredMessage(const std::string& text) override;
    void summary(const std::string& text) override;
    void progress(const RunProgress& progress) override;
    void photoDone(const PhotoRecord& record) override;

    const RunTotals& totals() const { return totals_; }

  private:
    void printLine(const std::string& text);
    // A line that holds file names: escaped when standard output is a
    // terminal, as it is (the exact bytes) for a script reading it.
    void printNames(const std::string& text);
    void clearProgress();
    void drawProgress();

    std::FILE* out_;
    std::FILE* err_;
    RunReport* report_;
    RunTotals totals_;
    bool showProgress_;
    bool outIsTerminal_;
    bool progressShown_ = false;
    RunProgress last_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace fb::cli
