// TVorkaEdit behaviour driven by real key events in a shown window: the
// character filter of every kind with the date and time tables and their
// automatic separators, Delete and Backspace in a date or time, grouping and
// case normalisation while the text changes, the bound writers, and the
// checks on leaving with their warnings answered through the message-box
// seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "MessageBox.h"
#include "VorkaEdit.h"
#include "WidgetTestSupport.h"

namespace fb {
namespace {

using test::TestWindow;

// Pins the numbers behind the kinds and the case settings, so a reordered enumerator fails the
// build.
static_assert(rtsTxt == 0 && rtsHarf == 1 && rtsRakam == 2 && rtsTarih == 3 && rtsSaat == 4);
static_assert(TBoyutAyar::Normal == 0 && Kucuk == 1 && Buyuk == 2 && IlkHarf == 3 &&
              SonKelime == 4);

// The warnings are compared letter for letter, so a changed wording in the box has to be changed
// here as well.
const QString kIncomplete = QStringLiteral("Eksik tarih/saat girişi yaptınız.");
const QString kMayNotBeEmpty = QStringLiteral("Tarih/Saat alanı boş geçilemez.");

// The Qt key a keyboard sends for a character.
int KeyOf(QChar character) {
    const char16_t code = character.unicode();
    // Qt numbers its letter keys by their capitals, so 'i' gives Key_I. Other characters use the
    // code of their capital, or their own code if they have none: 'ş' gives the code of 'Ş' and
    // '5' gives 0x35, which is Key_5.
    if (code >= u'a' && code <= u'z') {
        return Qt::Key_A + (code - u'a');
    }
    return character.toUpper().unicode();
}

// Presses and releases the key of each character, as a person types.
void Type(QWidget* widget, const QString& text) {
    // The events go straight to the given widget, and sendEvent returns after the press is
    // handled, so any separator the box adds is in the text before the next character arrives. The
    // filter works on the event's text, so capitals need no Shift here.
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, KeyOf(character), Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, KeyOf(character), Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &release);
    }
}

// For keys that are not typed as text. QTest fills in the character that belongs to the key, so
// Return arrives as 13 and Escape as 27, which EnterAndEscapeAddNoSeparator depends on.
void Press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget, key, modifiers);
}

// Sets up two boxes in a shown window with the focus in the first, and logs what that box raises.
// A test types into edit, calls Leave() to trigger the checks on leaving, then reads the logs. The
// window is the parent of both boxes and deletes them.
class VorkaEditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.show();
        edit = new TVorkaEdit(window.get());
        edit->SetBounds(10, 10, 120, 21);
        other = new TVorkaEdit(window.get());
        other->SetBounds(10, 40, 120, 21);
        // A child added to a window that is already visible stays hidden until it is shown, and a
        // hidden widget cannot take the focus.
        edit->show();
        other->show();
        edit->OnKeyPress = [this](TObject*, QChar& key) { keyPresses += key; };
        edit->OnChange = [this](TObject*) { changes.push_back(edit->Text()); };
        edit->OnExit = [this](TObject*) { ++exits; };
        edit->SetFocus();
        ASSERT_TRUE(edit->hasFocus());
    }

    // Moves the focus to the other box, as Tab would.
    void Leave() { other->setFocus(Qt::TabFocusReason); }

    // The length decides how far the layout goes: 10 holds "25.12.2024", 19 holds
    // "25.12.2024-23:59:59", and 0 turns off both the automatic separators and the check for an
    // incomplete date. The kind must be a date for any of this to apply.
    void MakeDate(int maxLength) {
        edit->SetRTS(rtsTarih);
        edit->SetMaxLength(maxLength);
    }

    TestWindow window;
    TVorkaEdit* edit = nullptr;
    TVorkaEdit* other = nullptr;
    // Characters that passed the filter and reached OnKeyPress. Refused keys and separators added
    // by the box do not appear here.
    QString keyPresses;
    // The text at each OnChange, in order, so a replacement made by the box itself shows as an
    // extra entry.
    std::vector<QString> changes;
    int exits = 0;
    std::vector<MessageRequest> warnings;
    // Records each warning and answers it at once, so no real box opens and Leave() returns with
    // the focus settled. Declared after warnings, so the handler is removed before the list it
    // fills is destroyed.
    ScopedMessageBoxHandler boxes{[this](const MessageRequest& request) {
        warnings.push_back(request);
        return MessageAnswer::Ok;
    }};
};

