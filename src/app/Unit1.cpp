// The main window: loading, start-up and the handlers between runs.
#include "Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStandardPaths>
#include <QUrl>

#include "BatchRun.h"
#include "CustomEdit.h"
#include "FolderPicker.h"
#include "Job.h"
#include "JobChecks.h"
#include "JpgButton.h"
#include "KontrolTasiyici.h"
#include "MessageBox.h"
#include "NumberText.h"
#include "Prompter.h"
#include "RunBridge.h"
#include "Settings.h"
#include "ShortTextBridge.h"
#include "StandardControls.h"
#include "Unit1Description.h"
#include "VipsImageLibrary.h"
#include "VipsStart.h"
#include "VorkaEdit.h"

namespace fb {

namespace {

// Gives null both when no control has that name and when the control is of another class, since
// dynamic_cast on a pointer yields null for a mismatch.
template <typename T>
T* Take(const FormControls& controls, const char* name) {
    auto it = controls.find(std::string_view(name));
    return it == controls.end() ? nullptr : dynamic_cast<T*>(it->second);
}

std::string Utf8(const QString& text) {
    return text.toStdString();
}

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The job checks speak through the window's message boxes.
class WindowPrompter final : public Prompter {
  public:
    explicit WindowPrompter(QWidget* owner) : owner_(owner) {}
    void stopMessage(const std::string& text) override { ShowOkMessage(FromUtf8(text)); }
    Answer question(const std::string& text) override {
        // Every answer other than Yes counts as No for the job checks.
        return AskQuestion(owner_, FromUtf8(text)) == MessageAnswer::Yes ? Answer::Yes : Answer::No;
    }

