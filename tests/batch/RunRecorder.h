// A run listener that records every event as a line, for comparing a run's
// whole conversation with the user at once.
#pragma once

#include <string>
#include <vector>

#include "BatchRun.h"

namespace fb::test {

class RunRecorder final : public RunListener {
  public:
    void logCleared() override { events.push_back("cleared"); }
    void logLine(const std::string& line) override {
        events.push_back("log: " + line);
        log.push_back(line);
    }
    void qualityChanged(int position) override {
        events.push_back("quality: " + std::to_string(position));
    }
    void qualityStopMessage(const std::string& text) override { events.push_back("stop: " + text); }
    void qualityLoweredMessage(const std::string& text) override {
        events.push_back("lowered: " + text);
    }
    void summary(const std::string& text) override { events.push_back("summary: " + text); }
    void progress(const RunProgress& p) override { lastProgress = p; }

    std::vector<std::string> events;
    std::vector<std::string> log;
    RunProgress lastProgress;
};

}  // namespace fb::test
