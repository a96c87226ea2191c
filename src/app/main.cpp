// fotobatch: the desktop program. Starts the application and the main
// window and runs the message loop until the window is closed. Folders given
// as arguments (by the desktop's launcher) are added to the folder list;
// --help and --version print and end without a window.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "CommandLine.h"
#include "MessageBox.h"
#include "QtTranslations.h"
#include "Unit1.h"
#include "VipsImageLibrary.h"
#include "VipsStart.h"

namespace {

// Without a display Qt would abort with a long message; say it in one line.
bool DisplayAvailable() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

void ShowStartupFailure() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Uyari"),
                    QStringLiteral("Programınızın başlatılması için sistem kaynakları yetersiz. "
                                   "Bilgisayarınızı yeniden başlatınız."),
                    QMessageBox::NoButton);
    box.addButton(QStringLiteral("Tamam"), QMessageBox::AcceptRole);
    box.exec();
}

void Print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(QString::fromLocal8Bit(argv[i]));
    }
    const fb::CommandLine::Request request = fb::ParseCommandLine(arguments).request;
    if (request == fb::CommandLine::Request::Help) {
        Print(fb::HelpText());
        return 0;
    }
    if (request == fb::CommandLine::Request::Version) {
        Print(fb::VersionText());
        return 0;
    }
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "fotobatch: pencerenin açılacağı bir ekran yok (DISPLAY tanımlı değil); "
                     "komut satırından çalışmak için fotobatch-cli kullanın.\n");
        return 1;
    }
    // libvips first, while this is the only thread: it starts with an
    // environment variable set (see VipsStart.h).
    if (!fb::initVips()) {
        std::fprintf(stderr, "fotobatch: libvips başlatılamadı\n");
        return 1;
    }
    QApplication app(argc, argv);
    // Qt has taken its own options (-platform, -style, ...) out by now.
    const fb::CommandLine commandLine = fb::ParseCommandLine(QApplication::arguments().mid(1));
    // Qt's own dialogs, buttons and menus speak Turkish as the window does;
    // without the translations installed they stay in English.
    const std::unique_ptr<QTranslator> turkish = fb::InstallQtTurkish();
    try {
        fb::TForm1 form;
        if (!form.LoadResult().ok) {
            std::fprintf(stderr, "fotobatch: %s\n", form.LoadResult().cause.c_str());
            return 1;
        }
        // Folders handed over by the desktop (dropped on the launcher or
        // opened with the program) join the list as dropped folders do.
        if (!commandLine.folders.isEmpty()) {
            form.wmdropfiles(commandLine.folders);
        }
        form.show();
        return QApplication::exec();
    } catch (const std::bad_alloc&) {
        ShowStartupFailure();
        return 1;
    }
}
