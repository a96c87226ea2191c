// The main window timed on one job, scripted as a person would work it: the
// real TForm1 is shown, the source folder is dropped on it, the job is set
// in its controls, Başla is pressed, the questions are answered Evet and the
// run's messages Tamam, and the time from the press to the end of the run
// (the progress panel gone, the controls enabled again) is printed.
//
//   window_bench [--transcript FILE] [--jobs N] JOB SOURCE TARGET
//
// JOB: fit: 800x600 keeping ratios, quality 85, no size limit; limit:
// 1600x1200 keeping ratios, quality 90, at most 150 K; copy-rename: no
// resizing, eight-digit names (the photos are copied). Besides the timed
// ones, jobs that tools/tsan.sh runs the window through: exact (160x160,
// ratios not kept), rotate-rename (turned 90 degrees, eight-digit names),
// fit-rotate (200x150 keeping ratios, turned 270 degrees), tight-limit
// (240x240 keeping ratios, quality 95, at most 6 K, so that most photos go
// down the size loop). --jobs: photos the run works on at once (default:
// the program's, the cores it may run on). Run under an X server (xvfb-run
// -a, QT_QPA_PLATFORM=xcb); with QT_QPA_PLATFORM="xcb;offscreen" it falls
// back to the offscreen platform when no X server answers and says so. The
// settings file is read and written as the program does: point
// XDG_CONFIG_HOME at a folder of the benchmark's own (its Metadata= chooses
// the metadata kept, as in the program).
//
// Prints the platform, the wall time in seconds and the run's messages. The
// transcript holds what the window showed during the run in the order it
// showed it: the log pane's lines, each message at the place in the log it
// came, as fotobatch-cli prints them. Exit 0 after a run that started and
// ended, 1 otherwise, 64 on a wrong call. Built with -DFOTOBATCH_BUILD_BENCH=ON.
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CursorPos.h"
#include "CustomEdit.h"
#include "JpgButton.h"
#include "MessageBox.h"
#include "QtTranslations.h"
#include "StandardControls.h"
#include "Unit1.h"
#include "VipsImageLibrary.h"
#include "VipsStart.h"
#include "VorkaEdit.h"