TEST_F(VorkaEditTest, NewEditHasTheInitialValues) {
    TVorkaEdit fresh;
    EXPECT_EQ(fresh.RTS(), rtsTxt);
    EXPECT_EQ(fresh.Ayar(), TBoyutAyar::Normal);
    EXPECT_TRUE(fresh.AvailChars().isEmpty());
    EXPECT_FALSE(fresh.Virgul());
    EXPECT_FALSE(fresh.BosOlamaz());
    // These bounds lie near the end of the extended long double range, so a new box limits
    // practically no number. They need a long double wider than a double, where the literal would
    // not fit.
    EXPECT_EQ(fresh.Max(), 1.1E+4932L);
    EXPECT_EQ(fresh.Min(), -1.1E+4932L);
    EXPECT_EQ(fresh.MaxLength(), 0);
    EXPECT_TRUE(fresh.Text().isEmpty());
}

TEST_F(VorkaEditTest, WritingTheKindReplacesTheCharactersExceptWhileLoading) {
    const struct {
        TRTS kind;
        QString chars;
    } rows[] = {
        {rtsHarf,
         QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzöçşığüÖÇŞİĞÜ")},
        {rtsRakam, QStringLiteral("0123456789")},
        {rtsTarih, QStringLiteral("0123456789:./- ")},
        {rtsSaat, QStringLiteral("0123456789:./- ")},
        {rtsTxt, QString()},
    };
    TVorkaEdit box;
    // The order of the rows matters: a new box is already rtsTxt and writing the same kind does
    // nothing, so rtsTxt comes last, where it has to empty the list left by rtsSaat.
    for (const auto& row : rows) {
        box.SetRTS(row.kind);
        EXPECT_EQ(box.AvailChars(), row.chars) << int(row.kind);
    }

    // The same kind again changes nothing.
    box.SetAvailChars(QStringLiteral("xyz"));
    box.SetRTS(rtsTxt);
    EXPECT_EQ(box.AvailChars(), QStringLiteral("xyz"));

    // While loading, the kind changes but the list stays, so characters that were loaded earlier
    // are not lost when the kind is read after them.
    box.SetLoading(true);
    box.SetRTS(rtsRakam);
    EXPECT_EQ(box.RTS(), rtsRakam);
    EXPECT_EQ(box.AvailChars(), QStringLiteral("xyz"));
}

TEST_F(VorkaEditTest, LoadedSizeLimitBoxTakesTwoFromItsMinimum) {
    // Stored order: Virgul, BosOlamaz, RTS, Ayar, Max, Min, then Text.
    auto* limit = new TVorkaEdit(window.get());
    limit->SetLoading(true);
    limit->SetVirgul(false);
    limit->SetBosOlamaz(false);
    limit->SetRTS(rtsTxt);
    limit->SetAyar(TBoyutAyar::Normal);
    // An empty text counts as 0, which is below 999, so it stays empty. SetMin(2) then finds 0
    // below the minimum and writes "2", even while the box is loading.
    limit->SetMax(999);
    EXPECT_EQ(limit->Text(), QString());
    limit->SetMin(2);
    EXPECT_EQ(limit->Text(), QStringLiteral("2"));
    limit->SetText(QStringLiteral("2"));
    limit->SetLoading(false);
    EXPECT_EQ(limit->Text(), QStringLiteral("2"));
    EXPECT_EQ(limit->Max(), 999.0L);
    EXPECT_EQ(limit->Min(), 2.0L);
}

// The bound writers correct the text of a free text box too; the kind is still rtsTxt here. A
// minimum above the maximum pulls the maximum up with it: after SetMax(100), SetMin(500) makes
// both bounds 500.
TEST_F(VorkaEditTest, BoundWritesPullTheTextIntoRange) {
    edit->SetText(QStringLiteral("250"));
    edit->SetMax(100);
    EXPECT_EQ(edit->Text(), QStringLiteral("100"));
    edit->SetMin(500);
    EXPECT_EQ(edit->Max(), 500.0L);
    EXPECT_EQ(edit->Min(), 500.0L);
    EXPECT_EQ(edit->Text(), QStringLiteral("500"));

    // A maximum below the minimum takes the minimum down with it.
    edit->SetMax(2.5L);
    EXPECT_EQ(edit->Min(), 2.5L);
    EXPECT_EQ(edit->Text(), QStringLiteral("2.5"));

    // Text that is not a number counts as 0.
    edit->SetMin(-5);
    edit->SetText(QStringLiteral("abc"));
    edit->SetMin(-1);
    EXPECT_EQ(edit->Text(), QStringLiteral("abc"));
    edit->SetMin(1);
    EXPECT_EQ(edit->Text(), QStringLiteral("1"));

    // A written text is never cut to the typing limit.
    edit->SetMaxLength(2);
    edit->SetMin(1500);
    EXPECT_EQ(edit->Text(), QStringLiteral("1500"));
}

// A separator is added together with the digit that follows it, not after the digit before it:
// "25" stays as it is, and the next 1 makes "25.1".
TEST_F(VorkaEditTest, DateTypesItsPointsAndRefusesDigitsOutOfLayout) {
    MakeDate(10);
    Type(edit, QStringLiteral("25122024"));
    EXPECT_EQ(edit->Text(), QStringLiteral("25.12.2024"));
    EXPECT_EQ(edit->cursorPosition(), 10);
    EXPECT_EQ(keyPresses, QStringLiteral("25122024"))
        << "the points are typed by the box, not by the user";

    // Full: the table lets an hour digit through, the length limit stops
    // it, and no "-" is added.
    Type(edit, QStringLiteral("1"));
    EXPECT_EQ(edit->Text(), QStringLiteral("25.12.2024"));
    Type(edit, QStringLiteral("5"));
    EXPECT_EQ(edit->Text(), QStringLiteral("25.12.2024"));
    EXPECT_EQ(keyPresses, QStringLiteral("251220241")) << "5 is refused by the table";
}

// A refused digit at a separator place must not leave the separator behind: "25" followed by 2
// stays "25", not "25.", because no month starts with 2. The row ending in a full 19 characters is
// refused by the table itself, since the length limit alone would still let OnKeyPress run.
TEST_F(VorkaEditTest, DateRefusesDigitsOutOfLayoutWithoutAddingSeparators) {
    // Each row: the digits typed first, the text they make, the refused key.
    const struct {
        const char* typed;
        const char* text;
        char16_t key;
    } rows[] = {
        {"", "", u'4'},
        {"3", "3", u'2'},
        {"", "", u'a'},
        {"25", "25", u'2'},
        {"251", "25.1", u'3'},
        {"25122024", "25.12.2024", u'3'},
        {"251220242", "25.12.2024-2", u'4'},
        {"2512202423", "25.12.2024-23", u'6'},
        {"25122024235", "25.12.2024-23:5", u'x'},
        {"251220242359", "25.12.2024-23:59", u'6'},
        {"25122024235959", "25.12.2024-23:59:59", u'0'},
        {"2", "2", u'.'},
        {"251", "25.1", u'-'},
    };
    MakeDate(19);
    for (const auto& row : rows) {
        edit->SetText(QString());
        Type(edit, QString::fromLatin1(row.typed));
        ASSERT_EQ(edit->Text(), QString::fromLatin1(row.text)) << row.typed;
        // Cleared after the accepted digits, so anything logged from here on comes from the
        // refused key.
        keyPresses.clear();
        Type(edit, QString(QChar(row.key)));
        EXPECT_EQ(edit->Text(), QString::fromLatin1(row.text))
            << row.typed << " + " << char(row.key);
        EXPECT_TRUE(keyPresses.isEmpty()) << "a refused key raises no OnKeyPress";
    }
}

// The layout chooses the separator, not the key: ":" after the day types a point. In the last run
// "/" gives a point, the space gives "-", and both "." and "-" give a colon. OnKeyPress sees the
// digits but none of the separators.
TEST_F(VorkaEditTest, ASeparatorKeyAtASeparatorPlaceTypesThatPlacesSeparator) {
    MakeDate(19);
    Type(edit, QStringLiteral("25:"));
    EXPECT_EQ(edit->Text(), QStringLiteral("25."));
    Type(edit, QStringLiteral("."));
    EXPECT_EQ(edit->Text(), QStringLiteral("25.")) << "no separator is due after the point";
    Type(edit, QStringLiteral("12/2024 23.59-59"));
    EXPECT_EQ(edit->Text(), QStringLiteral("25.12.2024-23:59:59"));
    EXPECT_EQ(keyPresses, QStringLiteral("25122024235959"));
}

TEST_F(VorkaEditTest, DateWithoutLengthNeverAddsSeparatorsNorCallsItIncomplete) {
    MakeDate(0);
    // After "251" the next digit lands at index 3, where the full layout has the first digit of
    // the month. Both 2s are refused there and the 0 is taken, after which 2 and 4 complete
    // "251024".
    Type(edit, QStringLiteral("25122024"));
    // Without separators the table still judges each digit by its place:
    // the 2 and the 2 at place 3 are refused as a month's first digit.
    EXPECT_EQ(edit->Text(), QStringLiteral("251024"));
    Type(edit, QStringLiteral("."));
    EXPECT_EQ(edit->Text(), QStringLiteral("251024"));
    // The six characters fit no complete date, yet without a length there is nothing to measure
    // them against, so the box lets the focus go.
    Leave();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(other->hasFocus());
}

TEST_F(VorkaEditTest, LeavingAnIncompleteDateWarnsAndKeepsTheFocus) {
    MakeDate(10);
    // Gives 5 of the 10 characters, which makes the date incomplete but not empty; an empty one
    // gets a different warning.
    Type(edit, QStringLiteral("2512"));
    ASSERT_EQ(edit->Text(), QStringLiteral("25.12"));
    Leave();
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].kind, MessageKind::Warning);
    EXPECT_EQ(warnings[0].caption, QStringLiteral("Uyarı"));
    EXPECT_EQ(warnings[0].text, kIncomplete);
    EXPECT_EQ(warnings[0].owner, window.get());
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(exits, 0);

    // Continues right after "25.12". Bringing the focus back must not leave the text selected, or
    // the first digit typed would replace it and the date would still be incomplete.
    Type(edit, QStringLiteral("2024"));
    Leave();
    EXPECT_EQ(warnings.size(), 1U);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(other->hasFocus());
}

