// The edit base: key input split into key-down and typed character with
// their events able to take or change the key, the typing limit that never
// cuts a text the program writes, change notifications, and entering and
// leaving as moves of the focus between the window's controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QTest>
#include <vector>

#include "CustomEdit.h"
#include "WidgetTestSupport.h"

namespace fb {
namespace {

using test::TestWindow;

// Fixture with two edits in one window, so that focus can move between them. Only the first one
// reports: changes collects its text at each change, events its entering and leaving.
class CustomEditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.show();
        edit = new TCustomEdit(window.get());
        edit->SetBounds(10, 10, 120, 21);
        other = new TCustomEdit(window.get());
        other->SetBounds(10, 40, 120, 21);
        edit->show();
        other->show();
        edit->OnChange = [this](TObject*) { changes.push_back(edit->Text()); };
        edit->OnEnter = [this](TObject*) { events.push_back("enter"); };
        edit->OnExit = [this](TObject*) { events.push_back("exit"); };
        // Comes after the handlers are set, so every test starts with one "enter" already in
        // events.
        edit->SetFocus();
    }

    TestWindow window;
    TCustomEdit* edit = nullptr;
    TCustomEdit* other = nullptr;
    std::vector<QString> changes;
    std::vector<std::string> events;
};

TEST_F(CustomEditTest, WritingTheSameTextRaisesNoChange) {
    edit->SetText(QStringLiteral("abc"));
    // The text is already "abc", so this write must not add a second entry to changes.
    edit->SetText(QStringLiteral("abc"));
    EXPECT_EQ(changes, std::vector<QString>{QStringLiteral("abc")});
}

TEST_F(CustomEditTest, MaxLengthLimitsTypingButNeverCutsAWrittenText) {
    edit->SetMaxLength(3);
    QTest::keyClicks(edit, QStringLiteral("12345"));
    EXPECT_EQ(edit->Text(), QStringLiteral("123"));

    // A selection makes room for what replaces it.
    edit->setSelection(1, 1);
    // The text is at its limit of 3, but the selected "2" goes as "x" comes in, so the length
    // stays 3 and the key is accepted.
    QTest::keyClicks(edit, QStringLiteral("x"));
    EXPECT_EQ(edit->Text(), QStringLiteral("1x3"));

    edit->SetText(QStringLiteral("123456"));
    EXPECT_EQ(edit->Text(), QStringLiteral("123456"));
    // The written text has 6 characters, above the limit of 3, so typing is refused while all of
    // it stays.
    QTest::keyClicks(edit, QStringLiteral("7"));
    EXPECT_EQ(edit->Text(), QStringLiteral("123456"));
    // Three deletions bring the text from 6 characters down to 3, which is the limit itself, so
    // "78" is still refused.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QStringLiteral("78"));
    EXPECT_EQ(edit->Text(), QStringLiteral("123"));

    // A lower limit cuts nothing either; 0 lifts it.
    edit->SetMaxLength(1);
    EXPECT_EQ(edit->Text(), QStringLiteral("123"));
    edit->SetMaxLength(0);
    QTest::keyClicks(edit, QStringLiteral("4567"));
    EXPECT_EQ(edit->Text(), QStringLiteral("1234567"));
}

TEST_F(CustomEditTest, PasteTakesWhatFitsTheLimit) {
    QApplication::clipboard()->setText(QStringLiteral("abcdef"));
    // Reads the text back because some platforms offer no working clipboard; the test is then
    // skipped instead of failing.
    if (QApplication::clipboard()->text() != QStringLiteral("abcdef")) {
        GTEST_SKIP() << "no clipboard on this platform";
    }
    edit->SetMaxLength(4);
    edit->SetText(QStringLiteral("1"));
    // Puts the caret behind the "1". The limit of 4 leaves room for 3 characters, so "abc" goes in
    // and the rest of the clipboard text is dropped.
    edit->SetSelStart(1);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), QStringLiteral("1abc"));
}

TEST_F(CustomEditTest, KeyEventsCanTakeOrChangeTheKey) {
    std::vector<std::uint16_t> down;
    edit->OnKeyDown = [&down](TObject*, std::uint16_t& key, TShiftState) {
        down.push_back(key);
        // A key set to 0 here goes no further: the edit does not act on it and no key press
        // follows, which is why "q" is missing from pressed.
        if (key == VK_DELETE || key == 'Q') {
            key = 0;
        }
    };
    QString pressed;
    edit->OnKeyPress = [&pressed](TObject*, QChar& key) {
        // Records the character as it arrived, before the handler changes it, so pressed holds "a"
        // where the text gets "b".
        pressed += key;
        if (key == QLatin1Char('a')) {
            key = QLatin1Char('b');
        } else if (key == QLatin1Char('z')) {
            key = QChar();
        }
    };
    QTest::keyClicks(edit, QStringLiteral("azcq"));
    EXPECT_EQ(edit->Text(), QStringLiteral("bc")) << "a became b, z was taken, q never typed";
    EXPECT_EQ(pressed, QStringLiteral("azc"));
    // Key-down reports the key and not the character, so lower case letters arrive as capitals.
    EXPECT_EQ(down, (std::vector<std::uint16_t>{'A', 'Z', 'C', 'Q'}));

    edit->SetSelStart(0);
    // With the caret at 0 this would delete the "b", had the handler not taken the key.
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->Text(), QStringLiteral("bc"));
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->Text(), QStringLiteral("b"));
    // Backspace also arrives as a typed character, number 8, while End raises no key press.
    EXPECT_EQ(pressed, QStringLiteral("azc") + QChar(8));
}

