// QLineEdit events become the edit's window messages. Handlers run inside
// Qt's event delivery, where an escaping exception would end the program,
// so they are fenced.
#include "CustomEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <algorithm>
#include <exception>

#include "Fenced.h"
#include "KeyCodes.h"

namespace fb {
namespace {

// QLineEdit's own "no limit".
constexpr int kQtNoLimit = 32767;

// Set while an edit checks its exit. A refused exit puts the focus back;
// the control the focus had moved to in between was never really entered,
// so it neither enters nor leaves (nor checks its own exit) meanwhile.
bool g_exitInProgress = false;

bool ChangesWindow(Qt::FocusReason reason) {
    // Another window (a message box, another program) or a pop-up menu
    // taking the focus is no move between the window's controls.
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

}  // namespace

TCustomEdit::TCustomEdit(QWidget* AOwner) : QLineEdit(AOwner) {
    setMaxLength(kQtNoLimit);
    // A standard edit takes no dropped text.
    setAcceptDrops(false);
    setFocusPolicy(Qt::StrongFocus);
    resize(121, 21);
    SetFont(FFont);
    SetColor(FColor);
    QObject::connect(this, &QLineEdit::textChanged, this, [this] { TextChangedByQt(); });
}

TCustomEdit::~TCustomEdit() = default;

void TCustomEdit::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    setGeometry(ALeft, ATop, std::max(AWidth, 0), std::max(AHeight, 0));
}

void TCustomEdit::SetText(const QString& Value) {
    if (text() == Value) {
        return;
    }
    if (Value.size() > maxLength()) {
        setMaxLength(static_cast<int>(Value.size()));
    }
    setText(Value);
}

void TCustomEdit::SetMaxLength(int Value) {
    FMaxLength = std::max(Value, 0);
    SyncLengthLimit();
}

int TCustomEdit::SelStart() const {
    return hasSelectedText() ? selectionStart() : cursorPosition();
}

void TCustomEdit::SetSelStart(int Value) {
    setCursorPosition(std::clamp(Value, 0, static_cast<int>(text().size())));
}

void TCustomEdit::SetColor(TColor Value) {
    FColor = Value;
    ApplyColours();
}

void TCustomEdit::SetFont(const TFont& Value) {
    FFont = Value;
    setFont(FFont.ToQFont());
    ApplyColours();
}

void TCustomEdit::ApplyColours() {
    QPalette colours = palette();
    const QColor background = ColorToQColor(FColor);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Base, background);
        colours.setColor(group, QPalette::Text, ColorToQColor(FFont.Color));
    }
    // A disabled edit keeps its own background and writes in the system's
    // grey, whatever its font's colour.
    colours.setColor(QPalette::Disabled, QPalette::Base, background);
    colours.setColor(QPalette::Disabled, QPalette::Text, ColorToQColor(clGrayText));
    setPalette(colours);
}

void TCustomEdit::SetHint(const QString& Value) {
    FHint = Value;
    setToolTip(FShowHint ? FHint : QString());
}

void TCustomEdit::SetShowHint(bool Value) {
    FShowHint = Value;
    setToolTip(FShowHint ? FHint : QString());
}

void TCustomEdit::SyncLengthLimit() {
    const int wanted = FMaxLength > 0 ? std::min(FMaxLength, kQtNoLimit) : kQtNoLimit;
    const int limit = std::max(wanted, static_cast<int>(text().size()));
    if (maxLength() == limit) {
        return;
    }
    // Qt rewrites its text on a new limit, which moves the caret to the end.
    const bool selection = hasSelectedText();
    const int start = selectionStart();
    const int length = static_cast<int>(selectedText().size());
    const int cursor = cursorPosition();
    const bool modified = isModified();
    setMaxLength(limit);
    if (selection) {
        if (cursor == start) {
            setSelection(start + length, -length);
        } else {
            setSelection(start, length);
        }
    } else {
        setCursorPosition(cursor);
    }
    setModified(modified);
}

void TCustomEdit::TextChangedByQt() {
    SyncLengthLimit();
    TWMCommand message{EN_CHANGE};
    Fenced("change", [this, &message] { CNCommand(message); });
}

void TCustomEdit::CNKeyDown(TWMKey& Message) {
    if (OnKeyDown && Message.CharCode != 0) {
        OnKeyDown(this, Message.CharCode, Message.Shift);
    }
}