TEST_F(VorkaEditTest, AnEmptyDateOrTimeMayBeLeftOnlyWithoutBosOlamaz) {
    for (const TRTS kind : {rtsTarih, rtsSaat}) {
        edit->SetRTS(kind);
        edit->SetMaxLength(8);
        // Reset for the second kind, because the first round ends with the flag on.
        edit->SetBosOlamaz(false);
        edit->SetFocus();
        warnings.clear();
        exits = 0;
        Leave();
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(exits, 1);

        // The refused exit leaves exits at the 1 counted before, and the focus is still in the box
        // when the next round starts.
        edit->SetBosOlamaz(true);
        edit->SetFocus();
        Leave();
        ASSERT_EQ(warnings.size(), 1U);
        EXPECT_EQ(warnings[0].text, kMayNotBeEmpty);
        EXPECT_TRUE(edit->hasFocus());
        EXPECT_EQ(exits, 1);
    }
}

// The second box is set up to fail its own check: it is empty and must not be. Sending the focus
// back takes it away from that box, and this must neither run its check nor raise its OnExit, or
// the user would get a second warning about a box never worked in.
TEST_F(VorkaEditTest, ARefusedExitDoesNotCheckTheBoxTheFocusWasGoingTo) {
    MakeDate(10);
    other->SetRTS(rtsSaat);
    other->SetMaxLength(8);
    other->SetBosOlamaz(true);
    int otherExits = 0;
    other->OnExit = [&otherExits](TObject*) { ++otherExits; };
    Type(edit, QStringLiteral("25"));
    Leave();
    ASSERT_EQ(warnings.size(), 1U) << "only the box being left warns";
    EXPECT_EQ(warnings[0].text, kIncomplete);
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(otherExits, 0);
}