namespace {

constexpr int kUsage = 64;
constexpr int kExposeTimeoutMs = 10000;

struct JobSettings {
    const char* name;
    const char* width;  // empty: no resizing
    const char* height;
    bool keepRatios;
    int quality;
    const char* sizeLimit;  // K, empty for none
    int naming;             // 0 names unchanged, 1 eight digits
    int rotation;           // 0..3: 0, 90, 180, 270 degrees
};

constexpr JobSettings kJobs[] = {
    {"fit", "800", "600", true, 85, "", 0, 0},
    {"limit", "1600", "1200", true, 90, "150", 0, 0},
    {"copy-rename", "", "", false, 85, "", 1, 0},
    {"exact", "160", "160", false, 85, "", 0, 0},
    {"rotate-rename", "", "", false, 85, "", 1, 1},
    {"fit-rotate", "200", "150", true, 85, "", 0, 3},
    {"tight-limit", "240", "240", true, 95, "6", 0, 0},
};

std::optional<JobSettings> JobNamed(const std::string& name) {
    for (const JobSettings& job : kJobs) {
        if (name == job.name) {
            return job;
        }
    }
    return std::nullopt;
}

int Usage() {
    std::fprintf(stderr, "usage: window_bench [--transcript FILE] [--jobs N] JOB SOURCE TARGET\n");
    std::fprintf(stderr, "jobs:");
    for (const JobSettings& job : kJobs) {
        std::fprintf(stderr, " %s", job.name);
    }
    std::fprintf(stderr, "\n");
    return kUsage;
}

// Runs the event loop until `done` holds or `timeoutMs` has passed.
bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// A file manager's drag of `folder` dropped in the middle of the window, as
// the platform delivers it.
bool DropFolder(fb::TForm1& form, const QString& folder) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder)});
    QWindow* window = form.windowHandle();
    const QPoint where(form.width() / 2, form.height() / 2);
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDragMoveEvent move(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    if (enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction) {
        move.setDropAction(enter.dropAction());
        move.accept();
    }
    QApplication::sendEvent(window, &move);
    if (!move.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(where), move.dropAction(), &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

// A person's click on `button`: the cursor over it, a move, a press and a
// release, delivered to the window as the platform delivers them.
void Click(QWidget* button) {
    QWidget* top = button->window();
    QWindow* window = top->windowHandle();
    const QPoint middle(button->width() / 2, button->height() / 2);
    const QPoint global = button->mapToGlobal(middle);
    const QPointF inWindow(top->mapFromGlobal(global));
    fb::ScopedCursorPos cursor(global);
    for (QEvent::Type type :
         {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, inWindow, inWindow, QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    }
}

// CPU seconds (user and system) of the process, or of the calling thread.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int LineCount(const QPlainTextEdit& log) {
    const QString text = log.toPlainText();
    return text.isEmpty() ? 0 : static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    QString transcriptPath;
    int jobs = 0;
    while (args.size() >= 2 && args[0].startsWith(QStringLiteral("--"))) {
        if (args[0] == QStringLiteral("--transcript")) {
            transcriptPath = args[1];
        } else if (args[0] == QStringLiteral("--jobs")) {
            bool ok = false;
            jobs = args[1].toInt(&ok);
            if (!ok || jobs < 1) {
                return Usage();
            }
        } else {
            return Usage();
        }
        args = args.mid(2);
    }
    if (args.size() != 3) {
        return Usage();
    }
    const std::optional<JobSettings> job = JobNamed(args[0].toStdString());
    if (!job) {
        return Usage();
    }
    const QString source = QFileInfo(args[1]).absoluteFilePath();
    const QString target = QFileInfo(args[2]).absoluteFilePath();
    if (!QFileInfo(source).isDir() || !QFileInfo(target).isDir()) {
        std::fprintf(stderr, "window_bench: SOURCE and TARGET must be folders\n");
        return kUsage;
    }

    const QString platform = QGuiApplication::platformName();
    std::printf("platform: %s", qPrintable(platform));
    if (platform != QStringLiteral("xcb")) {
        std::printf(" (not a real X server: %s)",
                    qEnvironmentVariableIsEmpty("DISPLAY")
                        ? "DISPLAY is not set"
                        : "xcb could not start on DISPLAY, fell back");
    }
    std::printf("\n");

    // As the program starts: Qt's Turkish texts, libvips, then the window.
    const std::unique_ptr<QTranslator> turkish = fb::InstallQtTurkish();
    if (!fb::initVips()) {
        std::fprintf(stderr, "window_bench: libvips could not start\n");
        return 1;
    }

    // The person at the window: every question answered Evet, every message
    // Tamam at once. The run's messages are kept with the place in the log
    // where they came.
    std::unique_ptr<fb::TForm1> form;
    struct Shown {
        QString text;
        int logLines;
    };
    std::vector<Shown> runMessages;
    std::vector<QString> questions;
    fb::ScopedMessageBoxHandler boxes([&](const fb::MessageRequest& request) {
        if (request.kind == fb::MessageKind::Question) {
            questions.push_back(request.text);
            return fb::MessageAnswer::Yes;
        }
        if (form != nullptr && form->Running()) {
            runMessages.push_back({request.text, LineCount(*form->Memo1)});
        }
        return fb::MessageAnswer::Ok;
    });

    form = std::make_unique<fb::TForm1>();
    if (!form->LoadResult().ok) {
        std::fprintf(stderr, "window_bench: %s\n", form->LoadResult().cause.c_str());
        return 1;
    }
    form->SetRunJobs(jobs);
    form->show();
    if (!RunUntil(
            [&] { return form->windowHandle() != nullptr && form->windowHandle()->isExposed(); },
            kExposeTimeoutMs)) {
        std::fprintf(stderr, "window_bench: the window was never shown\n");
        return 1;
    }

    // The job, set as a person sets it.
    if (!DropFolder(*form, source) || form->ListBox2->count() != 1) {
        std::fprintf(stderr, "window_bench: the folder was not taken by the drop\n");
        return 1;
    }
    form->Hedef->SetText(target);
    form->En->SetText(QString::fromLatin1(job->width));
    form->Boy->SetText(QString::fromLatin1(job->height));
    form->ComboBox1->SetItemIndex(job->naming);
    form->ComboBox2->SetItemIndex(job->rotation);
    form->CheckBox1->setChecked(job->keepRatios);  // as fotobatch-cli --keep-ratio
    form->TrackBar1->setValue(job->quality);
    form->VorkaEdit1->SetText(QString::fromLatin1(job->sizeLimit));
    // Everything the setting caused is painted before the press.
    QCoreApplication::processEvents();

    // From the press to the end of the run: the end is when the window has
    // put everything back after the run (it hides the progress panel once
    // the run's thread is joined, then enables the controls again).
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 endNs = -1;
    double processCpu = 0;
    double windowCpu = 0;
    struct EndWatch : QObject {
        std::function<void()> onHide;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Hide) {
                onHide();
            }
            return QObject::eventFilter(watched, event);
        }
    } endWatch;
    endWatch.onHide = [&] {
        if (form->Running()) {
            return;
        }
        // Once the window's handling of the end has returned.
        QTimer::singleShot(0, &loop, [&] {
            endNs = clock.nsecsElapsed();
            processCpu += CpuSeconds(RUSAGE_SELF);
            windowCpu += CpuSeconds(RUSAGE_THREAD);
            loop.quit();
        });
    };
    form->ProgressPanel->installEventFilter(&endWatch);

    processCpu = -CpuSeconds(RUSAGE_SELF);
    windowCpu = -CpuSeconds(RUSAGE_THREAD);
    clock.start();
    Click(form->JpgButton1);
    if (!form->Running()) {
        std::fprintf(stderr, "window_bench: the run did not start\n");
        for (const QString& question : questions) {
            std::fprintf(stderr, "  question: %s\n", question.toUtf8().constData());
        }
        return 1;
    }
    loop.exec();
    form->ProgressPanel->removeEventFilter(&endWatch);

    std::printf("wall: %.4f s (from the press of Başla to the end of the run)\n",
                static_cast<double>(endNs) / 1e9);
    std::printf("cpu: %.3f s, of which the window's thread %.3f s\n", processCpu, windowCpu);
    for (const Shown& message : runMessages) {
        std::printf("message: %s\n", message.text.toUtf8().constData());
    }
    if (runMessages.empty()) {
        std::fprintf(stderr, "window_bench: the run ended without its summary\n");
        return 1;
    }

    if (!transcriptPath.isEmpty()) {
        QFile out(transcriptPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "window_bench: cannot write %s\n", qPrintable(transcriptPath));
            return 1;
        }
        const QString text = form->Memo1->toPlainText();
        const QStringList lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
        std::size_t next = 0;
        QByteArray bytes;
        for (int i = 0; i <= lines.size(); ++i) {
            while (next < runMessages.size() && runMessages[next].logLines == i) {
                bytes += runMessages[next++].text.toUtf8() + '\n';
            }
            if (i < lines.size()) {
                bytes += lines[i].toUtf8() + '\n';
            }
        }
        out.write(bytes);
    }
    form.reset();
    return 0;
}
