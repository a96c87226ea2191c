// Runs started with the window's start button on real folders of JPEGs: the
// checks and questions, the log pane, the controls during and after the run
// (locked, drawn as locked, refusing drops), the summary, cancelling, and
// closing the window during a run.
#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <filesystem>

#include "CursorPos.h"
#include "CustomEdit.h"
#include "Exiftool.h"
#include "JpegFactory.h"
#include "JpgButton.h"
#include "StandardControls.h"
#include "VorkaEdit.h"
#include "WidgetTestSupport.h"
#include "WindowFixture.h"

namespace fb::test {
namespace {

// Two minutes as an upper bound: the waits return as soon as their condition holds, so a run that
// ends in time does not pay for it.
constexpr int kRunTimeoutMs = 120000;

// Steps shared by the run tests, used in a fixed order: PrepareJob makes the folders and the
// window, PressStart begins the run, WaitForEnd keeps the event loop going until the form reports
// no run. Settings a test wants read at start-up must be written before PrepareJob, which creates
// the window.
class RunTest : public WindowFixture {
  protected:
    void SetUp() override { initTestVips(); }

    // A source folder of `count` photos and a job that resizes and renames
    // them into `out`, keeping ratios, with a size limit.
    TForm1& PrepareJob(int count, int width, int height) {
        // The source folder's name matters: the outputs land in a folder of the same name under
        // the target, "out/Tatil".
        source_ = dir_.mkdir("Tatil");
        // Numbers start at 1000, so three photos are IMG_1000 to IMG_1002, and the seeds 1 to 3
        // set them apart. A count of 0 leaves the folder empty for a test that writes its own
        // photos.
        for (int i = 0; i < count; ++i) {
            JpegRecipe recipe;
            recipe.width = width;
            recipe.height = height;
            recipe.seed = static_cast<unsigned>(i + 1);
            writeJpeg(source_ + "/IMG_" + std::to_string(1000 + i) + ".JPG", recipe);
        }
        target_ = dir_.mkdir("out");
        TForm1& form = CreateWindow();
        form.show();
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. The wait
        // lets the window reach the screen before drops and clicks are sent to it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        Drop({QString::fromStdString(source_)});
        form.Hedef->SetText(QString::fromStdString(target_));
        // The box of 160 by 120 has the 4:3 shape of the photos the tests make, so a 320 by 240
        // photo comes out at exactly 160 by 120.
        form.En->SetText(QStringLiteral("160"));
        form.Boy->SetText(QStringLiteral("120"));
        // Item 1 names the outputs by number: IMG_1000.JPG becomes 00001000.JPG. The tests look
        // for their outputs under such names.
        form.ComboBox1->setCurrentIndex(1);
        form.ComboBox2->setCurrentIndex(0);
        form.CheckBox1->setChecked(true);
        // The limit counts in units of 1024 bytes, so 500 leaves these small photos ample room;
        // tests about the limit set a lower one.
        form.VorkaEdit1->SetText(QStringLiteral("500"));
        // Forgets what was shown while the job was set up, so the tests can count messages from
        // the press on.
        messages_.clear();
        return form;
    }

    // A person's click on the start button: the cursor over it, a move,
    // a press and a release.
    void PressStart(TForm1& form) {
        // The press and the questions it raises are over when this returns: the tests read
        // Running() and the messages straight after it. The cursor object lives to the end of the
        // function, so the cursor stays over the button through the release.
        QWidget* button = form.JpgButton1;
        const QPoint middle(button->width() / 2, button->height() / 2);
        ScopedCursorPos cursor(button->mapToGlobal(middle));
        // The move comes before the press, as with a real mouse, and carries both the position
        // within the button and the one on the screen.
        QMouseEvent move(QEvent::MouseMove, QPointF(middle), QPointF(button->mapToGlobal(middle)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &move);
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, middle);
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, middle);
    }

    // Waits by handling events, which the window needs to learn of the run's progress. False means
    // the time ran out with the run still going, so callers assert the result.
    bool WaitForEnd(TForm1& form) {
        return QTest::qWaitFor([&] { return !form.Running(); }, kRunTimeoutMs);
    }

