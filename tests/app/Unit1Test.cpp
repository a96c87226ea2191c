// The main window on the off-screen platform: its layout as loaded from the
// description, start-up on real settings files, dropped folders, the folder
// list's questions, the target picker, the drop-down boxes' typed texts and
// the quality label.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <functional>

#include "CustomEdit.h"
#include "FolderPicker.h"
#include "Job.h"
#include "JpgButton.h"
#include "KontrolTasiyici.h"
#include "QtTranslations.h"
#include "StandardControls.h"
#include "VorkaEdit.h"
#include "WindowFixture.h"

namespace fb::test {
namespace {

using IsClass = std::function<bool(QWidget*)>;
// Builds the class check used in the layout table. The dynamic_cast also accepts classes derived
// from T, and a null widget counts as no match. Hiding T behind one std::function type lets rows
// for different classes share a single array.
template <typename T>
IsClass Is() {
    return [](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; };
}

// One expected control. The name is the key looked up in the form's Controls(), while the parent
// is compared with the parent widget's objectName, so the top rows can name the form itself.
struct LayoutRow {
    const char* name;
    IsClass isClass;
    const char* parent;
    QRect geometry;  // relative to the parent
};

using LayoutTest = WindowFixture;

// Looks each row up by name and checks class, parent and geometry. The parent matters as much as
// the rectangle, because the same coordinates under another parent would be another place in the
// window.
TEST_F(LayoutTest, EveryControlHasItsClassParentAndPlace) {
    TForm1& form = CreateWindow();
    // The numbers have to fit together. Across the lower half, Panel1 (185), Splitter1 (3) and
    // Memo1 (441) add up to the header's 629, and inside Panel1 the strip (19) and the list (334)
    // fill its height of 353.
    const LayoutRow rows[] = {
        {"KontrolTasiyici1", Is<TKontrolTasiyici>(), "Form1", {0, 0, 629, 258}},
        {"KontrolTasiyici2", Is<TKontrolTasiyici>(), "KontrolTasiyici1", {1, 1, 627, 77}},
        {"GroupBox1", Is<QGroupBox>(), "KontrolTasiyici1", {19, 78, 593, 52}},
        {"En", Is<TVorkaEdit>(), "GroupBox1", {36, 22, 40, 21}},
        {"Boy", Is<TVorkaEdit>(), "GroupBox1", {118, 22, 40, 21}},
        {"ComboBox1", Is<QComboBox>(), "GroupBox1", {200, 22, 145, 21}},
        {"ComboBox2", Is<QComboBox>(), "GroupBox1", {406, 22, 57, 21}},
        {"JpgButton1", Is<TJpgButton>(), "GroupBox1", {472, 23, 109, 18}},
        {"GroupBox2", Is<QGroupBox>(), "KontrolTasiyici1", {19, 136, 594, 52}},
        {"Hedef", Is<TCustomEdit>(), "GroupBox2", {12, 21, 450, 21}},
        {"JpgButton2", Is<TJpgButton>(), "GroupBox2", {472, 22, 109, 18}},
        {"GroupBox3", Is<QGroupBox>(), "KontrolTasiyici1", {19, 193, 594, 52}},
        {"CheckBox1", Is<QCheckBox>(), "GroupBox3", {14, 24, 97, 17}},
        {"VorkaEdit1", Is<TVorkaEdit>(), "GroupBox3", {287, 22, 29, 21}},
        {"TrackBar1", Is<QSlider>(), "GroupBox3", {450, 15, 135, 27}},
        {"Panel1", Is<TPanel>(), "Form1", {0, 258, 185, 353}},
        {"Panel2", Is<TPanel>(), "Panel1", {0, 0, 185, 19}},
        {"JpgButton5", Is<TJpgButton>(), "Panel2", {146, 1, 16, 16}},
        {"JpgButton3", Is<TJpgButton>(), "Panel2", {165, 1, 16, 16}},
        {"ListBox2", Is<QListWidget>(), "Panel1", {0, 19, 185, 334}},
        {"Splitter1", Is<TSplitter>(), "Form1", {185, 258, 3, 353}},
        {"Memo1", Is<QPlainTextEdit>(), "Form1", {188, 258, 441, 353}},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto it = form.Controls().find(std::string_view(row.name));
        // An ASSERT leaves the whole test at once, so the end iterator is not dereferenced in the
        // next step. The price is that the rows after a missing control go unchecked.
        ASSERT_NE(it, form.Controls().end());
        QWidget* w = it->second;
        EXPECT_TRUE(row.isClass(w));
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(row.parent));
        EXPECT_EQ(w->geometry(), row.geometry);
    }
    // The table above has 22 rows, so six more controls are registered than it describes. Adding
    // or removing a control in the window means changing this count, and normally the table too.
    EXPECT_EQ(form.Controls().size(), 28U);
}

// Left-aligned labels are pinned by their top left corner, right-aligned ones by x plus width. The
// second form lets a label's width differ from the stored one as long as its right edge stays put.
TEST_F(LayoutTest, LabelsSitAtTheirPlacesAndRightAlignedOnesKeepTheirRightEdge) {
    TForm1& form = CreateWindow();
    const std::pair<TLabel*, QPoint> leftAligned[] = {{form.Label1, {9, 26}},
                                                      {form.Label2, {86, 26}},
                                                      {form.Label3, {167, 26}},
                                                      {form.Label4, {354, 26}}};
    for (const auto& [label, place] : leftAligned) {
        EXPECT_EQ(label->pos(), place) << label->objectName().toStdString();
        EXPECT_EQ(label->parentWidget(), form.GroupBox1);
    }
    // Stored at 197 and 411 with their design-time widths: the right edges
    // stay left of the boxes they name.
    EXPECT_EQ(form.Label5->Alignment(), taRightJustify);
    // The sum is 281, six pixels before VorkaEdit1, which starts at 287 in the same group box.
    EXPECT_EQ(form.Label5->x() + form.Label5->width(), 197 + 84);
    EXPECT_EQ(form.Label5->y(), 25);
    // The sum is 450, which is exactly where TrackBar1 begins, so a label growing to the right
    // would run into the slider.
    EXPECT_EQ(form.Label6->x() + form.Label6->width(), 411 + 39);
    EXPECT_EQ(form.Label6->y(), 24);
    EXPECT_EQ(form.Label5->parentWidget(), form.GroupBox3);
}

TEST_F(LayoutTest, WindowPlace) {
    const TForm1& form = CreateWindow();
    EXPECT_EQ(form.pos(), QPoint(388, 151));
}

// Checks the window's look, then tries to make it both wider and higher. The width must spring
// back to its start value while the new height is taken over.
TEST_F(LayoutTest, WindowCaptionColourSizeAndHeldWidth) {
    TForm1& form = CreateWindow();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Resim boyutlandırma, İsimlendirme  ve Döndürme"));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
    // The stored size includes the window frame and size() does not, so the frame's share is taken
    // off in both directions.
    EXPECT_EQ(form.size(), QSize(645 - kStoredFrameWidth, 645 - kStoredFrameHeight));
    form.resize(900, 700);
    // Lets pending resize and layout events run before anything is measured; without it the checks
    // below could still see the old sizes.
    QApplication::processEvents();
    EXPECT_EQ(form.width(), 645 - kStoredFrameWidth);
    EXPECT_EQ(form.height(), 700);
    // The aligned controls follow the new height; the header keeps its own.
    EXPECT_EQ(form.KontrolTasiyici1->Height(), 258);
    // The header keeps its 258 pixels, so the log pane gets the remaining 442. The folder list
    // gets 423, because the caption strip above it takes another 19.
    EXPECT_EQ(form.Memo1->height(), 700 - 258);
    EXPECT_EQ(form.ListBox2->height(), 700 - 258 - 19);
}

// Compares what was loaded from the description: texts, button pictures, list items and limits.
// Other tests build on several of these values, such as the slider's range of 1 to 100 and the
// item order of the drop-down boxes.
TEST_F(LayoutTest, CaptionsItemsAndSettings) {
    TForm1& form = CreateWindow();
    EXPECT_EQ(form.Label1->Caption(), QStringLiteral("En :"));
    EXPECT_EQ(form.Label2->Caption(), QStringLiteral("Boy :"));
    EXPECT_EQ(form.Label3->Caption(), QStringLiteral("İsim :"));
    EXPECT_EQ(form.Label4->Caption(), QStringLiteral("Döndür :"));
    EXPECT_EQ(form.Label5->Caption(), QStringLiteral("Max Boyut [K] :"));
    EXPECT_EQ(form.GroupBox1->title(), QStringLiteral(" İşlemler "));
    EXPECT_EQ(form.GroupBox2->title(), QStringLiteral(" Hedef "));
    EXPECT_EQ(form.GroupBox3->title(), QStringLiteral(" Kalite ve Fotoğraf Oranları"));
    EXPECT_EQ(form.CheckBox1->text(), QStringLiteral("Oranları Koru"));
    EXPECT_EQ(form.Panel2->Caption(), QStringLiteral(" Fotoğraf Klasörleri"));
    EXPECT_EQ(form.Panel2->Alignment(), taLeftJustify);
    EXPECT_EQ(form.Panel2->Color(), 16773360);
    EXPECT_EQ(form.JpgButton1->Caption(), QStringLiteral("İşlemi Başlat"));
    EXPECT_EQ(form.JpgButton2->Caption(), QStringLiteral("Hedef Seç"));
    for (TJpgButton* b : {form.JpgButton1, form.JpgButton2}) {
        EXPECT_TRUE(b->Sctrecth());
        EXPECT_EQ(b->CaptionCizgisi(), 9);
        EXPECT_EQ(b->Alignment(), taCenter);
        // The bar skin is filled without resizing its button.
        EXPECT_EQ(b->Gorunum()->Width(), 60);
        EXPECT_EQ(b->Gorunum()->Height(), 18);
        EXPECT_EQ(b->Width(), 109);
    }
    for (TJpgButton* b : {form.JpgButton5, form.JpgButton3}) {
        EXPECT_EQ(b->Gorunum()->Width(), 16);
        EXPECT_FALSE(b->Klik()->Empty());
        EXPECT_TRUE(b->Caption().isEmpty());
        // Being tied to the top and right is what keeps these two buttons at the end of the
        // caption strip when Panel1 changes width; the splitter test relies on it.
        EXPECT_EQ(b->Anchors(), akTop | akRight);
    }
    // The picture is two pixels narrower than the control, which is 627 wide, but has the same
    // height of 77.
    EXPECT_EQ(form.KontrolTasiyici2->Gorunum()->Width(), 625);
    EXPECT_EQ(form.KontrolTasiyici2->Gorunum()->Height(), 77);
    EXPECT_EQ(form.KontrolTasiyici1->CaptionCizgisi(), 129);
    EXPECT_EQ(form.KontrolTasiyici1->GradYonu(), gyYok);
    // The count is asserted first because itemText returns an empty string for an index out of
    // range, which would hide that an item is missing.
    ASSERT_EQ(form.ComboBox1->count(), 2);
    EXPECT_EQ(form.ComboBox1->itemText(0), QStringLiteral("İsimleri Değiştirme"));
    EXPECT_EQ(form.ComboBox1->itemText(1), QStringLiteral("8 Haneli Numaralar"));
    ASSERT_EQ(form.ComboBox2->count(), 4);
    EXPECT_EQ(form.ComboBox2->itemText(3), QStringLiteral("270"));
    // The box must accept typing, not just choosing; the drop-down tests at the end type into its
    // line edit, which a box that is not editable does not have.
    EXPECT_TRUE(form.ComboBox1->isEditable());
    EXPECT_EQ(form.TrackBar1->minimum(), 1);
    EXPECT_EQ(form.TrackBar1->maximum(), 100);
    EXPECT_EQ(form.TrackBar1->tickInterval(), 1);
    EXPECT_EQ(form.TrackBar1->tickPosition(), QSlider::TicksBelow);
    // The three number boxes share these settings and differ in their limits, which follow below.
    for (TVorkaEdit* e : {form.En, form.Boy, form.VorkaEdit1}) {
        EXPECT_EQ(e->RTS(), rtsTxt);
        EXPECT_EQ(e->Ayar(), TBoyutAyar::Normal);
        EXPECT_FALSE(e->Virgul());
        EXPECT_FALSE(e->BosOlamaz());
    }
    EXPECT_EQ(form.En->Max(), 1200);
    EXPECT_EQ(form.Boy->Max(), 1200);
    EXPECT_EQ(form.VorkaEdit1->Max(), 999);
    EXPECT_EQ(form.VorkaEdit1->Min(), 2);
    EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// Colours are read in two ways: through the Qt palette for most controls, and through the
// control's own Font() for the edits and Panel2. A change to how a control stores its font may
// need the other way here.
TEST_F(LayoutTest, Fonts) {
    TForm1& form = CreateWindow();
    const QColor blue(0, 0, 255);
    for (TLabel* l : {form.Label1, form.Label2, form.Label3, form.Label4}) {
        SCOPED_TRACE(l->objectName().toStdString());
        EXPECT_TRUE(l->font().bold());
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
    // The list type is spelled out because the pointers have different classes, and a bare braced
    // list of mixed types gives the loop no common type to deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{form.ComboBox1, form.ComboBox2,
                                                      form.CheckBox1, form.Label5, form.Label6}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(w->font().bold());
        EXPECT_EQ(w->palette().color(QPalette::Text), blue);
    }
    for (TCustomEdit* e :
         std::initializer_list<TCustomEdit*>{form.En, form.Boy, form.Hedef, form.VorkaEdit1}) {
        SCOPED_TRACE(e->objectName().toStdString());
        EXPECT_EQ(e->Font().Color, clBlue);
        EXPECT_EQ(e->Font().Style, fsBold);
    }
    for (QGroupBox* g : {form.GroupBox1, form.GroupBox2, form.GroupBox3}) {
        EXPECT_TRUE(g->font().bold());
        EXPECT_EQ(g->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    }
    EXPECT_EQ(form.Panel2->Font()->Color, 0x800000);
    EXPECT_EQ(form.Panel2->Font()->Style, fsBold);
    // pixelSize returns -1 for a font set in points, so this also proves that the size is held in
    // pixels and does not change with the screen's resolution.
    EXPECT_EQ(form.font().pixelSize(), 11);
}

// Walks Qt's focus chain and notes the registered control behind each Tab stop, then compares
// positions. Inside a group the controls must follow each other directly; between groups just the
// order counts.
TEST_F(LayoutTest, KeyboardOrderWithinEachGroup) {
    TForm1& form = CreateWindow();
    // The controls in the order Tab visits them; the line edit inside an
    // editable combo box counts as its box.
    std::vector<QWidget*> visited;
    QWidget* w = &form;
    // The focus chain is a ring with no end to stop at, so the walk is cut off after a fixed
    // number of steps. It has to be large enough to reach all the controls compared below; raise
    // it if the window gains many widgets.
    for (int i = 0; i < 60; ++i) {
        w = w->nextInFocusChain();
        if ((w->focusPolicy() & Qt::TabFocus) == 0) {
            continue;
        }
        // Climbs from an inner, unregistered widget to the control that holds it. It ends at null
        // when no ancestor is registered, and such a stop is not recorded.
        QWidget* control = w;
        while (control != nullptr &&
               !form.Controls().contains(control->objectName().toStdString())) {
            control = control->parentWidget();
        }
        // Comparing with the last entry merges neighbouring stops that belong to the same control,
        // so a box and its inner line edit take up one position instead of two.
        if (control != nullptr && (visited.empty() || visited.back() != control)) {
            visited.push_back(control);
        }
    }
    // Finds the first visit, so entries from a second lap round the ring do not matter. A control
    // that was not visited gives visited.size().
    auto position = [&](QWidget* target) {
        return std::find(visited.begin(), visited.end(), target) - visited.begin();
    };
    // The group holding just Hedef produces no pair in the loop below; its place is checked by the
    // two comparisons after the loop.
    const std::vector<std::vector<QWidget*>> groups = {
        {form.En, form.Boy, form.ComboBox1, form.ComboBox2},
        {form.Hedef},
        {form.TrackBar1, form.CheckBox1, form.VorkaEdit1},
    };
    for (const auto& group : groups) {
        for (std::size_t i = 1; i < group.size(); ++i) {
            EXPECT_EQ(position(group[i]), position(group[i - 1]) + 1)
                << group[i]->objectName().toStdString();
        }
    }
    EXPECT_LT(position(form.ComboBox2), position(form.Hedef));
    EXPECT_LT(position(form.Hedef), position(form.CheckBox1));
}

// Drags by 61 - 1 = 60 pixels and follows the change through the neighbours: Panel1 grows from 185
// to 245, the 3 pixel splitter sits at 245, and Memo1 starts at 248 with 381 pixels left of 629.
TEST_F(LayoutTest, DraggingTheSplitterChangesTheFolderListsWidth) {
    TForm1& form = CreateWindow();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mousePress(form.Splitter1, Qt::LeftButton, Qt::NoModifier, QPoint(1, 100));
    QTest::mouseMove(form.Splitter1, QPoint(61, 100));
    QTest::mouseRelease(form.Splitter1, Qt::LeftButton, Qt::NoModifier, QPoint(61, 100));
    EXPECT_EQ(form.Panel1->Width(), 245);
    EXPECT_EQ(form.ListBox2->width(), 245);
    EXPECT_EQ(form.Splitter1->x(), 245);
    EXPECT_EQ(form.Memo1->x(), 248);
    EXPECT_EQ(form.Memo1->width(), 629 - 248);
    // The folder buttons stay at the right end of the caption strip.
    EXPECT_EQ(form.JpgButton3->Left(), 165 + 60);
}

using StartupTest = WindowFixture;

// With no settings written, the window must fall back to its built-in values: quality 85, size
// limit 10, the first item in both boxes and empty text fields. The one message must be shown
// while the window is still invisible.
TEST_F(StartupTest, WithoutSettingsFileTheDefaultsAndTheHintBeforeTheWindow) {
    TForm1& form = CreateWindow();
    // Asserted, not just expected, because the lines below read the first element, which an empty
    // list does not have.
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_EQ(messages_[0].kind, MessageKind::Ok);
    EXPECT_EQ(messages_[0].text,
              QStringLiteral("Fotoğraf klasörlerinizi programın üzerinde sürükleyip bırakarak "
                             "ekleyebilirsiniz."));
    EXPECT_FALSE(messages_[0].windowVisible);
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(form.En->Text().isEmpty());
    EXPECT_TRUE(form.Boy->Text().isEmpty());
    EXPECT_TRUE(form.Hedef->Text().isEmpty());
    EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(form.ComboBox2->currentIndex(), 0);
    EXPECT_FALSE(form.CheckBox1->isChecked());
    EXPECT_EQ(form.TrackBar1->value(), 85);
    EXPECT_EQ(form.Label6->Caption(), QStringLiteral("Kalite [%85] :"));
    EXPECT_EQ(form.VorkaEdit1->Text(), QStringLiteral("10"));
    EXPECT_TRUE(form.acceptDrops());
    EXPECT_TRUE(form.ListBox2->count() == 0);
}

// Each key reaches one control. Isim and Cevir hold item indices and not texts, so Cevir=2 selects
// the third entry of ComboBox2. The file has to be written before the window is created, since the
// values are taken over at start-up.
TEST_F(StartupTest, StoredJobReachesTheControls) {
    WriteSettings(
        "[Config]\nEn=800\nBoy=600\nHedef=/srv/foto\nIsim=1\nCevir=2\nKalite=100\nOranlar=1\n"
        "Boyut=250\n");
    TForm1& form = CreateWindow();
    EXPECT_EQ(form.En->Text(), QStringLiteral("800"));
    EXPECT_EQ(form.Boy->Text(), QStringLiteral("600"));
    EXPECT_EQ(form.Hedef->Text(), QStringLiteral("/srv/foto"));
    EXPECT_EQ(form.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(form.ComboBox2->currentIndex(), 2);
    EXPECT_TRUE(form.CheckBox1->isChecked());
    EXPECT_EQ(form.Label6->Caption(), QStringLiteral("Kalite [%100] :"));
    EXPECT_EQ(form.VorkaEdit1->Text(), QStringLiteral("250"));
}

// Odd values must not stop the start-up. A quality of 150 is cut to 100, while 0, -3 and abc give
// the default 85. A naming index of 5 or -1 chooses no item, and a missing one chooses the first.
TEST_F(StartupTest, EdgeValuesOfTheSettingsFile) {
    struct Row {
        const char* file;
        int quality;
        int naming;
        bool ticked;
        const char* sizeLimit;
    };
    // For the tick, neither 01 nor true counts, while the test above shows that a plain 1 does.
    // For the size limit, a stored 0 is kept as it stands, but an empty or missing value becomes
    // 10.
    const Row rows[] = {
        {"[Config]\nKalite=150\nIsim=5\nOranlar=01\nBoyut=0\n", 100, -1, false, "0"},
        {"[Config]\nKalite=0\nOranlar=true\n", 85, 0, false, "10"},
        {"[Config]\nKalite=-3\nIsim=-1\n", 85, -1, false, "10"},
        {"[Config]\nKalite=abc\nBoyut=\n", 85, 0, false, "10"},
        {"[Config]\nKalite=1\n", 1, 0, false, "10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        WriteSettings(row.file);
        // A fresh window for each row, because a window that already exists would not show what
        // start-up makes of the new file.
        TForm1& form = CreateWindow();
        EXPECT_EQ(form.TrackBar1->value(), row.quality);
        // arg() replaces the %1 and leaves the percent sign before it, so 85 gives "Kalite [%85]
        // :".
        EXPECT_EQ(form.Label6->Caption(), QStringLiteral("Kalite [%%1] :").arg(row.quality));
        EXPECT_EQ(form.ComboBox1->currentIndex(), row.naming);
        EXPECT_EQ(form.CheckBox1->isChecked(), row.ticked);
        EXPECT_EQ(form.VorkaEdit1->Text(), QString::fromLatin1(row.sizeLimit));
    }
}

// The path has 305 characters, more than a 255 character limit would let through, so any cut on
// the way from the file to the edit shows up as a difference.
TEST_F(StartupTest, ALongTargetFolderComesBackWhole) {
    const std::string target = "/srv/" + std::string(300, 'k');
    WriteSettings("[Config]\nHedef=" + target + "\n");
    TForm1& form = CreateWindow();
    EXPECT_EQ(form.Hedef->Text(), QString::fromStdString(target));
}

using FolderListTest = WindowFixture;

QStringList Lines(const QListWidget& list) {
    QStringList lines;
    for (int i = 0; i < list.count(); ++i) {
        lines.push_back(list.item(i)->text());
    }
    return lines;
}

// The folders are dropped as Cc, Aa, Bb, so a sorted list would fail. The file and the missing
// path stand between them to show that a refused entry does not keep the later ones from being
// added.
TEST_F(FolderListTest, DropsAddExistingFoldersOnceInTheOrderDropped) {
    TForm1& form = CreateWindow();
    const QString c = QString::fromStdString(dir_.mkdir("Cc"));
    const QString a = QString::fromStdString(dir_.mkdir("Aa"));
    const QString b = QString::fromStdString(dir_.mkdir("Bb"));
    const QString file1 = QString::fromStdString(dir_.write("photo.jpg", "x"));
    const QString file2 = QString::fromStdString(dir_.write("notes.txt", "x"));
    const QString missing = QString::fromStdString(dir_ / "gone");
    Drop({c, file1, a, missing, file2, b});
    EXPECT_EQ(Lines(*form.ListBox2), (QStringList{c, a, b}));
    // The same folders again, one in other letter case, add nothing.
    Drop({a, c.left(c.size() - 2) + QStringLiteral("CC"), b});
    EXPECT_EQ(Lines(*form.ListBox2), (QStringList{c, a, b}));
    // The root folder is a special path: it consists of its slash alone, so trimming a trailing
    // slash would leave nothing to list.
    Drop({QStringLiteral("/")});
    EXPECT_EQ(Lines(*form.ListBox2), (QStringList{c, a, b, QStringLiteral("/")}));
    EXPECT_EQ(messages_.size(), 1U);  // only the start-up hint
}

// Calls the click handler directly, first with no line chosen, then answering No, then Yes.
TEST_F(FolderListTest, RemoveAsksAboutTheChosenLineAndOnlyYesRemoves) {
    TForm1& form = CreateWindow();
    const QString a = QString::fromStdString(dir_.mkdir("a"));
    const QString b = QString::fromStdString(dir_.mkdir("b"));
    Drop({a, b});
    // Drops the start-up hint, so that the counts and index 0 below refer to the question.
    messages_.clear();
    form.JpgButton5Click(form.JpgButton5);
    EXPECT_TRUE(messages_.empty());  // no line chosen: no question

    form.ListBox2->setCurrentRow(1);
    // The reply has to be in place before the click, because the handler asks and acts on the
    // answer within the same call.
    answers_ = {MessageAnswer::No};
    form.JpgButton5Click(form.JpgButton5);
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_EQ(messages_[0].kind, MessageKind::Question);
    EXPECT_EQ(messages_[0].text, b + QStringLiteral(" listeden çıkartılacak. Emin misiniz?"));
    EXPECT_EQ(Lines(*form.ListBox2), (QStringList{a, b}));

    answers_ = {MessageAnswer::Yes};
    form.JpgButton5Click(form.JpgButton5);
    EXPECT_EQ(Lines(*form.ListBox2), (QStringList{a}));
}

// Runs with the first, middle and last of three lines. After a removal a Qt list by itself makes a
// neighbouring line current, so a second press could offer a folder the user did not pick; the
// expected row is therefore -1.
TEST_F(FolderListTest, AfterARemovalNoLineIsChosen) {
    for (int chosen = 0; chosen < 3; ++chosen) {
        SCOPED_TRACE(chosen);
        TForm1& form = CreateWindow();
        QStringList folders;
        for (const char* name : {"a", "b", "c"}) {
            folders.push_back(QString::fromStdString(dir_.mkdir(name)));
        }
        Drop(folders);
        form.ListBox2->setCurrentRow(chosen);
        messages_.clear();
        answers_ = {MessageAnswer::Yes};
        form.JpgButton5Click(form.JpgButton5);
        ASSERT_EQ(messages_.size(), 1U);
        // Takes the same entry out of the expected list, so that one comparison fits all three
        // positions.
        folders.removeAt(chosen);
        EXPECT_EQ(Lines(*form.ListBox2), folders);
        EXPECT_EQ(form.ListBox2->currentRow(), -1);
        EXPECT_TRUE(form.ListBox2->selectedItems().isEmpty());
        // A second press asks about nothing and removes nothing.
        form.JpgButton5Click(form.JpgButton5);
        EXPECT_EQ(messages_.size(), 1U);
        EXPECT_EQ(Lines(*form.ListBox2), folders);
    }
}

// Unlike removing, clearing needs no chosen line and asks even when there is nothing to clear.
TEST_F(FolderListTest, ClearAsksEvenWhenEmptyAndOnlyYesClears) {
    TForm1& form = CreateWindow();
    const QString question =
        QStringLiteral("Tüm Kaynak Klasör listesi temizlenecek. Emin misiniz?");
    messages_.clear();
    // No answer is set for this press, since the list is empty whichever way the question is
    // answered.
    form.JpgButton3Click(form.JpgButton3);
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_EQ(messages_[0].text, question);

    Drop({QString::fromStdString(dir_.mkdir("a"))});
    answers_ = {MessageAnswer::No};
    form.JpgButton3Click(form.JpgButton3);
    EXPECT_EQ(form.ListBox2->count(), 1);
    answers_ = {MessageAnswer::Yes};
    form.JpgButton3Click(form.JpgButton3);
    EXPECT_EQ(form.ListBox2->count(), 0);
}

// An empty pickAnswer_ stands for cancelling and must leave the typed path alone; a chosen folder
// replaces it, Turkish letters included.
TEST_F(FolderListTest, PickerSetsTheTargetAndCancelKeepsTheTypedText) {
    TForm1& form = CreateWindow();
    form.Hedef->SetText(QStringLiteral("/elle/yazildi"));
    pickAnswer_ = std::nullopt;
    form.JpgButton2Click(form.JpgButton2);
    ASSERT_EQ(picks_.size(), 1U);
    EXPECT_EQ(picks_[0].title, QStringLiteral("Hedef Klasörünüz :"));
    EXPECT_EQ(picks_[0].owner, &form);
    EXPECT_EQ(form.Hedef->Text(), QStringLiteral("/elle/yazildi"));

    pickAnswer_ = QStringLiteral("/home/kullanici/Masaüstü/çıktı");
    form.JpgButton2Click(form.JpgButton2);
    EXPECT_EQ(form.Hedef->Text(), QStringLiteral("/home/kullanici/Masaüstü/çıktı"));
}

// Checks the start folder in order of preference: the typed target if it is an existing folder,
// then the desktop, then the home folder. A path that does not exist and a path to a file both
// count as no target.
TEST_F(FolderListTest, PickerOpensAtTheTargetElseTheDesktopElseHomeWithNothingTyped) {
    const std::string home = dir_.mkdir("ev");
    const ScopedEnv homeEnv("HOME", home);
    const std::string desktop = home + "/Masaüstü";
    // On XDG desktops this file tells where the desktop folder is. Its $HOME refers to the
    // variable set above, so the entry leads to the same path as the desktop variable.
    dir_.write("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\n");
    const std::string target = dir_.mkdir("hedef klasör");
    const std::string file = dir_.write("dosya.txt", "x");
    struct Row {
        std::string typed;
        bool desktopExists;
        std::string opensAt;
    };
    const Row rows[] = {
        {target, true, target},      {target, false, target}, {dir_ / "yok", true, desktop},
        {file, true, desktop},       {"", true, desktop},     {"", false, home},
        {dir_ / "yok", false, home},
    };
    TForm1& form = CreateWindow();
    pickAnswer_ = std::nullopt;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed + (row.desktopExists ? " with a desktop" : " without a desktop"));
        // The folder is made or removed for each row, so the rows do not depend on their order.
        // The entry in user-dirs.dirs stays in both cases, so the fallback to home depends on
        // whether the folder really exists.
        if (row.desktopExists) {
            dir_.mkdir("ev/Masaüstü");
        } else {
            QDir(QString::fromStdString(desktop)).removeRecursively();
        }
        form.Hedef->SetText(QString::fromStdString(row.typed));
        picks_.clear();
        form.JpgButton2Click(form.JpgButton2);
        ASSERT_EQ(picks_.size(), 1U);
        EXPECT_EQ(picks_[0].startFolder, QString::fromStdString(row.opensAt));
        // The picker was cancelled, so even a target that could not be used as a start folder must
        // still stand in the edit.
        EXPECT_EQ(form.Hedef->Text(), QString::fromStdString(row.typed));
    }
}

TEST_F(FolderListTest, ThePickerSpeaksTurkishAndOpensInsideItsStartWithNothingTyped) {
    // The translator must be kept until the end of the test, because a destroyed QTranslator no
    // longer translates. It also has to be installed before the dialog is built, since the labels
    // get their texts then.
    const std::unique_ptr<QTranslator> turkish = InstallQtTurkish();
    ASSERT_NE(turkish, nullptr) << "Qt's Turkish translations are not installed";
    TForm1& form = CreateWindow();
    const QString start = QString::fromStdString(dir_.mkdir("ev/Masaüstü"));
    const std::unique_ptr<QFileDialog> picker =
        MakeFolderPicker({QStringLiteral("Hedef Klasörünüz :"), start, &form});
    picker->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Hedef Klasörünüz :"));
    EXPECT_EQ(picker->directory().absolutePath(), start);
    EXPECT_EQ(picker->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(picker->testOption(QFileDialog::ShowDirsOnly));
    // This and the label names below are the object names inside Qt's own file dialog. They can be
    // found because the dialog is drawn by Qt; a native one would have no such children.
    const auto* typed = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(typed, nullptr);
    // An empty name field shows that the dialog opened inside the start folder, and not in its
    // parent with the folder preselected.
    EXPECT_TRUE(typed->text().isEmpty());
    QStringList labels;
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        const auto* label = picker->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        labels.push_back(label->text());
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Arama konumu:"), QStringLiteral("Dizin:"),
                                   QStringLiteral("Dosyaların türü:")}));
    QStringList buttons;
    // The dialog's navigation buttons are QToolButtons and do not turn up here. Comparing the
    // whole list below also catches an extra button or a changed order.
    for (const QPushButton* button : picker->findChildren<QPushButton*>()) {
        buttons.push_back(button->text());
    }
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("&Seç"), QStringLiteral("İptal")}));
}