// Digits are judged by the place they would take and by the digit before them: after 2 the hour
// takes 3 but not 4, while minutes and seconds refuse 6 as a first digit. As in a date, a refused
// digit adds no colon.
TEST_F(VorkaEditTest, TimeTypesItsColonsAndRefusesOutOfRangeDigits) {
    edit->SetRTS(rtsSaat);
    edit->SetMaxLength(8);
    Type(edit, QStringLiteral("2"));
    Type(edit, QStringLiteral("4"));
    EXPECT_EQ(edit->Text(), QStringLiteral("2")) << "no hour 24";
    Type(edit, QStringLiteral("3"));
    Type(edit, QStringLiteral("6"));
    EXPECT_EQ(edit->Text(), QStringLiteral("23")) << "no minutes from 60, and no colon";
    Type(edit, QStringLiteral("59"));
    Type(edit, QStringLiteral("6"));
    EXPECT_EQ(edit->Text(), QStringLiteral("23:59")) << "no seconds from 60";
    Type(edit, QStringLiteral("59"));
    EXPECT_EQ(edit->Text(), QStringLiteral("23:59:59"));
    EXPECT_EQ(edit->cursorPosition(), 8);
    // In a full time the table refuses all ten digits before OnKeyPress. That differs from a full
    // date of length 10, where a 1 still passes the table and is stopped by the length.
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        keyPresses.clear();
        Type(edit, QString(QChar(digit)));
        EXPECT_EQ(edit->Text(), QStringLiteral("23:59:59"));
        EXPECT_TRUE(keyPresses.isEmpty()) << char(digit);
    }
    Leave();
    EXPECT_TRUE(warnings.empty());
}