  private:
    QWidget* owner_;
};

constexpr int kProgressPanelHeight = 26;

// Hours appear only from one hour up, and the leading part is not padded: 3725 s gives 1, 62 % 60
// = 2 and 5, so "1:02:05", while 65 s gives "1:05" and 5 s gives "0:05".
QString TimeText(std::chrono::seconds left) {
    const long long total = left.count();
    const long long hours = total / 3600;
    const long long minutes = (total / 60) % 60;
    const long long seconds = total % 60;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    const FormHandlers handlers = {
        {"FormCreate", [this](QObject* s) { FormCreate(s); }},
        {"JpgButton5Click", [this](QObject* s) { JpgButton5Click(s); }},
        {"JpgButton3Click", [this](QObject* s) { JpgButton3Click(s); }},
        {"JpgButton2Click", [this](QObject* s) { JpgButton2Click(s); }},
        {"TrackBar1Change", [this](QObject* s) { TrackBar1Change(s); }},
        {"JpgButton1Click", [this](QObject* s) { JpgButton1Click(s); }},
    };
    loadResult_ = LoadForm(*this, Form1Description(), handlers, controls_);
    // After a failed load the control pointers stay null and FormCreate does not run, so the
    // caller has to look at LoadResult() before using the window.
    if (!loadResult_.ok) {
        return;
    }
    TakeControls();
    // The folder list's panel lines up its list below its caption strip
    // whenever its size changes.
    Panel1->OnResize = [this](QObject*) { AlignChildren(Panel1, AlignArea(*Panel1)); };
    // The progress panel is built before the drops are taken over, so that its widgets are among
    // the children that refuse drops. FormCreate comes last because it fills the controls.
    BuildProgressPanel();
    TakeDropsForTheWindow();
    FormCreate(this);
}

void TForm1::TakeDropsForTheWindow() {
    // Text boxes take dropped text of their own accord (a file manager's drag
    // offers the folder's URI as text too), and a drop that a control takes
    // never reaches the window.
    for (QWidget* child : findChildren<QWidget*>()) {
        // findChildren searches the whole tree, so widgets nested inside other controls are
        // covered too. The window itself is not among them; FormCreate turns its own drops on.
        child->setAcceptDrops(false);
    }
}

TForm1::~TForm1() {
    // A window destroyed during a run stops it and waits for the photo in
    // hand; a run waiting for a message is released.
    if (worker_.joinable()) {
        cancel_ = true;
        closeAfterRun_ = true;
        // The gate is abandoned before the join: the worker may be waiting for a message that only
        // this thread could acknowledge, and joining first would then leave both threads waiting
        // for each other.
        gate_->Abandon();
        worker_.join();
    }
}

// Creates the bar, the cancel button and the Esc shortcut once, hidden and disabled. StartRun and
// FinishRun switch them on and off for each run.
void TForm1::BuildProgressPanel() {
    ProgressPanel = new QWidget(this);
    ProgressPanel->setObjectName(QStringLiteral("ProgressPanel"));
    ProgressPanel->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(ProgressPanel);
    layout->setContentsMargins(3, 2, 3, 2);
    layout->setSpacing(4);
    ProgressBar = new QProgressBar(ProgressPanel);
    ProgressBar->setTextVisible(true);
    CancelButton = new QPushButton(QStringLiteral("İptal"), ProgressPanel);
    // Without focus the button cannot be pressed by a stray Space key; Esc is the keyboard's way
    // to cancel.
    CancelButton->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(ProgressBar, 1);
    layout->addWidget(CancelButton);
    QObject::connect(CancelButton, &QPushButton::clicked, this, [this] { CancelRun(); });
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setEnabled(false);
    QObject::connect(escape_, &QShortcut::activated, this, [this] { CancelRun(); });
    ProgressPanel->hide();
}

void TForm1::PlaceProgressPanel() {
    if (ProgressPanel == nullptr || Memo1 == nullptr) {
        return;
    }
    const QRect log = Memo1->geometry();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a log at top 100 with
    // height 200 has bottom 299, so the panel starts at 274 and ends on row 299 with the log. The
    // geometry is relative to the log's parent, so the two line up while the log is a direct child
    // of the window.
    ProgressPanel->setGeometry(log.left(), log.bottom() + 1 - kProgressPanelHeight, log.width(),
                               kProgressPanelHeight);
    ProgressPanel->raise();
}

// Each name has to match the stored description, and each type the class that was created for it;
// otherwise that pointer is null.
void TForm1::TakeControls() {
    const FormControls& c = controls_;
    KontrolTasiyici1 = Take<TKontrolTasiyici>(c, "KontrolTasiyici1");
    KontrolTasiyici2 = Take<TKontrolTasiyici>(c, "KontrolTasiyici2");
    GroupBox1 = Take<QGroupBox>(c, "GroupBox1");
    Label1 = Take<TLabel>(c, "Label1");
    En = Take<TVorkaEdit>(c, "En");
    Label2 = Take<TLabel>(c, "Label2");
    Boy = Take<TVorkaEdit>(c, "Boy");
    Label3 = Take<TLabel>(c, "Label3");
    ComboBox1 = Take<TComboBox>(c, "ComboBox1");
    Label4 = Take<TLabel>(c, "Label4");
    ComboBox2 = Take<TComboBox>(c, "ComboBox2");
    JpgButton1 = Take<TJpgButton>(c, "JpgButton1");
    GroupBox2 = Take<QGroupBox>(c, "GroupBox2");
    Hedef = Take<TCustomEdit>(c, "Hedef");
    JpgButton2 = Take<TJpgButton>(c, "JpgButton2");
    GroupBox3 = Take<QGroupBox>(c, "GroupBox3");
    CheckBox1 = Take<QCheckBox>(c, "CheckBox1");
    Label5 = Take<TLabel>(c, "Label5");
    VorkaEdit1 = Take<TVorkaEdit>(c, "VorkaEdit1");
    Label6 = Take<TLabel>(c, "Label6");
    TrackBar1 = Take<QSlider>(c, "TrackBar1");
    Panel1 = Take<TPanel>(c, "Panel1");
    Panel2 = Take<TPanel>(c, "Panel2");
    JpgButton5 = Take<TJpgButton>(c, "JpgButton5");
    JpgButton3 = Take<TJpgButton>(c, "JpgButton3");
    ListBox2 = Take<QListWidget>(c, "ListBox2");
    Splitter1 = Take<TSplitter>(c, "Splitter1");
    Memo1 = Take<QPlainTextEdit>(c, "Memo1");
}

void TForm1::FormCreate(QObject* /*Sender*/) {
    Memo1->clear();
    LoadJob();
    setAcceptDrops(true);
    ShowOkMessage(QStringLiteral(
        "Fotoğraf klasörlerinizi programın üzerinde sürükleyip bırakarak ekleyebilirsiniz."));
}

void TForm1::LoadJob() {
    Job job;
    loadJobSettings(SettingsFile(), job);
    ComboBox1->SetItemIndex(0);
    En->SetText(FromUtf8(job.widthText));
    Boy->SetText(FromUtf8(job.heightText));
    Hedef->SetText(FromUtf8(job.target));
    ComboBox1->SetItemIndex(job.namingIndex);
    ComboBox2->SetItemIndex(job.rotationIndex);
    CheckBox1->setChecked(job.keepRatios);
    // Compared before setValue overwrites the position, because QSlider signals a change only when
    // its value really changes.
    const bool positionChanges = TrackBar1->value() != job.quality;
    TrackBar1->setValue(job.quality);
    // The label follows the loaded quality also when the position is
    // already the stored one.
    if (!positionChanges) {
        TrackBar1Change(TrackBar1);
    }
    VorkaEdit1->SetText(FromUtf8(job.sizeLimitText));
    metadata_ = job.metadata;
    keepDates_ = job.keepDates;
}

// Takes the texts as typed, without judging them; checkJob does that. A typed text that matches no
// item gives index -1. The result is a copy, so later changes to the controls do not reach a job
// already taken.
Job TForm1::CurrentJob() const {
    Job job;
    for (int i = 0; i < ListBox2->count(); ++i) {
        job.sourceFolders.push_back(Utf8(ListBox2->item(i)->text()));
    }
    job.target = Utf8(Hedef->Text());
    job.widthText = Utf8(En->Text());
    job.heightText = Utf8(Boy->Text());
    job.namingIndex = ComboBox1->ItemIndex();
    job.rotationIndex = ComboBox2->ItemIndex();
    job.keepRatios = CheckBox1->isChecked();
    job.quality = TrackBar1->value();
    job.sizeLimitText = Utf8(VorkaEdit1->Text());
    job.metadata = metadata_;
    job.keepDates = keepDates_;
    return job;
}

void TForm1::wmdropfiles(const QStringList& paths) {
    // The job on screen is the job that runs.
    if (Running()) {
        return;
    }
    raise();
    activateWindow();
    for (const QString& path : paths) {
        // Files and paths that do not exist are passed over without a message.
        if (!QFileInfo(path).isDir()) {
            continue;
        }
        bool listed = false;
        for (int i = 0; i < ListBox2->count() && !listed; ++i) {
            // Case is ignored, so after D:/Foto a drop of D:/FOTO adds nothing. The list is
            // searched afresh for each path, which also catches a folder that occurs twice in one
            // drop.
            listed = ListBox2->item(i)->text().compare(path, Qt::CaseInsensitive) == 0;
        }
        if (!listed) {
            ListBox2->addItem(path);
        }
    }
}

void TForm1::JpgButton5Click(QObject* /*Sender*/) {
    QListWidgetItem* chosen = ListBox2->currentItem();
    // A list can have a current item that is not selected, so both are checked before asking about
    // it.
    if (chosen == nullptr || !chosen->isSelected()) {
        return;
    }
    if (AskQuestion(this,
                    chosen->text() + QStringLiteral(" listeden çıkartılacak. Emin misiniz?")) ==
        MessageAnswer::Yes) {
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete ListBox2->takeItem(ListBox2->row(chosen));
        // The list would choose the next line itself, and a second press
        // would ask about a folder the user never picked.
        ListBox2->setCurrentItem(nullptr);
        ListBox2->clearSelection();
    }
}

void TForm1::JpgButton3Click(QObject* /*Sender*/) {
    if (AskQuestion(this,
                    QStringLiteral("Tüm Kaynak Klasör listesi temizlenecek. Emin misiniz?")) ==
        MessageAnswer::Yes) {
        ListBox2->clear();
    }
}

QString TForm1::TargetPickerStart() const {
    if (const QFileInfo target(Hedef->Text()); !Hedef->Text().isEmpty() && target.isDir()) {
        return target.absoluteFilePath();
    }
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Qt can name a desktop folder that does not exist, so the path is checked before the picker
    // is sent there.
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) {
        return desktop;
    }
    return QDir::homePath();
}

void TForm1::JpgButton2Click(QObject* /*Sender*/) {
    const FolderPickRequest request{QStringLiteral("Hedef Klasörünüz :"), TargetPickerStart(),
                                    this};
    // When no folder is chosen the target stays as it was.
    if (std::optional<QString> chosen = PickFolder(request); chosen.has_value()) {
        Hedef->SetText(*chosen);
    }
}

void TForm1::TrackBar1Change(QObject* /*Sender*/) {
    Label6->SetCaption(QStringLiteral("Kalite [%") +
                       FromShortText(NumberToText(TrackBar1->value())) + QStringLiteral("] :"));
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without a loaded description there is nothing to align. The progress panel is placed after
    // the alignment because it takes its position from the log's new geometry.
    if (loadResult_.ok && Memo1 != nullptr) {
        AlignChildren(this, rect());
        PlaceProgressPanel();
    }
}

void TForm1::JpgButton1Click(QObject* /*Sender*/) {
    if (Running()) {
        return;
    }
    // One copy of the job is both checked and run, so the run works on exactly what the checks
    // accepted.
    const Job job = CurrentJob();
    WindowPrompter prompter(this);
    if (checkJob(job, prompter) != CheckOutcome::Proceed) {
        return;
    }
    // libvips is started on this thread, after the checks have passed and before any worker thread
    // exists.
    if (!initVips()) {
        ShowOkMessage(QStringLiteral("libvips başlatılamadı"));
        return;
    }
    StartRun(job);
}

void TForm1::StartRun(const Job& job) {
    SetInputsEnabled(false);
    // Both flags may still be set from an earlier run, so they are cleared before the new thread
    // can read cancel_.
    cancel_ = false;
    closeAfterRun_ = false;
    runStart_ = std::chrono::steady_clock::now();
    ProgressBar->setRange(0, 0);  // busy until the photos are counted
    ProgressBar->setFormat(QString());
    PlaceProgressPanel();
    ProgressPanel->show();
    escape_->setEnabled(true);

    gate_ = std::make_shared<UiCallGate>();
    // These calls run on the window's thread, which is why they may touch the controls directly.
    RunSink sink;
    sink.logCleared = [this] { Memo1->clear(); };
    sink.logLines = [this](const QStringList& lines) {
        Memo1->appendPlainText(lines.join(QLatin1Char('\n')));
        Memo1->moveCursor(QTextCursor::End);
        Memo1->ensureCursorVisible();
    };
    // Setting the value from code works although the slider is disabled for the run.
    sink.qualityChanged = [this](int position) { TrackBar1->setValue(position); };
    sink.message = [this](const QString& text, UiCallGate::Reply acknowledged) {
        ShowRunMessage(text, std::move(acknowledged));
    };
    sink.progress = [this](const RunProgress& progress) { ShowProgress(progress); };
    // Has to exist before the thread starts, since the worker uses it through listener_ until
    // runBatch returns.
    listener_ = std::make_unique<WindowRunListener>(this, gate_, std::move(sink));

    const int jobs = runJobs_ > 0 ? runJobs_ : defaultJobs();
    // The thread owns copies of the job and of the gate pointer, so neither depends on the
    // controls or on gate_ while it runs.
    worker_ = std::thread([this, job, jobs, gate = gate_] {
        VipsImageLibrary images;
        // Each photo's size loop on one core: the workers keep the others
        // busy.
        images.setSizeLoopThreads(1);
        SettingsFile settings;
        RunServices services{images, *listener_, &settings, &cancel_};
        services.jobs = jobs;
        const RunResult result = runBatch(job, services);
        // Posted as the worker's last step, so the join in FinishRun waits only for this thread to
        // wind down.
        gate->Post(this, [this, result] { FinishRun(result); });
    });
}

void TForm1::ShowProgress(const RunProgress& progress) {
    // Until a total is known the bar keeps its busy look.
    if (progress.total <= 0) {
        return;
    }
    // Painted once with the log pane when the window next paints: a progress
    // bar would paint itself (and send it to the screen) at every new value,
    // and again for its new text.
    ProgressBar->setUpdatesEnabled(false);
    ProgressBar->setRange(0, progress.total);
    ProgressBar->setValue(progress.done);
    QString text = QStringLiteral("%1 / %2 fotoğraf").arg(progress.done).arg(progress.total);
    // No estimate before the first photo, which would divide by zero, nor after the last one.
    if (progress.done > 0 && progress.done < progress.total) {
        const auto elapsed = std::chrono::steady_clock::now() - runStart_;
        // Assumes the remaining photos take as long on average as those done: 50 of 200 after 20 s
        // gives 20 * 150 / 50 = 60 s, shown as 1:00. The clock starts in StartRun, so the time
        // spent counting photos is included.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(
            elapsed * (progress.total - progress.done) / progress.done);
        text += QStringLiteral("  —  kalan süre ") + TimeText(left);
    }
    ProgressBar->setFormat(text);
    ProgressBar->setUpdatesEnabled(true);
}

