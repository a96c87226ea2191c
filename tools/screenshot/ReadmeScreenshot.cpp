// Takes the README's picture of the main window: a window with a job and a
// few folders in it, the start-up hint acknowledged, grabbed into a PNG file.
// Run by tools/screenshot.sh under Xvfb.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "CustomEdit.h"
#include "MessageBox.h"
#include "StandardControls.h"
#include "Unit1.h"
#include "VorkaEdit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    // The picture never shows, nor changes, the user's own settings.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    const fb::ScopedMessageBoxHandler acknowledge(
        [](const fb::MessageRequest&) { return fb::MessageAnswer::Ok; });

    fb::TForm1 form;
    if (!form.LoadResult().ok) {
        std::fprintf(stderr, "%s\n", form.LoadResult().cause.c_str());
        return 1;
    }
    // Short paths read better in the picture than the settings' folder.
    QTemporaryDir photos(QDir::tempPath() + QStringLiteral("/Foto-XXXXXX"));
    QStringList folders;
    for (const char* name : {"Tatil 2024", "Doğum Günü", "Okul Gezisi"}) {
        const QString path = photos.filePath(QString::fromUtf8(name));
        QDir().mkpath(path);
        folders.push_back(path);
    }
    form.wmdropfiles(folders);
    form.ListBox2->setCurrentRow(0);
    form.En->SetText(QStringLiteral("1024"));
    form.Boy->SetText(QStringLiteral("768"));
    form.ComboBox1->setCurrentIndex(1);
    form.ComboBox2->setCurrentIndex(0);
    form.Hedef->SetText(QStringLiteral("/home/ayse/Masaüstü/Hazır"));
    form.VorkaEdit1->SetText(QStringLiteral("300"));
    form.TrackBar1->setValue(85);
    form.Memo1->setPlainText(
        QStringLiteral("Fotoğraf klasörlerinizi soldaki listeye sürükleyip bırakın,\n"
                       "hedef klasörü seçin ve \"İşlemi Başlat\" düğmesine basın."));
    form.show();
    int status = 1;
    QTimer::singleShot(1500, &form, [&] {
        status = form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
        QApplication::quit();
    });
    QApplication::exec();
    if (status != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
    }
    return status;
}