    // Keeps the order in which the messages were shown, so back() on the result is the latest of
    // that kind.
    std::vector<QString> Texts(MessageKind kind) const {
        std::vector<QString> texts;
        for (const ShownMessage& m : messages_) {
            if (m.kind == kind) {
                texts.push_back(m.text);
            }
        }
        return texts;
    }

    // Types `text` into a drop-down box in place of what it shows.
    static void Type(TComboBox* box, const QString& text) {
        box->setFocus();
        // Selecting everything and deleting it first means the typed text replaces the item shown
        // instead of joining it.
        box->lineEdit()->selectAll();
        QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(box->lineEdit(), text);
    }

    // Both paths are set by PrepareJob and end without a slash, so tests add "/name" to them.
    std::string source_;
    std::string target_;
};

// Compared as a whole text to tell the close question from the questions asked at the start.
const QString kCloseQuestion =
    QStringLiteral("İşlem devam ediyor. Durdurup çıkmak istiyor musunuz?");

TEST_F(RunTest, AFailedCheckStopsWithItsMessageAndNothingRuns) {
    TForm1& form = PrepareJob(1, 64, 48);
    // Takes the dropped folder out again, which leaves an otherwise complete job without a source.
    form.ListBox2->clear();
    PressStart(form);
    EXPECT_FALSE(form.Running());
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_EQ(messages_[0].kind, MessageKind::Ok);
    // No settings file may exist yet: a job that fails its check must not be saved.
    EXPECT_FALSE(exists(dir_ / "config/fotobatch/ayarlar.ini"));
    EXPECT_TRUE(form.JpgButton1->Enabled());
}

TEST_F(RunTest, ANoToAQuestionStopsBeforeAnythingChanges) {
    TForm1& form = PrepareJob(1, 64, 48);
    // The first question gets Yes and the second No. Exactly two questions then show that the No
    // ended the asking.
    answers_ = {MessageAnswer::Yes, MessageAnswer::No};
    PressStart(form);
    EXPECT_FALSE(form.Running());
    EXPECT_EQ(Texts(MessageKind::Question).size(), 2U);
    EXPECT_FALSE(exists(dir_ / "config/fotobatch/ayarlar.ini"));
    // The output folder must be missing too, so a refused job leaves no trace in the target.
    EXPECT_FALSE(exists(target_ + "/Tatil"));
}

TEST_F(RunTest, AWholeRunLogsDisablesTheInputsAndEndsWithTheSummary) {
    TForm1& form = PrepareJob(3, 320, 240);
    PressStart(form);
    ASSERT_TRUE(form.Running());
    // The job cannot change while it runs.
    EXPECT_FALSE(form.JpgButton1->Enabled());
    // The controls are of different classes, so the list names their common base. The JpgButtons
    // are checked apart from it, through their own Enabled().
    for (QWidget* input : std::initializer_list<QWidget*>{
             form.En, form.Boy, form.ComboBox1, form.ComboBox2, form.Hedef, form.CheckBox1,
             form.VorkaEdit1, form.TrackBar1, form.ListBox2}) {
        EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString();
    }
    EXPECT_FALSE(form.JpgButton2->Enabled());
    EXPECT_FALSE(form.JpgButton3->Enabled());
    EXPECT_FALSE(form.JpgButton5->Enabled());
    EXPECT_TRUE(form.ProgressPanel->isVisible());
    // Locked inputs look locked: grey writing on their own background, no
    // blue text left.
    const QColor grey = ColorToQColor(clGrayText);
    for (TCustomEdit* edit :
         std::initializer_list<TCustomEdit*>{form.En, form.Boy, form.Hedef, form.VorkaEdit1}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        // Cuts 3 pixels off each side, so the frame's colours do not count as writing.
        const QImage inside = edit->grab().toImage().copy(edit->rect().adjusted(3, 3, -3, -3));
        EXPECT_EQ(test::CountPixels(inside, test::Bluish), 0);
        // Accepts colours within 8 of the grey and asks for more than 5 such pixels, so the text
        // must still be drawn and not just be missing its blue.
        EXPECT_GT(test::CountPixels(inside, [&](QColor c) { return test::Near(c, grey, 8); }), 5);
        // Looks at one pixel by the top right corner, away from the writing, where the edit's own
        // background must show.
        EXPECT_EQ(inside.pixelColor(inside.width() - 2, 1), ColorToQColor(edit->Color()));
    }
    for (QWidget* input :
         std::initializer_list<QWidget*>{form.ComboBox1, form.ComboBox2, form.CheckBox1}) {
        SCOPED_TRACE(input->objectName().toStdString());
        EXPECT_EQ(test::CountPixels(input->grab().toImage(), test::Bluish), 0);
    }
    // A second press during the run starts nothing.
    const std::size_t questions = Texts(MessageKind::Question).size();
    // Calls the click handler directly, since a disabled button might not pass a click on. An
    // unchanged number of questions shows that the handler turned back before asking anything.
    form.JpgButton1Click(form.JpgButton1);
    EXPECT_EQ(Texts(MessageKind::Question).size(), questions);

    ASSERT_TRUE(WaitForEnd(form));
    const std::vector<QString> oks = Texts(MessageKind::Ok);
    ASSERT_EQ(oks.size(), 1U);
    EXPECT_EQ(oks[0], QStringLiteral("İşlem başarıyla tamamlandı. İşlenen Fotoğraf Sayısı : 3"));
    // The summary is shown while the run still holds the window.
    EXPECT_FALSE(messages_.back().startEnabled);
    // The message carries the start button's state at the time it was shown. It is enabled again
    // once the run is over, which the next check confirms.
    EXPECT_TRUE(form.JpgButton1->Enabled());
    EXPECT_TRUE(form.En->isEnabled());
    EXPECT_TRUE(form.ListBox2->isEnabled());
    EXPECT_FALSE(form.ProgressPanel->isVisible());
    const QString log = form.Memo1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("IMG_1000.JPG"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("IMG_1002.JPG"))) << log.toStdString();
    EXPECT_TRUE(exists(target_ + "/Tatil/00001000.JPG"));
    EXPECT_TRUE(exists(target_ + "/Tatil/00001002.JPG"));
    // 320 by 240 brought into 160 by 120 gives the width 160.
    EXPECT_EQ(decodeJpeg(target_ + "/Tatil/00001001.JPG").width, 160);
    // The other side of the failed-check tests: a run that does start saves the job's values.
    EXPECT_NE(readFile(dir_ / "config/fotobatch/ayarlar.ini").find("En=160"), std::string::npos);
}