// The run waits until `acknowledged` is called, so each path has to call it or store it for
// ReleaseHeldRunEvents. While the window is closing, the message is acknowledged without being
// shown.
void TForm1::ShowRunMessage(const QString& text, std::function<void()> acknowledged) {
    if (closeQuestionOpen_) {
        heldMessages_.push_back({text, std::move(acknowledged)});
        return;
    }
    if (!closeAfterRun_) {
        ShowOkMessage(text);
    }
    acknowledged();
}

void TForm1::FinishRun(const RunResult& result) {
    if (closeQuestionOpen_) {
        // Keeps a copy, because the reference is good only for this call. The worker stays
        // unjoined, so Running() remains true until the question is answered.
        heldEnd_ = std::make_unique<RunResult>(result);
        return;
    }
    // Running() is false from here on, which the close() below relies on.
    if (worker_.joinable()) {
        worker_.join();
    }
    // Whatever the run sent last is on screen before its end.
    if (listener_) {
        // Has to come before the listener is destroyed, as it holds the events the window has not
        // taken yet.
        listener_->Flush();
    }
    listener_.reset();
    gate_.reset();
    escape_->setEnabled(false);
    ProgressPanel->hide();
    if (!result.started && !closeAfterRun_) {
        ShowOkMessage(FromUtf8(result.error));
    }
    SetInputsEnabled(true);
    if (closeAfterRun_) {
        // closeEvent accepts this time because the worker has been joined.
        close();
    }
}