TEST_F(CustomEditTest, ReadOnlyRaisesKeyPressButTakesNothing) {
    edit->SetText(QStringLiteral("x"));
    edit->SetReadOnly(true);
    int pressed = 0;
    edit->OnKeyPress = [&pressed](TObject*, QChar&) { ++pressed; };
    QTest::keyClicks(edit, QStringLiteral("ab"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->Text(), QStringLiteral("x"));
    // Two letters and Backspace: the handler runs for each even though the edit takes none of
    // them.
    EXPECT_EQ(pressed, 3);
}

TEST_F(CustomEditTest, SelStartIsTheStartOfTheSelection) {
    edit->SetText(QStringLiteral("abcdef"));
    // Selects backwards, from 4 down to 1, so the caret sits at the lower end. SelStart gives that
    // lower end and SelLength a positive 3.
    edit->setSelection(4, -3);
    EXPECT_EQ(edit->SelStart(), 1);
    EXPECT_EQ(edit->SelLength(), 3);
    // A position beyond the text is brought back to its end, 6, and the selection is dropped.
    edit->SetSelStart(99);
    EXPECT_EQ(edit->SelStart(), 6);
    EXPECT_EQ(edit->SelLength(), 0);
}

TEST_F(CustomEditTest, EnterAndExitFollowTheFocusBetweenControlsOnly) {
    EXPECT_EQ(events, std::vector<std::string>{"enter"});
    other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "exit"}));

    // Another window or a pop-up menu taking the focus is no exit, and
    // getting it back is no new entry.
    events.clear();
    // Focus comes back from the other edit, which counts as one entry. The events sent below must
    // add nothing to it.
    edit->SetFocus();
    for (const Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
        // Sent straight to the edit with the reason set by hand, so the test needs no real second
        // window or menu.
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(edit, &out);
        QFocusEvent in(QEvent::FocusIn, reason);
        QApplication::sendEvent(edit, &in);
    }
    EXPECT_EQ(events, std::vector<std::string>{"enter"});
}

TEST_F(CustomEditTest, ADisabledEditWritesGreyOnItsOwnBackground) {
    TFont font = edit->Font();
    font.Color = clBlue;
    font.Style = fsBold;
    edit->SetFont(font);
    const QColor own(255, 255, 224);
    // Red is in the lowest byte, so 0xE0FFFF is red 255, green 255, blue 224, the same colour as
    // own.
    edit->SetColor(0xE0FFFF);
    edit->SetText(QStringLiteral("8888"));
    // Takes the focus away, so the pictures show the edit without it.
    other->SetFocus();
    // Inside the frame, which the window's blue background shows through.
    auto inside = [this] {
        // Renders the edit anew at each call, so one lambda serves for the enabled and the
        // disabled state.
        return edit->grab().toImage().copy(edit->rect().adjusted(3, 3, -3, -3));
    };
    const QColor grey = ColorToQColor(clGrayText);
    auto greyPixels = [grey](QColor c) { return test::Near(c, grey, 8); };
    // Shows first that the text does appear in its blue font; without this the count of 0 after
    // disabling would prove nothing.
    EXPECT_GT(test::CountPixels(inside(), test::Bluish), 20);

    edit->SetEnabled(false);
    const QImage disabled = inside();
    EXPECT_EQ(test::CountPixels(disabled, test::Bluish), 0);
    EXPECT_GT(test::CountPixels(disabled, greyPixels), 10);
    // Both points lie away from the short text, near the right edge and at the top, so they show
    // the background alone, which disabling must not change.
    EXPECT_EQ(disabled.pixelColor(disabled.width() - 2, disabled.height() / 2), own);
    EXPECT_EQ(disabled.pixelColor(disabled.width() / 2, 1), own);
    // Enabled again, it writes in its font's colour again.
    edit->SetEnabled(true);
    EXPECT_GT(test::CountPixels(inside(), test::Bluish), 20);
    EXPECT_EQ(test::CountPixels(inside(), greyPixels), 0);
}

}  // namespace
}  // namespace fb