// The positions have one, two and three digits, so the caption's width changes both ways. The edge
// is taken once at the start value, and each later caption must end on that same pixel.
TEST_F(FolderListTest, QualityLabelFollowsTheTrackBarAndKeepsItsRightEdge) {
    TForm1& form = CreateWindow();
    const int right = form.Label6->geometry().right();
    for (int position : {1, 42, 100, 7}) {
        form.TrackBar1->setValue(position);
        EXPECT_EQ(form.Label6->Caption(), QStringLiteral("Kalite [%%1] :").arg(position));
        EXPECT_EQ(form.Label6->geometry().right(), right);
    }
}

using DropTest = WindowFixture;

// What the window shows in its text boxes and log pane, and the items its
// drop-down boxes have chosen.
QStringList Texts(const TForm1& form) {
    // The snapshot is taken before and after a drop and compared as a whole, so a change in any of
    // these fields is noticed without naming the field.
    QStringList texts;
    // The search goes through all levels, so it also finds the line edits inside the drop-down
    // boxes. Putting the parent's name in front tells such inner edits apart.
    for (const QLineEdit* edit : form.findChildren<QLineEdit*>()) {
        texts.push_back(edit->parentWidget()->objectName() + QLatin1Char('/') + edit->objectName() +
                        QLatin1Char('=') + edit->text());
    }
    texts.push_back(form.Memo1->toPlainText());
    texts.push_back(QString::number(form.ComboBox1->ItemIndex()));
    texts.push_back(QString::number(form.ComboBox2->ItemIndex()));
    return texts;
}