// Only raises the flag and returns at once; the window learns of the end through FinishRun. The
// button is disabled to show that the request was taken, and the next SetInputsEnabled(false)
// enables it again.
void TForm1::CancelRun() {
    if (Running()) {
        cancel_ = true;
        CancelButton->setEnabled(false);
    }
}

void TForm1::SetInputsEnabled(bool enabled) {
    JpgButton1->SetEnabled(enabled);
    JpgButton2->SetEnabled(enabled);
    JpgButton3->SetEnabled(enabled);
    JpgButton5->SetEnabled(enabled);
    for (QWidget* input : std::initializer_list<QWidget*>{
             En, Boy, ComboBox1, ComboBox2, Hedef, CheckBox1, VorkaEdit1, TrackBar1, ListBox2}) {
        input->setEnabled(enabled);
    }
    // The cancel button is the opposite of the inputs: usable only while they are locked.
    CancelButton->setEnabled(!enabled);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!Running()) {
        event->accept();
        return;
    }
    event->ignore();
    // A further attempt to close, while the question is open or after a Yes, must not ask again.
    if (closeAfterRun_ || closeQuestionOpen_) {
        return;
    }
    // The run goes on while the question stands; what it has to say, and
    // its end, wait for the answer.
    closeQuestionOpen_ = true;
    const MessageAnswer answer =
        AskQuestion(this, QStringLiteral("İşlem devam ediyor. Durdurup çıkmak istiyor musunuz?"));
    // Cleared before the held events are released, or ShowRunMessage and FinishRun would put them
    // straight back on hold.
    closeQuestionOpen_ = false;
    if (answer == MessageAnswer::Yes) {
        // Set before the release, so that held messages are acknowledged unshown and a held end
        // closes the window.
        closeAfterRun_ = true;
        CancelRun();
    }
    ReleaseHeldRunEvents();
}

void TForm1::ReleaseHeldRunEvents() {
    // After a Yes the messages go unshown and an ended run closes the
    // window; after a No they are shown in order and the run ends as usual.
    std::vector<HeldMessage> held;
    // The loop walks a local list, because ShowRunMessage may add to heldMessages_ again if
    // another close question is opened meanwhile.
    held.swap(heldMessages_);
    for (HeldMessage& message : held) {
        ShowRunMessage(message.text, std::move(message.acknowledged));
    }
    if (heldEnd_ != nullptr) {
        // Moved out of the member first, since FinishRun may store a new held end. It runs after
        // the messages to keep the order in which the run sent them.
        const RunResult end = *heldEnd_;
        heldEnd_.reset();
        FinishRun(end);
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry URLs are accepted; plain text is refused.
    if (!Running() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    // Checked again at the drop, since the state at the time the drag entered may no longer hold.
    if (Running()) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Web addresses are skipped; wmdropfiles then sorts out which local paths are folders.
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile());
        }
    }
    event->acceptProposedAction();
    wmdropfiles(paths);
}

}  // namespace fb