TEST_F(RunTest, AnOutputReplacedByALaterPhotoIsLoggedAndCounted) {
    // DSC_1000.JPG and IMG_1000.JPG both become 00001000.JPG; the later one
    // replaces the earlier, and the window says so in its log and summary.
    TForm1& form = PrepareJob(1, 320, 240);
    // Added after the window was made and the folder dropped, yet it belongs to the job: the run
    // reads the folder's contents later than the drop.
    writeJpeg(source_ + "/DSC_1000.JPG", JpegRecipe{.width = 320, .height = 240, .seed = 9});
    PressStart(form);
    ASSERT_TRUE(WaitForEnd(form));
    const QString tatil = QString::fromStdString(source_);
    const QStringList log = form.Memo1->toPlainText().split(QLatin1Char('\n'));
    // The whole log is compared, so both the order and the wording count. DSC_1000.JPG comes first
    // and is the one replaced. Photo lines join folder and name directly, while the replaced photo
    // is given with a slash between them.
    EXPECT_EQ(log, (QStringList{tatil, tatil + QStringLiteral("DSC_1000.JPG"),
                                tatil + QStringLiteral("IMG_1000.JPG"),
                                tatil +
                                    QStringLiteral("IMG_1000.JPG : aynı adla daha önce "
                                                   "yazılan ") +
                                    tatil +
                                    QStringLiteral("/DSC_1000.JPG fotoğrafının üzerine "
                                                   "yazıldı")}));
    // A replaced photo still counts as processed: two are reported although one output file
    // remains, with the replacement counted on a line of its own.
    EXPECT_EQ(Texts(MessageKind::Ok),
              (std::vector<QString>{
                  QStringLiteral("İşlem başarıyla tamamlandı. İşlenen Fotoğraf Sayısı : 2\n"
                                 "Üzerine Yazılan Fotoğraf Sayısı : 1")}));
}