// For each widget the mouse can find on `control` (the control itself and
// its nameless parts, such as the log pane's viewport or a drop-down box's
// text field), a point of the window on it.
std::vector<std::pair<QWidget*, QPoint>> PointsOn(TForm1& form, QWidget* control) {
    // Probes the control at every second pixel, starting at 1. A 16 by 16 button is tried at 64
    // points, and the 3 pixel wide splitter just at x = 1. A part that lies between these points
    // would be missed.
    std::vector<std::pair<QWidget*, QPoint>> points;
    for (int y = 1; y < control->height(); y += 2) {
        for (int x = 1; x < control->width(); x += 2) {
            const QPoint where = control->mapTo(&form, QPoint(x, y));
            // Returns the innermost child at that point, or null if there is none. The climb below
            // then finds the registered control it belongs to.
            QWidget* const found = form.childAt(where);
            QWidget* hit = found;
            while (hit != nullptr && !form.Controls().contains(hit->objectName().toStdString())) {
                hit = hit->parentWidget();
            }
            // Points where another registered control lies on top are left out, and each part is
            // kept once with the first point found. A control wholly covered by others therefore
            // gives an empty result.
            if (hit == control && std::none_of(points.begin(), points.end(),
                                               [&](const auto& p) { return p.first == found; })) {
                points.emplace_back(found, where);
            }
        }
    }
    return points;
}

