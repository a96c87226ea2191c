// Unit1: the main window TForm1. It is built from its stored description and
// holds every input of a job, the list of source folders, the start button
// and the log pane; its handlers keep the folder list, the target folder and
// the quality label.
#pragma once

#include <QStringList>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FormLoader.h"
#include "Job.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QSlider;

namespace fb {

class TComboBox;
class TCustomEdit;
class TJpgButton;
class TKontrolTasiyici;
class TLabel;
class TPanel;
class TSplitter;
class TVorkaEdit;
struct RunProgress;
struct RunResult;
class UiCallGate;
class WindowRunListener;

class TForm1 : public QWidget {
  public:
    // Builds the window from its description, then runs FormCreate.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // False when the description could not be loaded; the cause says why.
    [[nodiscard]] const FormLoadResult& LoadResult() const { return loadResult_; }
    // Every control of the description by name.
    [[nodiscard]] const FormControls& Controls() const { return controls_; }

    // The controls, named as in the description.
    TKontrolTasiyici* KontrolTasiyici1 = nullptr;
    TKontrolTasiyici* KontrolTasiyici2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    TLabel* Label1 = nullptr;
    TVorkaEdit* En = nullptr;
    TLabel* Label2 = nullptr;
    TVorkaEdit* Boy = nullptr;
    TLabel* Label3 = nullptr;
    TComboBox* ComboBox1 = nullptr;
    TLabel* Label4 = nullptr;
    TComboBox* ComboBox2 = nullptr;
    TJpgButton* JpgButton1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    TCustomEdit* Hedef = nullptr;
    TJpgButton* JpgButton2 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    TLabel* Label5 = nullptr;
    TVorkaEdit* VorkaEdit1 = nullptr;
    TLabel* Label6 = nullptr;
    QSlider* TrackBar1 = nullptr;
    TPanel* Panel1 = nullptr;
    TPanel* Panel2 = nullptr;
    TJpgButton* JpgButton5 = nullptr;
    TJpgButton* JpgButton3 = nullptr;
    QListWidget* ListBox2 = nullptr;
    TSplitter* Splitter1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    // Handlers.
    void FormCreate(QObject* Sender);
    // Folders dropped on the window, as local paths in the order dropped;
    // nothing joins the list while a run is under way.
    void wmdropfiles(const QStringList& paths);
    void JpgButton5Click(QObject* Sender);
    void JpgButton3Click(QObject* Sender);
    void JpgButton2Click(QObject* Sender);
    void TrackBar1Change(QObject* Sender);
    // The job checks with their message boxes, then the batch run on a
    // worker thread while the window stays alive.
    void JpgButton1Click(QObject* Sender);

    // True from the start of a run until its end has been shown.
    [[nodiscard]] bool Running() const { return worker_.joinable(); }
    // True while a message of the run, or its end, waits for the answer to
    // the question asked on closing the window.
    [[nodiscard]] bool RunHeldByCloseQuestion() const {
        return !heldMessages_.empty() || heldEnd_ != nullptr;
    }
    // İptal or Esc: the run finishes the photo in hand and skips the rest.
    void CancelRun();
    // Photos the next runs work on at once; 0, as the program starts: the
    // cores it may run on. For benchmarks and stress runs of the window.
    void SetRunJobs(int jobs) { runJobs_ = jobs; }

    // Shown over the bottom of the log pane only while a run is under way.
    QWidget* ProgressPanel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* CancelButton = nullptr;

    // The job the controls hold.
    [[nodiscard]] Job CurrentJob() const;
    // Where the target picker opens: the target folder when it exists, else
    // the desktop folder, else the home folder.
    [[nodiscard]] QString TargetPickerStart() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void TakeControls();
    void BuildProgressPanel();
    void PlaceProgressPanel();
    void LoadJob();
    void StartRun(const Job& job);
    void ShowProgress(const RunProgress& progress);
    void FinishRun(const RunResult& result);
    // A message of the run: shown, unless the window is closing, and then
    // acknowledged so the run goes on.
    void ShowRunMessage(const QString& text, std::function<void()> acknowledged);
    // What the run sent while the close question stood, now it is answered.
    void ReleaseHeldRunEvents();
    // The window alone takes dropped items: a drop on any of its controls
    // reaches wmdropfiles and never becomes a control's text.
    void TakeDropsForTheWindow();
    // Every input of the job, the start button and the folder buttons.
    void SetInputsEnabled(bool enabled);

    FormControls controls_;
    FormLoadResult loadResult_;
    QShortcut* escape_ = nullptr;

    std::thread worker_;
    std::shared_ptr<UiCallGate> gate_;
    std::unique_ptr<WindowRunListener> listener_;
    std::atomic<bool> cancel_{false};
    int runJobs_ = 0;
    // The user chose to close during the run: no more messages, close at
    // its end.
    bool closeAfterRun_ = false;
    // The question asked on closing during a run is on screen. The run's
    // messages and its end wait for the answer, which decides whether they
    // are shown.
    bool closeQuestionOpen_ = false;
    struct HeldMessage {
        QString text;
        std::function<void()> acknowledged;
    };
    std::vector<HeldMessage> heldMessages_;
    std::unique_ptr<RunResult> heldEnd_;
    std::chrono::steady_clock::time_point runStart_;
    // The settings file's Metadata= as read at start-up: no control shows
    // it, every run of this window uses it, and no run writes it back.
    MetadataChoice metadata_ = MetadataChoice::Default;
    // The settings file's KeepDates=, likewise.
    bool keepDates_ = false;
};

}  // namespace fb
