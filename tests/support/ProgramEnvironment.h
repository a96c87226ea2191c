// The environment a test hands a program it starts (fotobatch,
// fotobatch-cli): the test's own, less what would make the program behave
// otherwise than it does for a user, with the settings in a folder of the
// test's.
#pragma once

#include <string>
#include <vector>

namespace fb::test {

class ProgramEnvironment {
  public:
    // `configHome` becomes XDG_CONFIG_HOME: the program reads and writes its
    // settings there, never in the user's ~/.config.
    explicit ProgramEnvironment(const std::string& configHome);
    ProgramEnvironment(const ProgramEnvironment&) = delete;
    ProgramEnvironment& operator=(const ProgramEnvironment&) = delete;

    // NAME=VALUE, one an entry.
    const std::vector<std::string>& entries() const { return entries_; }
    // The entries followed by a null pointer, as execve takes them; valid
    // while this lives.
    char* const* envp() const { return pointers_.data(); }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace fb::test