TEST_F(VorkaEditTest, DeleteInATimeCutsItAtTheCaret) {
    edit->SetRTS(rtsSaat);
    edit->SetMaxLength(8);
    Type(edit, QStringLiteral("123456"));
    ASSERT_EQ(edit->Text(), QStringLiteral("12:34:56"));
    // The caret is after "12:3". Delete drops everything behind it instead of one character, since
    // taking one digit out of the middle would shift the rest out of the layout. OnKeyDown is
    // still raised, with the Windows key code.
    edit->SetSelStart(4);
    std::vector<std::uint16_t> keysDown;
    edit->OnKeyDown = [&keysDown](TObject*, std::uint16_t& key, TShiftState) {
        keysDown.push_back(key);
    };
    Press(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->Text(), QStringLiteral("12:3"));
    EXPECT_EQ(edit->cursorPosition(), 4);
    EXPECT_EQ(keysDown, std::vector<std::uint16_t>{VK_DELETE});

    // Backspace acts at the end wherever the caret is.
    edit->SetSelStart(1);
    Press(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->Text(), QStringLiteral("12:"));
    Type(edit, QStringLiteral("4"));
    EXPECT_EQ(edit->Text(), QStringLiteral("12:4"));
}

// The same text and caret as in the time test, but in a free text box only the "4" behind the
// caret is removed.
TEST_F(VorkaEditTest, DeleteInOtherKindsIsTheEditsOwn) {
    edit->SetText(QStringLiteral("12:34:56"));
    edit->SetSelStart(4);
    Press(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->Text(), QStringLiteral("12:3:56"));
}

// After "25" a point is due, so any key taken for a separator would add one. Return and Escape do
// reach OnKeyPress, as characters 13 and 27, but leave the text alone.
TEST_F(VorkaEditTest, EnterAndEscapeAddNoSeparator) {
    MakeDate(10);
    Type(edit, QStringLiteral("25"));
    Press(edit, Qt::Key_Return);
    Press(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->Text(), QStringLiteral("25"));
    EXPECT_EQ(keyPresses, QStringLiteral("25") + QChar(13) + QChar(27));
}

TEST_F(VorkaEditTest, NumberTakesThreeDecimalsAndOneSignAndPoint) {
    edit->SetRTS(rtsRakam);
    // Must follow SetRTS, which replaces the list with the ten digits and would drop the point and
    // the minus.
    edit->SetAvailChars(QStringLiteral("0123456789.-"));
    Type(edit, QStringLiteral("-12.345"));
    EXPECT_EQ(edit->Text(), QStringLiteral("-12.345"));
    // Five refusals in a row: 6 would be a fourth decimal, the point and the minus are already in
    // the text, and "+" and "a" are not in the list.
    Type(edit, QStringLiteral("6.-+a"));
    EXPECT_EQ(edit->Text(), QStringLiteral("-12.345"));
    EXPECT_EQ(keyPresses, QStringLiteral("-12.345"));

    // The caret stays where it is; with three decimals no digit is taken
    // anywhere, in the whole part neither.
    edit->SetSelStart(1);
    Type(edit, QStringLiteral("9"));
    EXPECT_EQ(edit->Text(), QStringLiteral("-12.345"));
    // Removes the minus before the caret. With none left in the text, the next one is accepted
    // again.
    Press(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->Text(), QStringLiteral("12.345"));
    Type(edit, QStringLiteral("-"));
    EXPECT_EQ(edit->Text(), QStringLiteral("-12.345")) << "typed at the caret";
}

