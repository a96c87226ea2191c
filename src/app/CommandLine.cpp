// The desktop program's command line.
#include "CommandLine.h"

#include <QDir>
#include <QFileInfo>

namespace fb {

// The first --help or --version before "--" ends the parse at once, so "a --help b" asks for help
// and leaves b unread. Any other text, an unknown option included, is taken as a folder. A
// relative path is resolved against the current directory.
CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool options = true;
    for (const QString& argument : arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (options && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            line.request = CommandLine::Request::Help;
            return line;
        }
        if (options && argument == QLatin1String("--version")) {
            line.request = CommandLine::Request::Version;
            return line;
        }
        // The list shows full paths, and a run names each output folder
        // after the last part of its source's path.
        line.folders.push_back(QDir::cleanPath(QFileInfo(argument).absoluteFilePath()));
    }
    return line;
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view HelpText() {
    return "Kullanım: fotobatch [KLASÖR...]\n"
           "\n"
           "JPEG fotoğraflarını toplu olarak boyutlandıran, numaralandıran ve döndüren\n"
           "pencereyi açar. Verilen klasörler kaynak klasör listesine eklenir; klasörler\n"
           "pencerenin üzerine sürüklenip bırakılarak da eklenebilir.\n"
           "\n"
           "  --help      bu yardımı göster\n"
           "  --version   sürümü göster\n"
           "\n"
           "Pencere olmadan, komut satırından: fotobatch-cli --help\n";
}

// FOTOBATCH_VERSION has to be a string literal, because the text is joined at compile time.
std::string_view VersionText() {
    return "fotobatch " FOTOBATCH_VERSION "\n";
}

}  // namespace fb