void TCustomEdit::WMChar(TWMChar& Message) {
    const char16_t original = Message.CharCode;
    if (OnKeyPress) {
        QChar key(Message.CharCode);
        OnKeyPress(this, key);
        Message.CharCode = key.unicode();
    }
    const char16_t code = Message.CharCode;
    if (code == 0) {
        return;
    }
    // The key event the character came from still describes it: let the
    // line edit act on it (Backspace with its modifiers, Enter reaching the
    // window's default button, Ctrl+C and the other control codes).
    const bool fromKey = FCurrentKey != nullptr && code == original;
    if (code == 0x08) {
        if (fromKey) {
            QLineEdit::keyPressEvent(FCurrentKey);
        } else if (!isReadOnly()) {
            backspace();
        }
        return;
    }
    if (code < 0x20) {
        if (fromKey) {
            QLineEdit::keyPressEvent(FCurrentKey);
        }
        return;
    }
    InsertTyped(QChar(code));
}

void TCustomEdit::InsertTyped(QChar Character) {
    if (isReadOnly()) {
        return;
    }
    // A selection is replaced, so it makes room.
    const qsizetype after = text().size() - selectedText().size() + 1;
    if (FMaxLength > 0 && after > FMaxLength) {
        return;
    }
    insert(QString(Character));
}

void TCustomEdit::CNCommand(TWMCommand& Message) {
    if (Message.NotifyCode == EN_CHANGE && OnChange) {
        OnChange(this);
    }
}

void TCustomEdit::CMEnter(TMessage& /*Message*/) {
    if (OnEnter) {
        OnEnter(this);
    }
}

void TCustomEdit::CMExit(TMessage& /*Message*/) {
    if (OnExit) {
        OnExit(this);
    }
}

void TCustomEdit::DispatchChar(char16_t Code, QKeyEvent* event) {
    TWMChar message{Code};
    QKeyEvent* previous = FCurrentKey;
    FCurrentKey = event;
    Fenced("key press", [this, &message] { WMChar(message); });
    FCurrentKey = previous;
}

void TCustomEdit::keyPressEvent(QKeyEvent* event) {
    event->accept();
    TWMKey message{VirtualKeyOf(event->key()), ShiftStateOf(event->modifiers())};
    const std::uint16_t key = message.CharCode;
    Fenced("key down", [this, &message] { CNKeyDown(message); });
    if (key != 0 && message.CharCode == 0) {
        return;
    }
    const QString typed = TypedCharacters(*event);
    if (typed.isEmpty()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    for (const QChar character : typed) {
        DispatchChar(character.unicode(), typed.size() == 1 ? event : nullptr);
    }
}

void TCustomEdit::keyReleaseEvent(QKeyEvent* event) {
    std::uint16_t key = VirtualKeyOf(event->key());
    if (OnKeyUp && key != 0) {
        const TShiftState shift = ShiftStateOf(event->modifiers());
        Fenced("key up", [this, &key, shift] { OnKeyUp(this, key, shift); });
    }
    QLineEdit::keyReleaseEvent(event);
}

void TCustomEdit::inputMethodEvent(QInputMethodEvent* event) {
    // A composed character arrives committed; it is typed like any other.
    if (event->preeditString().isEmpty() && event->replacementLength() == 0 &&
        !event->commitString().isEmpty()) {
        event->accept();
        for (const QChar character : event->commitString()) {
            DispatchChar(character.unicode(), nullptr);
        }
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void TCustomEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (g_exitInProgress || FEntered || event->reason() == Qt::PopupFocusReason) {
        return;
    }
    Enter();
}

void TCustomEdit::Enter() {
    FEntered = true;
    TMessage message;
    Fenced("enter", [this, &message] { CMEnter(message); });
}

void TCustomEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (g_exitInProgress || !FEntered || !ChangesWindow(event->reason())) {
        return;
    }
    FEntered = false;
    g_exitInProgress = true;
    TMessage message;
    Fenced("exit", [this, &message] { CMExit(message); });
    g_exitInProgress = false;
    // An exit refused by putting the focus back leaves the control entered.
    // An edit the focus was moved to from inside the exit is entered now,
    // as its own focus-in came while the exit ran.
    QWidget* now = QApplication::focusWidget();
    if (now == this) {
        FEntered = true;
    } else if (auto* edit = dynamic_cast<TCustomEdit*>(now); edit != nullptr && !edit->FEntered) {
        edit->Enter();
    }
}

void TCustomEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick) {
        Fenced("click", [this] { OnClick(this); });
    }
}

void TCustomEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    QLineEdit::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && OnDblClick) {
        Fenced("double click", [this] { OnDblClick(this); });
    }
}

}  // namespace fb