// Looks for a sign in the whole text, not just before the caret: at position 0 all three are
// refused because they stand further right. Different signs do not shut each other out, and the
// digit 1 is still taken at the caret.
TEST_F(VorkaEditTest, NumberTakesEachSignOnceWhereverTheCaretIs) {
    edit->SetRTS(rtsRakam);
    edit->SetAvailChars(QStringLiteral("0123456789%+-"));
    Type(edit, QStringLiteral("5%+-"));
    edit->SetSelStart(0);
    Type(edit, QStringLiteral("%+-1"));
    EXPECT_EQ(edit->Text(), QStringLiteral("15%+-"));
    EXPECT_EQ(keyPresses, QStringLiteral("5%+-1"));
}

TEST_F(VorkaEditTest, NumberWithVirgulGroupsThousandsAndKeepsTheCaretFromTheEnd) {
    edit->SetRTS(rtsRakam);
    edit->SetVirgul(true);
    Type(edit, QStringLiteral("1234567"));
    EXPECT_EQ(edit->Text(), QStringLiteral("1,234,567"));
    EXPECT_EQ(edit->cursorPosition(), 9);
    // The grouping runs before the keystroke's OnChange; the replaced text
    // raises one more OnChange of its own.
    const std::vector<QString> expected = {
        "1",      "12",      "123",     "1,234",     "1,234",     "12,345",
        "12,345", "123,456", "123,456", "1,234,567", "1,234,567",
    };
    EXPECT_EQ(changes, expected);

    edit->SetText(QStringLiteral("123"));
    // Typing 9 gives "9123" with three characters behind the caret. Grouping makes it "9,123", and
    // keeping those three behind the caret puts it at 5 - 3 = 2; counting from the start would
    // leave it before the comma.
    edit->SetSelStart(0);
    Type(edit, QStringLiteral("9"));
    EXPECT_EQ(edit->Text(), QStringLiteral("9,123"));
    EXPECT_EQ(edit->cursorPosition(), 2);

    // Without Virgul nothing is grouped.
    edit->SetVirgul(false);
    edit->SetText(QStringLiteral("12345"));
    EXPECT_EQ(edit->Text(), QStringLiteral("12345"));
}

// The dotted i becomes the dotted İ and the dotless ı becomes I, by the Turkish rule. Trailing
// spaces are trimmed at each change, so a space typed at the end disappears at once.
TEST_F(VorkaEditTest, BuyukTypesTurkishCapitalsAndDropsATrailingSpace) {
    edit->SetAyar(Buyuk);
    Type(edit, QStringLiteral("istanbul"));
    EXPECT_EQ(edit->Text(), QStringLiteral("İSTANBUL"));
    EXPECT_EQ(edit->cursorPosition(), 8);
    Type(edit, QStringLiteral(" "));
    EXPECT_EQ(edit->Text(), QStringLiteral("İSTANBUL"));
    EXPECT_EQ(edit->cursorPosition(), 8);

    // A space typed inside stays; the caret keeps its place from the end.
    edit->SetSelStart(3);
    Type(edit, QStringLiteral(" ı"));
    EXPECT_EQ(edit->Text(), QStringLiteral("İST IANBUL"));
    EXPECT_EQ(edit->cursorPosition(), 5);
}

// All settings but Normal also trim both ends and reduce runs of spaces to one. For these two
// words IlkHarf writes the second in capitals, while SonKelime gives both a capital first letter.
TEST_F(VorkaEditTest, CaseSettingsOnTheTextKinds) {
    const QString written = QStringLiteral("  ali   yılmaz ");
    const struct {
        TBoyutAyar ayar;
        QString text;
    } rows[] = {
        {TBoyutAyar::Normal, written},
        {Kucuk, QStringLiteral("ali yılmaz")},
        {Buyuk, QStringLiteral("ALİ YILMAZ")},
        {IlkHarf, QStringLiteral("Ali YILMAZ")},
        {SonKelime, QStringLiteral("Ali Yılmaz")},
    };
    for (const TRTS kind : {rtsTxt, rtsHarf}) {
        for (const auto& row : rows) {
            edit->SetText(QString());
            edit->SetRTS(kind);
            edit->SetAyar(row.ayar);
            edit->SetText(written);
            EXPECT_EQ(edit->Text(), row.text) << int(kind) << " " << int(row.ayar);
        }
    }
    // The other kinds are left alone.
    for (const TRTS kind : {rtsRakam, rtsTarih, rtsSaat}) {
        // Emptied so that writing the text is a real change in every round; the same text is
        // written for each kind and would otherwise already be in the box. The character filter
        // acts on keys, so letters written by code stay even in a number box.
        edit->SetText(QString());
        edit->SetRTS(kind);
        edit->SetAyar(Buyuk);
        edit->SetText(written);
        EXPECT_EQ(edit->Text(), written) << int(kind);
    }
}