// Tries four kinds of drag on each reachable part of each control. Text fields would by default
// insert dropped text themselves, so the test makes sure that the drop reaches the folder list and
// leaves the fields alone.
TEST_F(DropTest, AFolderDroppedOnAnyControlJoinsTheListAndChangesNoText) {
    // Of these, just NewFolder may lengthen the list. A file or a folder already listed must leave
    // it as it was.
    enum class Dragged : std::uint8_t { NewFolder, File, ListedFolder };
    struct Case {
        const char* name;
        Dragged dragged;
        bool asText;
    };
    const Case cases[] = {
        {"a URI list only", Dragged::NewFolder, false},
        {"a URI list and text", Dragged::NewFolder, true},
        {"a file", Dragged::File, true},
        {"a folder already listed", Dragged::ListedFolder, true},
    };
    // The fields start out filled, so that a drop which clears, replaces or adds to a text can be
    // told from one that does nothing.
    WriteSettings("[Config]\nEn=800\nBoy=600\nHedef=/srv/foto\nIsim=1\nCevir=2\nBoyut=250\n");
    TForm1& form = CreateWindow();
    const QString listed = QString::fromStdString(dir_.mkdir("Tatil Ğüşiöç"));
    const QString file = QString::fromStdString(dir_.write("IMG_0001.JPG", "x"));
    Drop({listed});
    form.Memo1->setPlainText(QStringLiteral("günlük satırı"));
    // Numbers the new folders across all parts and cases. A repeated name would be a folder
    // already listed, and the drop would rightly add nothing.
    int made = 0;
    std::vector<std::string> covered;
    std::vector<QWidget*> parts;
    for (const auto& [name, control] : form.Controls()) {
        const std::vector<std::pair<QWidget*, QPoint>> points = PointsOn(form, control);
        if (points.empty()) {
            covered.push_back(name);
        }
        for (const auto& [part, where] : points) {
            parts.push_back(part);
            // Nameless parts share the name of their control, so the class name is needed to see
            // which part failed.
            SCOPED_TRACE(name + " " + part->metaObject()->className());
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                // The expected lines start from the list as it stands, because it keeps growing
                // through the loops.
                QStringList lines = Lines(*form.ListBox2);
                const QStringList texts = Texts(form);
                QString path = c.dragged == Dragged::File ? file : listed;
                if (c.dragged == Dragged::NewFolder) {
                    path = QString::fromStdString(dir_.mkdir("Klasör " + std::to_string(++made)));
                    lines.push_back(path);
                }
                const std::unique_ptr<QMimeData> data = FileDrag({path}, c.asText);
                // The drop must be accepted even when it adds nothing, as with a file or a folder
                // already listed.
                EXPECT_TRUE(DropAt(where, *data));
                EXPECT_EQ(Lines(*form.ListBox2), lines);
                EXPECT_EQ(Texts(form), texts);
            }
        }
    }
    // The folder list's panel is all caption strip and list.
    EXPECT_EQ(covered, std::vector<std::string>{"Panel1"});
    // The text fields inside the log pane and the drop-down boxes are among
    // the parts dropped on.
    for (QWidget* inner :
         {form.Memo1->viewport(), static_cast<QWidget*>(form.ComboBox1->lineEdit()),
          static_cast<QWidget*>(form.ComboBox2->lineEdit())}) {
        // Guards the test itself: if the probing stopped finding these inner widgets, the loops
        // above would still pass without having tried them.
        EXPECT_NE(std::find(parts.begin(), parts.end(), inner), parts.end());
    }
    EXPECT_EQ(messages_.size(), 1U);  // only the start-up hint
}