// The settings file's Metadata= is read when the window starts and used by
// its runs; no run writes it back.
TEST_F(RunTest, TheMetadataKeyReadAtStartUpRulesTheRunsAndStaysAsWritten) {
    // Must come before PrepareJob, because the window reads the key when it is created.
    WriteSettings("[Config]\r\nMetadata=keep\r\n");
    TForm1& form = PrepareJob(1, 320, 240);
    // Tags go in after PrepareJob has written the photo. One is expected to survive and the
    // position to be dropped, so the test sees both sides of "keep".
    writeTags(source_ + "/IMG_1000.JPG",
              {"-Artist=Ayşe Yılmaz", "-GPSLatitude=41", "-GPSLatitudeRef=N"});
    PressStart(form);
    ASSERT_TRUE(WaitForEnd(form));
    const auto tags = readTags(target_ + "/Tatil/00001000.JPG");
    auto value = [&](const char* key) {
        auto found = tags.find(key);
        return found == tags.end() ? std::string("<none>") : found->second;
    };
    EXPECT_EQ(value("IFD0:Artist"), "Ayşe Yılmaz");
    EXPECT_EQ(value("GPS:GPSLatitude"), "<none>");
    const std::string saved = readFile(dir_ / "config/fotobatch/ayarlar.ini");
    // The new En=160 shows that the file was rewritten by the run, which makes the surviving
    // Metadata line meaningful.
    EXPECT_NE(saved.find("Metadata=keep\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("En=160"), std::string::npos) << saved;
}

// KeepDates= likewise: with it every output of the window's runs has its
// source's times; without it a written photo has the time of the run.
TEST_F(RunTest, TheKeepDatesKeyReadAtStartUpRulesTheRunsAndStaysAsWritten) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "KeepDates=1" : "no KeepDates=");
        WriteSettings(keep ? "[Config]\r\nKeepDates=1\r\n" : "[Config]\r\n");
        TForm1& form = PrepareJob(1, 320, 240);
        const std::string source = source_ + "/IMG_1000.JPG";
        // The first entry is the access time and the second the modification time. They differ,
        // and both have nanoseconds, so swapped times or a lost fraction would be noticed.
        const struct timespec times[2] = {{1000000000, 111}, {981173106, 123456789}};
        // Set after the photo is written, since writing it would move the modification time to the
        // present.
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        PressStart(form);
        ASSERT_TRUE(WaitForEnd(form));
        struct stat from {
        }, written{};
        ASSERT_EQ(::stat(source.c_str(), &from), 0);
        ASSERT_EQ(::stat((target_ + "/Tatil/00001000.JPG").c_str(), &written), 0);
        // Compares the match itself with `keep`: the times must be equal in the first round and
        // must differ in the second.
        EXPECT_EQ(written.st_mtim.tv_sec == from.st_mtim.tv_sec &&
                      written.st_mtim.tv_nsec == from.st_mtim.tv_nsec,
                  keep);
        if (keep) {
            EXPECT_EQ(written.st_atim.tv_sec, from.st_atim.tv_sec);
            EXPECT_EQ(written.st_atim.tv_nsec, from.st_atim.tv_nsec);
        }
        const std::string saved = readFile(dir_ / "config/fotobatch/ayarlar.ini");
        EXPECT_EQ(saved.find("KeepDates=1\r\n") != std::string::npos, keep) << saved;
        // The second round needs a new window to read the changed settings. The folders go as
        // well, so the output of the first round cannot pass for that of the second.
        form_.reset();
        std::filesystem::remove_all(source_);
        std::filesystem::remove_all(target_);
    }
}

TEST_F(RunTest, ALoweredQualityMovesTheTrackBarAndItsMessagesWaitForTheUser) {
    TForm1& form = PrepareJob(2, 1600, 1200);
    form.En->SetText(QStringLiteral("800"));
    form.Boy->SetText(QStringLiteral("600"));
    // Photos of 800 by 600 must fit into 40 units of 1024 bytes, tight enough that the run has to
    // lower the quality.
    form.VorkaEdit1->SetText(QStringLiteral("40"));
    PressStart(form);
    ASSERT_TRUE(WaitForEnd(form));
    EXPECT_LT(form.TrackBar1->value(), 85);
    // In the pattern the first percent sign stays and "%1" is replaced, so a value of 70 reads
    // "Kalite [%70] :".
    EXPECT_EQ(form.Label6->Caption(),
              QStringLiteral("Kalite [%%1] :").arg(form.TrackBar1->value()));
    const std::vector<QString> oks = Texts(MessageKind::Ok);
    // At least one message about the quality and then the summary, which must be the last.
    ASSERT_GE(oks.size(), 2U);
    EXPECT_TRUE(oks.back().startsWith(QStringLiteral("İşlem başarıyla tamamlandı.")));
    // Every message of the run came while the run still held the window.
    for (const ShownMessage& m : messages_) {
        if (m.kind == MessageKind::Ok) {
            EXPECT_FALSE(m.startEnabled) << m.text.toStdString();
        }
    }
    // The limit of 40 is checked as 40 * 1024 = 40960 bytes.
    EXPECT_LE(fileSize(target_ + "/Tatil/00001000.JPG"), 40 * 1024);
}