// Normalising needs a parent, which is why the case tests use the box in the window. One write
// raises exactly one OnChange here, since no replacement follows it.
TEST_F(VorkaEditTest, ABoxWithoutParentNormalisesNothingButStillRaisesOnChange) {
    TVorkaEdit loose;
    int looseChanges = 0;
    loose.OnChange = [&looseChanges](TObject*) { ++looseChanges; };
    loose.SetAyar(Buyuk);
    loose.SetText(QStringLiteral("abc"));
    EXPECT_EQ(loose.Text(), QStringLiteral("abc"));
    EXPECT_EQ(looseChanges, 1);
}

TEST_F(VorkaEditTest, LettersKindTakesLettersOfCodePage1254Only) {
    edit->SetRTS(rtsHarf);
    // The space, 1, the point and â are dropped. Code page 1254 does contain â, but the list of
    // this kind does not, so the list decides here.
    Type(edit, QStringLiteral("Aığüşöç İĞÜŞÖÇ1.âz"));
    EXPECT_EQ(edit->Text(), QStringLiteral("AığüşöçİĞÜŞÖÇz"));
    EXPECT_EQ(keyPresses, edit->Text());

    // A character code page 1254 lacks is refused even when listed.
    edit->SetAvailChars(edit->AvailChars() + QStringLiteral("łЖ"));
    Type(edit, QStringLiteral("łЖ"));
    EXPECT_EQ(edit->Text(), QStringLiteral("AığüşöçİĞÜŞÖÇz"));
}

TEST_F(VorkaEditTest, FreeTextTakesEveryCharacterAndKeepsForeignOnesWhenNormalising) {
    // With an empty list nothing is filtered, so ł and Ж are accepted although code page 1254
    // lacks them.
    Type(edit, QStringLiteral("a1 .łЖ€"));
    EXPECT_EQ(edit->Text(), QStringLiteral("a1 .łЖ€"));

    edit->SetText(QString());
    edit->SetAyar(Buyuk);
    // Normalising must not turn characters outside the code page into something else: ł and ź come
    // through unchanged, d and ş become capitals, i becomes İ, the double space becomes one and
    // the last space goes.
    edit->SetText(QStringLiteral("łódź  iş "));
    // ó is no Turkish letter: it keeps its case, as in code page 1254.
    EXPECT_EQ(edit->Text(), QStringLiteral("łóDź İŞ"));
}

TEST_F(VorkaEditTest, ARefusedCharacterCanNotBeReplacedInOnKeyPress) {
    // OnKeyPress only sees characters the filter passed; what it changes
    // is what the edit inserts, and 0 swallows the character.
    edit->SetRTS(rtsRakam);
    int seen = 0;
    edit->OnKeyPress = [&seen](TObject*, QChar& key) {
        ++seen;
        if (key == QLatin1Char('5')) {
            key = QChar(u'7');
        } else if (key == QLatin1Char('6')) {
            key = QChar();
        }
    };
    // x and a are refused before the handler, so it runs twice: 5 is inserted as 7, and 6 becomes
    // the null character and inserts nothing.
    Type(edit, QStringLiteral("x5a6"));
    EXPECT_EQ(edit->Text(), QStringLiteral("7"));
    EXPECT_EQ(seen, 2);
}

// QLocale::setDefault changes the whole process, so the default locale is saved before each test
// and restored in TearDown, which runs after a failed assertion too. Without it a Turkish number
// format would leak into later tests.
class VorkaEditRangeTest : public VorkaEditTest {
  protected:
    void SetUp() override {
        VorkaEditTest::SetUp();
        saved = QLocale();
    }
    void TearDown() override { QLocale::setDefault(saved); }
    QLocale saved;
};

