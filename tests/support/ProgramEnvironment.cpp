// What a program started by a test must not inherit, and why.
#include "ProgramEnvironment.h"

#include <string_view>

extern char** environ;

namespace fb::test {
namespace {

// libvips, started in the test process, exports the prefix it found as
// VIPSHOME, and the programs take a VIPSHOME for the user's own (they then
// load every libvips module at start). FOTOBATCH_SIZE_LOOP chooses the
// programs' size loop: a developer's setting must not change what a test
// sees. XDG_CONFIG_HOME is the test's to give.
constexpr std::string_view kWithheld[] = {"VIPSHOME", "FOTOBATCH_SIZE_LOOP", "XDG_CONFIG_HOME"};

bool withheld(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (std::string_view w : kWithheld) {
        if (name == w) {
            return true;
        }
    }
    return false;
}

}  // namespace

ProgramEnvironment::ProgramEnvironment(const std::string& configHome) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!withheld(*entry)) {
            entries_.emplace_back(*entry);
        }
    }
    entries_.push_back("XDG_CONFIG_HOME=" + configHome);
    for (std::string& entry : entries_) {
        pointers_.push_back(entry.data());
    }
    pointers_.push_back(nullptr);
}

}  // namespace fb::test
