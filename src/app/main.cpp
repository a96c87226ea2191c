// fotobatch: the desktop program. Starts the application and the main
// window and runs the message loop until the window is closed. Folders given
// as arguments (by the desktop's launcher) are added to the folder list.
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "MessageBox.h"
#include "Unit1.h"
#include "VipsImageLibrary.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "fotobatch: no display to open the window on (DISPLAY is not set); "
                     "use fotobatch-cli for the command line.\n");
        return 1;
    }
    QApplication app(argc, argv);
    try {
        if (!fb::initVips()) {
            std::fprintf(stderr, "fotobatch: libvips başlatılamadı\n");
            return 1;
        }
        fb::TForm1 form;
        if (!form.LoadResult().ok) {
            std::fprintf(stderr, "fotobatch: %s\n", form.LoadResult().cause.c_str());
            return 1;
        }
        // Folders handed over by the desktop (dropped on the launcher or
        // opened with the program) join the list as dropped folders do.
        if (const QStringList folders = QApplication::arguments().mid(1); !folders.isEmpty()) {
            form.wmdropfiles(folders);
        }
        form.show();
        return QApplication::exec();
    } catch (const std::bad_alloc&) {
        ShowStartupFailure();
        return 1;
    }
}