TEST_F(RunTest, CancellingFinishesThePhotoInHandAndSaysSo) {
    // The third photo cannot be brought under the limit (the others fit at
    // once), and the message that says so holds the run: the run waits while
    // the window shows it. Esc pressed then, with the run under way however
    // many photos its workers have done ahead, has it finish that photo and
    // skip the rest.
    constexpr int kPhotos = 24;
    // Counted from 0, so 2 is the third photo, IMG_1002.JPG, with two finished photos before it.
    constexpr int kHeld = 2;
    // Makes the window and an empty source folder; the photos follow here because one of them has
    // to differ from the rest.
    TForm1& form = PrepareJob(0, 0, 0);
    for (int i = 0; i < kPhotos; ++i) {
        const bool held = i == kHeld;
        // The held photo is larger and full of noise, which compresses badly, so no quality brings
        // it under the limit of 3 set below.
        writeJpeg(source_ + "/IMG_" + std::to_string(1000 + i) + ".JPG",
                  JpegRecipe{.width = held ? 640 : 160,
                             .height = held ? 480 : 120,
                             .noise = held,
                             .seed = static_cast<unsigned>(i + 1)});
    }
    // A box as large as the held photo, so resizing does not make it smaller and help it under the
    // limit.
    form.En->SetText(QStringLiteral("640"));
    form.Boy->SetText(QStringLiteral("480"));
    form.VorkaEdit1->SetText(QStringLiteral("3"));
    // Gives "00001002.JPG isimli fotoğraf", the output's name and not the source's. Only the start
    // of the message is compared.
    const QString heldMessage = QStringLiteral("0000%1.JPG isimli fotoğraf").arg(1000 + kHeld);
    bool cancelledWhileHeld = false;
    // Called while a message is up and before it is answered, so the key press reaches the window
    // at a known point of the run.
    beforeAnswer_ = [&](const MessageRequest& request) {
        if (request.text.startsWith(heldMessage)) {
            EXPECT_TRUE(form.Running());
            EXPECT_EQ(form.ProgressBar->value(), kHeld);  // the photos before it
            QTest::keyClick(&form, Qt::Key_Escape);
            // A disabled cancel button is the sign that Esc was taken. The flag stays false if the
            // message does not come at all.
            cancelledWhileHeld = !form.CancelButton->isEnabled();
        }
    };
    PressStart(form);
    ASSERT_TRUE(form.Running());
    ASSERT_TRUE(WaitForEnd(form));
    // Checked before the results, since without a cancel at the right moment the counts below
    // would say nothing.
    ASSERT_TRUE(cancelledWhileHeld) << "the message that holds the run never came, or Esc did "
                                       "not cancel while it showed";
    const std::vector<QString> oks = Texts(MessageKind::Ok);
    ASSERT_FALSE(oks.empty());
    // Two photos before the held one and the held one itself: 2 + 1 = 3 processed.
    EXPECT_EQ(oks.back(),
              QStringLiteral("İşlem iptal edildi. İşlenen Fotoğraf Sayısı : %1").arg(kHeld + 1));
    EXPECT_TRUE(form.JpgButton1->Enabled());
    EXPECT_TRUE(form.VorkaEdit1->isEnabled());
    // The photos up to the one in hand are written whole; none after it.
    for (int i = 0; i < kPhotos; ++i) {
        const std::string output = target_ + "/Tatil/0000" + std::to_string(1000 + i) + ".JPG";
        // With 2 as the held index, 00001000.JPG to 00001002.JPG must decode, and 00001003.JPG
        // onwards must not exist, even if workers had prepared them.
        if (i <= kHeld) {
            EXPECT_TRUE(decodeJpeg(output).ok) << output;
        } else {
            EXPECT_FALSE(exists(output)) << output;
        }
    }
}