using DropDownTest = WindowFixture;

// The typed text has to match an item exactly. A trailing space ("270 "), other letter case, an
// unknown text and an empty field all give -1, while "180" moves the box from item 1 to item 2.
TEST_F(DropDownTest, ATypedTextChoosesTheItemItSpellsAndNoItemOtherwise) {
    TForm1& form = CreateWindow();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    struct Row {
        TComboBox* box;
        int chosen;
        QString typed;
        int index;
    };
    const Row rows[] = {
        {form.ComboBox2, 1, QStringLiteral("45"), -1},
        {form.ComboBox2, 1, QStringLiteral("180"), 2},
        {form.ComboBox2, 3, QStringLiteral("270 "), -1},
        {form.ComboBox2, 2, QString(), -1},
        {form.ComboBox1, 1, QStringLiteral("abc"), -1},
        {form.ComboBox1, 1, QStringLiteral("8 haneli numaralar"), -1},
        {form.ComboBox1, 0, QStringLiteral("8 Haneli Numaralar"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box->objectName().toStdString() + " " + row.typed.toStdString());
        // An item is chosen first, so that a box which simply kept its old index after the typing
        // would be caught.
        row.box->setCurrentIndex(row.chosen);
        row.box->setFocus();
        row.box->lineEdit()->selectAll();
        // Empties the field before typing. For the row with no text keyClicks sends nothing, so
        // this key press is the whole input.
        QTest::keyClick(row.box->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(row.box->lineEdit(), row.typed);
        // Makes sure that automatic completion has not turned the typed text into an item's text;
        // the index below would then say nothing about the typing.
        ASSERT_EQ(row.box->currentText(), row.typed);
        EXPECT_EQ(row.box->ItemIndex(), row.index);
        const Job job = form.CurrentJob();
        // The job must carry the same index as the box, including -1, so that a text matching no
        // item is not passed on as the item chosen earlier.
        EXPECT_EQ(row.box == form.ComboBox1 ? job.namingIndex : job.rotationIndex, row.index);
        // Choosing the item again replaces the typed text.
        row.box->SetItemIndex(row.chosen);
        EXPECT_EQ(row.box->currentText(), row.box->itemText(row.chosen));
        EXPECT_EQ(row.box->ItemIndex(), row.chosen);
    }
}

}  // namespace
}  // namespace fb::test