// The empty text counts as 0 and fails the minimum of 2. The warning shows both bounds with two
// decimals in the default locale, so 1234567.891 reads "1.234.567,89".
TEST_F(VorkaEditRangeTest, LeavingAnEmptyNumberBelowItsMinimumWarnsWithLocaleBounds) {
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    edit->SetRTS(rtsRakam);
    edit->SetMax(1234567.891L);
    edit->SetMin(2);
    ASSERT_EQ(edit->Text(), QStringLiteral("2"));
    Press(edit, Qt::Key_Backspace);
    ASSERT_EQ(edit->Text(), QString());
    Leave();
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].kind, MessageKind::Warning);
    EXPECT_EQ(warnings[0].caption, QStringLiteral("Uyarı"));
    EXPECT_EQ(warnings[0].text,
              QStringLiteral("Girilen rakam 2,00 <> 1.234.567,89 aralığında olmalıdır."));
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(exits, 0);

    // The next warning follows the new locale without the box being rebuilt, so the format is
    // chosen when the warning is made. 1000 is above 999 and is refused; removing the last digit
    // leaves 100, which is in range and lets the focus go.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    edit->SetMax(999);
    Type(edit, QStringLiteral("1000"));
    Leave();
    ASSERT_EQ(warnings.size(), 2U);
    EXPECT_EQ(warnings[1].text,
              QStringLiteral("Girilen rakam 2.00 <> 999.00 aralığında olmalıdır."));
    EXPECT_EQ(exits, 0);

    Press(edit, Qt::Key_Backspace);
    Leave();
    EXPECT_EQ(warnings.size(), 2U);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(other->hasFocus());
}

TEST_F(VorkaEditRangeTest, TextKindsNeverCheckTheirRangeOnLeaving) {
    for (const TRTS kind : {rtsTxt, rtsHarf}) {
        edit->SetRTS(kind);
        edit->SetMin(2);
        edit->SetMax(5);
        edit->SetBosOlamaz(true);
        // Written after the bounds, because SetMin(2) would replace an empty text by "2". The box
        // now holds a value that counts as 0, below its minimum, with BosOlamaz on, and still
        // neither check runs for the text kinds.
        edit->SetText(QString());
        edit->SetFocus();
        exits = 0;
        Leave();
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(exits, 1);
    }
}

// The warning as a real box on the screen: it is modal, takes the focus
// from the window while it is shown, and the focus comes back to the box
// being left, not to the one it was going to (which has its own warning to
// give and must not give it).
TEST(VorkaEditOnScreenTest, TheWarningBoxIsAnsweredAndTheFocusComesBack) {
    // Does without the fixture, whose handler would answer the warning before a real box could
    // open.
    TestWindow window;
    window.show();
    auto* date = new TVorkaEdit(window.get());
    date->SetBounds(10, 10, 120, 21);
    date->SetRTS(rtsTarih);
    date->SetMaxLength(10);
    auto* time = new TVorkaEdit(window.get());
    time->SetBounds(10, 40, 120, 21);
    time->SetRTS(rtsSaat);
    time->SetMaxLength(8);
    time->SetBosOlamaz(true);
    date->show();
    time->show();
    date->SetFocus();
    Type(date, QStringLiteral("25"));

    QStringList shown;
    // The warning blocks inside time->setFocus below, so nothing after that call can answer it.
    // The box runs its own event loop, and the timer fires there to click its button. That is why
    // it must be started before the focus moves.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&shown, &answer] {
        // No box is open during some ticks; those are skipped and the next one tries again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        // Title and text are kept for every box, so the comparison below also fails if a second
        // warning appears.
        shown << box->windowTitle() + QStringLiteral(": ") + box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        if (shown.size() > 3) {
            answer.stop();
        }
        box->buttons().front()->click();
    });
    answer.start(10);
    time->setFocus(Qt::TabFocusReason);
    answer.stop();
    // The box being left asks for its window's activation back.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    test::Pump(50);

    EXPECT_EQ(shown, QStringList{QStringLiteral("Uyarı: ") + kIncomplete});
    EXPECT_TRUE(date->hasFocus());

    // Still entered: completing the date lets it go with one OnExit.
    int exits = 0;
    date->OnExit = [&exits](TObject*) { ++exits; };
    // Completes "25" to "25.12.2024". The time box may then keep the focus although it is empty,
    // since its own check belongs to leaving it, not to entering it.
    Type(date, QStringLiteral("122024"));
    time->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(time->hasFocus());
}

}  // namespace
}  // namespace fb
