// The filtering edit box. Typed characters and the number texts it reads
// and writes are code-page-1254 characters; the text itself is Unicode.
#include "VorkaEdit.h"

#include <QWidget>
#include <optional>

#include "DigitGrouping.h"
#include "FloatFormat.h"
#include "MessageBox.h"
#include "NumberText.h"
#include "ShortTextBridge.h"
#include "TextCase.h"

namespace fb {
namespace {

// These three control characters pass the character filter in _Keypress whatever the input kind,
// and they never trigger an automatic separator.
constexpr char16_t kBackspace = 8;
constexpr char16_t kEnter = 13;
constexpr char16_t kEscape = 27;

const QString kLetters =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzöçşığüÖÇŞİĞÜ");
const QString kDigits = QStringLiteral("0123456789");
const QString kDateTimeChars = QStringLiteral("0123456789:./- ");

bool IsDigit(char16_t k) {
    return k >= u'0' && k <= u'9';
}

// Whether a digit typed into a date (or a time) of n characters breaks its
// layout; w is the text with the digit after it. Digits and two-character
// texts compare by character code.
bool DateDigitRefused(int n, char16_t k, const QString& w) {
    // The layout is dd.mm.yyyy-hh:mm:ss, 19 characters in all, and n is the length before the
    // digit goes in. At n of 2, 10, 13 or 16 the separator is still to be added, so the digit is
    // judged as the first one of the next field, just as at 3, 11, 14 or 17. With "31.1" typed, a
    // 3 gives w "31.13", whose "13" is above "12", so it is refused; a 2 passes.
    switch (n) {
        case 0:
            return k > u'3';
        case 1:
            return w > QStringLiteral("31");
        case 2:
        case 3:
            return k > u'1';
        case 4:
            return w.mid(3, 2) > QStringLiteral("12");
        case 10:
        case 11:
            return k > u'2';
        case 12:
            return w.mid(11, 2) > QStringLiteral("23");
        case 13:
        case 14:
        case 16:
        case 17:
            return k > u'5';
        case 19:
            return true;
        default:
            return false;
    }
}

bool TimeDigitRefused(int n, char16_t k, const QString& w) {
    // The layout here is hh:mm:ss, full at 8 characters. Lengths 2 and 5 share a case with 3 and
    // 6, because the colon goes in just before the digit that is being judged.
    switch (n) {
        case 0:
            return k > u'2';
        case 1:
            return w > QStringLiteral("23");
        case 2:
        case 3:
        case 5:
        case 6:
            return k > u'5';
        case 4:
            return w.mid(3, 2) > QStringLiteral("59");
        case 7:
            return w.mid(6, 2) > QStringLiteral("59");
        case 8:
            return true;
        default:
            return false;
    }
}

// The separator that follows the first n characters of a date or a time.
std::optional<QChar> DateSeparator(int n) {
    // These lengths must match the cases of DateDigitRefused that judge a digit as if the
    // separator were already there.
    switch (n) {
        case 2:
        case 5:
            return QChar(u'.');
        case 10:
            return QChar(u'-');
        case 13:
        case 16:
            return QChar(u':');
        default:
            return std::nullopt;
    }
}

std::optional<QChar> TimeSeparator(int n) {
    if (n == 2 || n == 5) {
        return QChar(u':');
    }
    return std::nullopt;
}

std::uint8_t CaseMode(TBoyutAyar ayar) {
    switch (ayar) {
        case Kucuk:
            return kCaseAllLower;
        case IlkHarf:
            return kCaseLastWordUpper;
        case SonKelime:
            return kCaseCapitalised;
        // _Change deals with Normal before it calls here, so of these two only Buyuk gets as far
        // as the upper-case result.
        case Buyuk:
        case Normal:
            break;
    }
    return kCaseAllUpper;
}

long double ValueOf(const QString& text) {
    return TextToFloat(ToShortTextLossy(text));
}

// A range bound as the user's locale writes a number with two decimals.
QString BoundText(long double bound) {
    return FormatFloatNumber(bound, 18, 2);
}

}  // namespace

TVorkaEdit::TVorkaEdit(QWidget* AOwner) : TCustomEdit(AOwner) {}

TVorkaEdit::~TVorkaEdit() = default;

void TVorkaEdit::SetRTS(TRTS Value) {
    // Setting the same kind again leaves FAvailChars alone, so a set given through SetAvailChars
    // survives it; a real change of kind replaces that set.
    if (Value == FRTS) {
        return;
    }
    FRTS = Value;
    // A loaded control keeps the characters stored with it.
    if (Loading()) {
        return;
    }
    switch (FRTS) {
        case rtsTxt:
            // The empty set blocks nothing, because _Keypress skips the Available test for rtsTxt.
            FAvailChars.clear();
            break;
        case rtsHarf:
            FAvailChars = kLetters;
            break;
        case rtsRakam:
            // Digits alone are let through by default. The point and the signs that _Keypress
            // handles for numbers can be typed only once SetAvailChars has added them.
            FAvailChars = kDigits;
            break;
        case rtsTarih:
        case rtsSaat:
            FAvailChars = kDateTimeChars;
            break;
    }
}

void TVorkaEdit::SetMax(long double Value) {
    // The text is pulled down first, then FMin is lowered if needed, so that FMin never ends up
    // above FMax. With bounds 10 and 20 and the text "12", a new maximum of 5 makes the text 5 and
    // both bounds 5.
    if (ValueOf(Text()) > Value) {
        SetText(FromShortText(NumberToText(Value)));
    }
    if (FMin > Value) {
        FMin = Value;
    }
    FMax = Value;
}

void TVorkaEdit::SetMin(long double Value) {
    // Mirror of SetMax: the text is raised to the new minimum and FMax is pushed up when it would
    // lie below it.
    if (Value > ValueOf(Text())) {
        SetText(FromShortText(NumberToText(Value)));
    }
    if (Value > FMax) {
        FMax = Value;
    }
    FMin = Value;
}

bool TVorkaEdit::Available(char16_t Key) const {
    const QChar character(Key);
    return InCp1254(character) && FAvailChars.contains(character);
}

void TVorkaEdit::_Keypress(TWMChar& Message) {
    // k is a working copy. Setting it to 0 means the key is swallowed, while Message itself stays
    // unchanged for the base class.
    char16_t k = Message.CharCode;
    const bool control = k == kBackspace || k == kEnter || k == kEscape;
    if (!control && FRTS != rtsTxt && !Available(k)) {
        k = 0;
    }
    const QString before = Text();
    // The length before any separator is added; the digit check and the separator lookup must both
    // see this same value.
    const int n = static_cast<int>(before.size());

    if (FRTS == rtsTarih || FRTS == rtsSaat) {
        const bool date = FRTS == rtsTarih;
        // Typing and Backspace always act at the end.
        SetSelStart(static_cast<int>(Text().size()));
        // A digit is judged before any separator is written, so a refused one leaves the text
        // untouched.
        if (IsDigit(k)) {
            const QString w = (before + QChar(k)).left(20);
            if (date ? DateDigitRefused(n, k, w) : TimeDigitRefused(n, k, w)) {
                k = 0;
            }
        }
        // With "12" in a date, typing 0 first appends the point, and the digit then reaches the
        // base class, giving "12.0". Control keys are left out, as Backspace would otherwise add a
        // separator instead of just removing a character.
        if (k != 0 && !control && n < MaxLength()) {
            if (const std::optional<QChar> separator = date ? DateSeparator(n) : TimeSeparator(n)) {
                SetText(Text() + *separator);
            }
        }
        // A typed separator character has done its work by now: it may have caused the right
        // separator to be added above, whichever one was typed, and is itself dropped. A colon
        // typed after "12" in a date therefore yields "12.".
        if (!control && !IsDigit(k)) {
            k = 0;
        }
        // The caret is set again because SetText may have moved it, and the digit passed on below
        // must land behind the new separator.
        SetSelStart(static_cast<int>(Text().size()));
    } else if (FRTS == rtsRakam) {
        // Each of these signs may occur once in the text.
        if ((k == u'%' || k == u'+' || k == u'-') && before.contains(QChar(k))) {
            k = 0;
        }
        // Position (from 1) of the first point; three decimals at most.
        const qsizetype point = before.indexOf(QLatin1Char('.')) + 1;
        // n - point is the number of characters after the point. "1.23" has point 2 and n 4, so 2
        // < 2 fails and a third decimal is taken; "1.234" has n 5, and 2 < 3 refuses a fourth.
        if (point > 0) {
            if (k == u'.') {
                k = 0;
            } else if (IsDigit(k) && point < n - 2) {
                k = 0;
            }
        }
    }

    if (k != 0) {
        TCustomEdit::WMChar(Message);
    }
}

void TVorkaEdit::_KeyDown(TWMKey& Message) {
    // Delete cuts everything from the caret to the end, since taking a character out of the middle
    // would shift the rest out of its layout. "12.05.2020" with the caret at 5 becomes "12.05".
    // The caret then stands at the end, with nothing to its right when the base class sees the
    // key.
    if (Message.CharCode == VK_DELETE && (FRTS == rtsTarih || FRTS == rtsSaat)) {
        SetText(Text().left(SelStart()));
        SetSelStart(static_cast<int>(Text().size()));
    }
    TCustomEdit::CNKeyDown(Message);
}

void TVorkaEdit::CNCommand(TWMCommand& Message) {
    // The SetText calls inside _Change can raise EN_CHANGE again; the flag stops them from
    // starting another round, while the base class is still told of each change.
    if (Message.NotifyCode == EN_CHANGE && !FInChange) {
        _Change();
    }
    TCustomEdit::CNCommand(Message);
}

void TVorkaEdit::_Change() {
    if (Parent() == nullptr) {
        return;
    }
    FInChange = true;
    if (FRTS == rtsRakam && FVirgul) {
        ReplaceKeepingCaret(ThroughShortText(Text(), GroupThousands));
    } else if (FRTS == rtsTxt || FRTS == rtsHarf) {
        if (FAyar == TBoyutAyar::Normal) {
            ReplaceKeepingCaret(Text());
        } else {
            const std::uint8_t mode = CaseMode(FAyar);
            ReplaceKeepingCaret(ThroughShortText(
                Text(), [mode](std::string_view text) { return NormalizeCase(text, mode, true); }));
        }
    }
    FInChange = false;
}

void TVorkaEdit::ReplaceKeepingCaret(const QString& Value) {
    // Position and length must be read before SetText. The distance from the end, n - p, is what
    // is kept: with four characters and the caret after the first, a text grown to five puts it at
    // 5 - 4 + 1 = 2, still three from the end.
    const int p = SelStart();
    const int n = static_cast<int>(Text().size());
    SetText(Value);
    SetSelStart(static_cast<int>(Text().size()) - n + p);
}

void TVorkaEdit::_Exit(TMessage& Message) {
    // A refusal is a return that skips the base class's CMExit at the bottom. Completeness is
    // measured against MaxLength, so that property has to equal the length of the wanted layout,
    // for instance 10 for a date without a time. An empty text is let go unless FBosOlamaz is set.
    if (FRTS == rtsTarih || FRTS == rtsSaat) {
        const QString text = Text();
        if (!text.isEmpty() && text.size() < MaxLength()) {
            RefuseExit(QStringLiteral("Eksik tarih/saat girişi yaptınız."));
            return;
        }
        if (FBosOlamaz && text.isEmpty()) {
            RefuseExit(QStringLiteral("Tarih/Saat alanı boş geçilemez."));
            return;
        }
    } else if (FRTS == rtsRakam) {
        const long double value = ValueOf(Text());
        // Both bounds belong to the range: a value equal to FMin or FMax is accepted.
        if (value > FMax || value < FMin) {
            RefuseExit(QStringLiteral("Girilen rakam ") + BoundText(FMin) + QStringLiteral(" <> ") +
                       BoundText(FMax) + QStringLiteral(" aralığında olmalıdır."));
            return;
        }
    }
    TCustomEdit::CMExit(Message);
}

void TVorkaEdit::RefuseExit(const QString& Warning) {
    ShowWarning(Parent() != nullptr ? window() : nullptr, Warning);
    // Without a window manager nothing gives the window its activation
    // back when the box closes, and the focus could not return to it.
    if (QWidget* top = window(); top->isVisible() && !top->isActiveWindow()) {
        top->activateWindow();
    }
    SetFocus();
}

}  // namespace fb
