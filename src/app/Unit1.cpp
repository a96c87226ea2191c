// The main window: loading, start-up and the handlers between runs.
#include "Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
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
#include "VorkaEdit.h"

namespace fb {

namespace {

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
        return AskQuestion(owner_, FromUtf8(text)) == MessageAnswer::Yes ? Answer::Yes : Answer::No;
    }

  private:
    QWidget* owner_;
};

constexpr int kProgressPanelHeight = 26;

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
    if (!loadResult_.ok) {
        return;
    }
    TakeControls();
    // The folder list's panel lines up its list below its caption strip
    // whenever its size changes.
    Panel1->OnResize = [this](QObject*) { AlignChildren(Panel1, AlignArea(*Panel1)); };
    BuildProgressPanel();
    FormCreate(this);
}

TForm1::~TForm1() {
    // A window destroyed during a run stops it and waits for the photo in
    // hand; a run waiting for a message is released.
    if (worker_.joinable()) {
        cancel_ = true;
        closeAfterRun_ = true;
        gate_->Abandon();
        worker_.join();
    }
}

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
    ProgressPanel->setGeometry(log.left(), log.bottom() + 1 - kProgressPanelHeight, log.width(),
                               kProgressPanelHeight);
    ProgressPanel->raise();
}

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
    ComboBox1 = Take<QComboBox>(c, "ComboBox1");
    Label4 = Take<TLabel>(c, "Label4");
    ComboBox2 = Take<QComboBox>(c, "ComboBox2");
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
    ComboBox1->setCurrentIndex(0);
    En->SetText(FromUtf8(job.widthText));
    Boy->SetText(FromUtf8(job.heightText));
    Hedef->SetText(FromUtf8(job.target));
    ComboBox1->setCurrentIndex(job.namingIndex);
    ComboBox2->setCurrentIndex(job.rotationIndex);
    CheckBox1->setChecked(job.keepRatios);
    const bool positionChanges = TrackBar1->value() != job.quality;
    TrackBar1->setValue(job.quality);
    // The label follows the loaded quality also when the position is
    // already the stored one.
    if (!positionChanges) {
        TrackBar1Change(TrackBar1);
    }
    VorkaEdit1->SetText(FromUtf8(job.sizeLimitText));
}

Job TForm1::CurrentJob() const {
    Job job;
    for (int i = 0; i < ListBox2->count(); ++i) {
        job.sourceFolders.push_back(Utf8(ListBox2->item(i)->text()));
    }
    job.target = Utf8(Hedef->Text());
    job.widthText = Utf8(En->Text());
    job.heightText = Utf8(Boy->Text());
    job.namingIndex = ComboBox1->currentIndex();
    job.rotationIndex = ComboBox2->currentIndex();
    job.keepRatios = CheckBox1->isChecked();
    job.quality = TrackBar1->value();
    job.sizeLimitText = Utf8(VorkaEdit1->Text());
    return job;
}

void TForm1::wmdropfiles(const QStringList& paths) {
    raise();
    activateWindow();
    for (const QString& path : paths) {
        if (!QFileInfo(path).isDir()) {
            continue;
        }
        bool listed = false;
        for (int i = 0; i < ListBox2->count() && !listed; ++i) {
            listed = ListBox2->item(i)->text().compare(path, Qt::CaseInsensitive) == 0;
        }
        if (!listed) {
            ListBox2->addItem(path);
        }
    }
}

void TForm1::JpgButton5Click(QObject* /*Sender*/) {
    QListWidgetItem* chosen = ListBox2->currentItem();
    if (chosen == nullptr || !chosen->isSelected()) {
        return;
    }
    if (AskQuestion(this,
                    chosen->text() + QStringLiteral(" listeden çıkartılacak. Emin misiniz?")) ==
        MessageAnswer::Yes) {
        delete ListBox2->takeItem(ListBox2->row(chosen));
    }
}

void TForm1::JpgButton3Click(QObject* /*Sender*/) {
    if (AskQuestion(this,
                    QStringLiteral("Tüm Kaynak Klasör listesi temizlenecek. Emin misiniz?")) ==
        MessageAnswer::Yes) {
        ListBox2->clear();
    }
}

void TForm1::JpgButton2Click(QObject* /*Sender*/) {
    const FolderPickRequest request{
        QStringLiteral("Hedef Klasörünüz :"),
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), this};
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
    if (loadResult_.ok && Memo1 != nullptr) {
        AlignChildren(this, rect());
        PlaceProgressPanel();
    }
}

void TForm1::JpgButton1Click(QObject* /*Sender*/) {
    if (Running()) {
        return;
    }
    const Job job = CurrentJob();
    WindowPrompter prompter(this);
    if (checkJob(job, prompter) != CheckOutcome::Proceed) {
        return;
    }
    if (!initVips()) {
        ShowOkMessage(QStringLiteral("libvips başlatılamadı"));
        return;
    }
    StartRun(job);
}

void TForm1::StartRun(const Job& job) {
    SetInputsEnabled(false);
    cancel_ = false;
    closeAfterRun_ = false;
    runStart_ = std::chrono::steady_clock::now();
    ProgressBar->setRange(0, 0);  // busy until the photos are counted
    ProgressBar->setFormat(QString());
    PlaceProgressPanel();
    ProgressPanel->show();
    escape_->setEnabled(true);

    gate_ = std::make_shared<UiCallGate>();
    RunSink sink;
    sink.logCleared = [this] { Memo1->clear(); };
    sink.logLine = [this](const QString& line) {
        Memo1->appendPlainText(line);
        Memo1->moveCursor(QTextCursor::End);
        Memo1->ensureCursorVisible();
    };
    sink.qualityChanged = [this](int position) { TrackBar1->setValue(position); };
    sink.message = [this](const QString& text) {
        if (!closeAfterRun_) {
            ShowOkMessage(text);
        }
    };
    sink.progress = [this](const RunProgress& progress) { ShowProgress(progress); };
    listener_ = std::make_unique<WindowRunListener>(this, gate_, std::move(sink));

    worker_ = std::thread([this, job, gate = gate_] {
        VipsImageLibrary images;
        SettingsFile settings;
        const RunServices services{images, *listener_, &settings, &cancel_};
        const RunResult result = runBatch(job, services);
        gate->Post(this, [this, result] { FinishRun(result); });
    });
}

void TForm1::ShowProgress(const RunProgress& progress) {
    if (progress.total <= 0) {
        return;
    }
    ProgressBar->setRange(0, progress.total);
    ProgressBar->setValue(progress.done);
    QString text = QStringLiteral("%1 / %2 fotoğraf").arg(progress.done).arg(progress.total);
    if (progress.done > 0 && progress.done < progress.total) {
        const auto elapsed = std::chrono::steady_clock::now() - runStart_;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(
            elapsed * (progress.total - progress.done) / progress.done);
        text += QStringLiteral("  —  kalan süre ") + TimeText(left);
    }
    ProgressBar->setFormat(text);
}

void TForm1::FinishRun(const RunResult& result) {
    if (worker_.joinable()) {
        worker_.join();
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
        close();
    }
}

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
    CancelButton->setEnabled(!enabled);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!Running()) {
        event->accept();
        return;
    }
    event->ignore();
    if (closeAfterRun_) {
        return;
    }
    if (AskQuestion(this, QStringLiteral("İşlem devam ediyor. Durdurup çıkmak istiyor musunuz?")) ==
        MessageAnswer::Yes) {
        closeAfterRun_ = true;
        CancelRun();
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile());
        }
    }
    event->acceptProposedAction();
    wmdropfiles(paths);
}

}  // namespace fb
