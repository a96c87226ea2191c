// How the job checks speak to the user: stop messages (OK only) and Yes/No
// questions. The window shows message boxes; the command line prints and
// reads a terminal; tests script the answers.
#pragma once

#include <string>

namespace fb {

enum class Answer { Yes, No };

class Prompter {
  public:
    virtual ~Prompter() = default;
    // A modal message with an OK button; the check that showed it stops.
    virtual void stopMessage(const std::string& text) = 0;
    // A Yes/No question captioned "Uyarı"; only No stops.
    virtual Answer question(const std::string& text) = 0;
};

}  // namespace fb