TEST_F(RunTest, ATypedTextThatIsNoItemRunsAsNoItemAndIsSavedSo) {
    TForm1& form = PrepareJob(2, 320, 240);
    // A real item is chosen before the typing, so the test would notice if the earlier choice
    // lived on behind the typed text.
    form.ComboBox2->setCurrentIndex(1);  // 90 chosen first
    Type(form.ComboBox2, QStringLiteral("45"));
    Type(form.ComboBox1, QStringLiteral("abc"));
    PressStart(form);
    ASSERT_TRUE(WaitForEnd(form));
    // Neither renamed nor turned: resized into 160 by 120 as it stands.
    EXPECT_FALSE(exists(target_ + "/Tatil/00001000.JPG"));
    // The photo keeps its own name, and its size shows that it was not turned: a quarter turn
    // makes it 240 by 320, which fits the box at 90 by 120.
    const Decoded photo = decodeJpeg(target_ + "/Tatil/IMG_1000.JPG");
    EXPECT_EQ(photo.width, 160);
    EXPECT_EQ(photo.height, 120);
    const std::string settings = readFile(dir_ / "config/fotobatch/ayarlar.ini");
    // Both boxes are saved as -1, the index for no item, and not as the item chosen before.
    EXPECT_NE(settings.find("Isim=-1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("Cevir=-1"), std::string::npos) << settings;
}

TEST_F(RunTest, ATypedNamingWithNothingElseChosenAsksInsteadOfStopping) {
    TForm1& form = PrepareJob(1, 64, 48);
    // With both sizes empty and no turn chosen, the typed naming is all that is left of the job.
    form.En->SetText(QString());
    form.Boy->SetText(QString());
    form.ComboBox2->setCurrentIndex(0);
    Type(form.ComboBox1, QStringLiteral("abc"));
    answers_ = {MessageAnswer::No};
    PressStart(form);
    EXPECT_FALSE(form.Running());
    // Exactly one message, and it is a question: the job passed the check, which would have ended
    // it with an OK message, and the No stopped it there.
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_EQ(messages_[0].kind, MessageKind::Question);
    EXPECT_EQ(messages_[0].text,
              QStringLiteral("En ve Boy bilgileri boş bırakılmış. Dolayısı ile boyutlandırma "
                             "yapılmayacak. İşleme devam etmek istiyor musunuz?"));
}

TEST_F(RunTest, DropsDuringARunAreRefusedAndTakenAgainAfterIt) {
    TForm1& form = PrepareJob(3, 320, 240);
    const QString later = QString::fromStdString(dir_.mkdir("Sonra"));
    // One drag serves the three drops, so the later acceptance cannot be due to different
    // contents.
    const std::unique_ptr<QMimeData> drag = FileDrag({later}, true);
    // Drop points are given in the form's coordinates, so the places on the list and the log are
    // mapped to the form first.
    const QPoint onTheList = form.ListBox2->mapTo(&form, form.ListBox2->rect().center());
    const QPoint onTheLog = form.Memo1->mapTo(&form, QPoint(20, 20));
    PressStart(form);
    ASSERT_TRUE(form.Running());
    EXPECT_FALSE(DropAt(onTheList, *drag));
    EXPECT_FALSE(DropAt(onTheLog, *drag));
    // Hands the folder straight to the form, past the refusal of the drag itself; the list must
    // still hold just the first folder.
    form.wmdropfiles({later});
    ASSERT_EQ(form.ListBox2->count(), 1);
    ASSERT_TRUE(WaitForEnd(form));
    // The refused folder must not have reached the running job either.
    EXPECT_FALSE(exists(target_ + "/Sonra"));
    EXPECT_TRUE(DropAt(onTheLog, *drag));
    ASSERT_EQ(form.ListBox2->count(), 2);
    EXPECT_EQ(form.ListBox2->item(1)->text(), later);
}

TEST_F(RunTest, ClosingDuringARunAsksAndOnYesStopsAndCloses) {
    // Many large photos, so that the run is still under way when the window is closed twice.
    TForm1& form = PrepareJob(24, 1600, 1200);
    PressStart(form);
    ASSERT_TRUE(form.Running());
    answers_ = {MessageAnswer::No};
    form.close();
    EXPECT_TRUE(form.isVisible());
    const std::vector<QString> questions = Texts(MessageKind::Question);
    ASSERT_FALSE(questions.empty());
    // The latest question is the one meant, as the start of the run may have asked others before
    // it.
    EXPECT_EQ(questions.back(),
              QStringLiteral("İşlem devam ediyor. Durdurup çıkmak istiyor musunuz?"));
    answers_ = {MessageAnswer::Yes};
    form.close();
    // After the Yes the window closes once the run has stopped, so the visibility is checked after
    // the wait.
    ASSERT_TRUE(WaitForEnd(form));
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(Texts(MessageKind::Ok).empty());
}

// The close question is answered only after the run has done its last photo:
// its end and its summary wait for the answer.
class CloseAfterTheEndTest : public RunTest {
  protected:
    // Returns once the run has ended, with the close question answered late. The EXPECTs stand in
    // for ASSERTs because a reference is returned.
    TForm1& CloseAndAnswerAfterTheEnd(MessageAnswer answer) {
        TForm1& form = PrepareJob(3, 320, 240);
        PressStart(form);
        EXPECT_TRUE(form.Running());
        // Set after the start, and it acts on the close question alone, so other messages are
        // answered without a wait.
        beforeAnswer_ = [&form](const MessageRequest& request) {
            if (request.text == kCloseQuestion) {
                // This wait handles events inside the open question, so the run can go on and
                // finish its photos. It ends when the form says the run is held back by the
                // question.
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return form.RunHeldByCloseQuestion(); }, kRunTimeoutMs));
                EXPECT_TRUE(form.Running());
            }
        };
        answers_ = {answer};
        form.close();
        EXPECT_TRUE(WaitForEnd(form));
        // Whatever the answer, the photos were done before it, so the three outputs must be whole.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(decodeJpeg(target_ + "/Tatil/0000" + std::to_string(1000 + i) + ".JPG").ok);
        }
        return form;
    }

    // Where the close question is among the messages shown.
    std::size_t QuestionAt() const {
        // Returns the position of the first match. Without one it records a failure and gives the
        // list's size, which also fails the callers' size checks before they read past the end.
        for (std::size_t i = 0; i < messages_.size(); ++i) {
            if (messages_[i].text == kCloseQuestion) {
                return i;
            }
        }
        ADD_FAILURE() << "the close question was not asked";
        return messages_.size();
    }
};

