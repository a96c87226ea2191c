// A prompter that answers questions from a script and records every box.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Prompter.h"

namespace fb::test {

class ScriptedPrompter final : public Prompter {
  public:
    // Questions beyond the script are answered Yes.
    explicit ScriptedPrompter(std::deque<Answer> answers = {}) : answers_(std::move(answers)) {}

    void stopMessage(const std::string& text) override { shown.push_back("stop: " + text); }
    Answer question(const std::string& text) override {
        shown.push_back("ask: " + text);
        if (answers_.empty()) {
            return Answer::Yes;
        }
        Answer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    std::vector<std::string> shown;

  private:
    std::deque<Answer> answers_;
};

}  // namespace fb::test
