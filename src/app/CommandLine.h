// The desktop program's command line: folders to add to the list, or a
// request for its help or version, which are printed without a window.
#pragma once

#include <QStringList>
#include <cstdint>
#include <string_view>

namespace fb {

struct CommandLine {
    enum class Request : std::uint8_t { Window, Help, Version };
    Request request = Request::Window;
    // Absolute and cleaned, in the order given.
    QStringList folders;
};

// `arguments` without the program's name. After "--" every argument is a
// folder.
[[nodiscard]] CommandLine ParseCommandLine(const QStringList& arguments);

[[nodiscard]] std::string_view HelpText();
// "fotobatch " and the version.
[[nodiscard]] std::string_view VersionText();

}  // namespace fb