TEST_F(CloseAfterTheEndTest, EvetQuitsWithoutTheEndsMessages) {
    TForm1& form = CloseAndAnswerAfterTheEnd(MessageAnswer::Yes);
    EXPECT_FALSE(form.isVisible());
    // The question is the last message: its position plus one equals the number of messages.
    EXPECT_EQ(QuestionAt() + 1, messages_.size());
    EXPECT_TRUE(Texts(MessageKind::Ok).empty());
}

TEST_F(CloseAfterTheEndTest, HayirShowsTheEndsMessagesAndKeepsTheWindow) {
    TForm1& form = CloseAndAnswerAfterTheEnd(MessageAnswer::No);
    EXPECT_TRUE(form.isVisible());
    const std::size_t question = QuestionAt();
    // Exactly one message may follow the question, the summary that waited. The ASSERT also guards
    // the access to the element after the question.
    ASSERT_EQ(messages_.size(), question + 2);
    const ShownMessage& summary = messages_[question + 1];
    EXPECT_EQ(summary.kind, MessageKind::Ok);
    EXPECT_EQ(summary.text,
              QStringLiteral("İşlem başarıyla tamamlandı. İşlenen Fotoğraf Sayısı : 3"));
    // Even after the late answer, the summary is shown before the start button is enabled again.
    EXPECT_FALSE(summary.startEnabled);
    EXPECT_TRUE(form.JpgButton1->Enabled());
    EXPECT_FALSE(form.ProgressPanel->isVisible());
    // Closed now, with no run, it closes without a question.
    form.close();
    EXPECT_FALSE(form.isVisible());
    // The number of messages is unchanged, so this close asked nothing.
    EXPECT_EQ(messages_.size(), question + 2);
}

}  // namespace
}  // namespace fb::test
