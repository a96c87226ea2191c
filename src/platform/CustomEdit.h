// The standard single-line edit base the filtering edit box derives from,
// over QLineEdit. Key input is split into the two window messages an edit
// sees: the key-down (CN_KEYDOWN, raising OnKeyDown, then the edit's own
// keys such as Delete and the arrows) and the typed character (WM_CHAR,
// raising OnKeyPress, then inserting it). A text change is the reflected
// EN_CHANGE command; focus moving to another control of the window is
// CM_ENTER and CM_EXIT. Each message reaches a virtual handler named after
// it, whose base version is the standard handling a derived control passes
// the message on to.
#pragma once

#include <QChar>
#include <QLineEdit>
#include <QString>
#include <cstdint>

#include "BorderStyle.h"
#include "Colour.h"
#include "Font.h"
#include "WinTypes.h"

namespace fb {

// Notification code of a command message: the text has changed.
inline constexpr std::uint16_t EN_CHANGE = 0x0300;
// Virtual key of the Delete key.
inline constexpr std::uint16_t VK_DELETE = 0x2E;

// A typed character. CharCode 0 is no character.
struct TWMChar {
    char16_t CharCode = 0;
};

// A key-down: the virtual key (0 once a handler has taken the key) and the
// shift state.
struct TWMKey {
    std::uint16_t CharCode = 0;
    TShiftState Shift = 0;
};

// A command notification reflected back to the control.
struct TWMCommand {
    std::uint16_t NotifyCode = 0;
};

// A message without parameters (CM_ENTER, CM_EXIT).
struct TMessage {};

class TCustomEdit : public QLineEdit {
  public:
    explicit TCustomEdit(QWidget* AOwner = nullptr);
    ~TCustomEdit() override;
    TCustomEdit(const TCustomEdit&) = delete;
    TCustomEdit& operator=(const TCustomEdit&) = delete;

    // Bounds.
    [[nodiscard]] int Left() const { return x(); }
    [[nodiscard]] int Top() const { return y(); }
    [[nodiscard]] int Width() const { return width(); }
    [[nodiscard]] int Height() const { return height(); }
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    [[nodiscard]] QWidget* Parent() const { return parentWidget(); }

    // The text, in Unicode. Writing the text it already holds changes
    // nothing and raises no change; a written text is never cut to
    // MaxLength, which limits what the user types and pastes only.
    [[nodiscard]] QString Text() const { return text(); }
    void SetText(const QString& Value);
    // Most characters the user can bring in; 0 is no limit.
    [[nodiscard]] int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int Value);
    // Caret position (the start of the selection when there is one);
    // writing it puts the caret there and selects nothing.
    [[nodiscard]] int SelStart() const;
    void SetSelStart(int Value);
    [[nodiscard]] int SelLength() const { return static_cast<int>(selectedText().size()); }

    [[nodiscard]] bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool Value) { setReadOnly(Value); }
    [[nodiscard]] bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool Value) { setEnabled(Value); }
    [[nodiscard]] bool Visible() const { return !isHidden(); }
    void SetVisible(bool Value) { setVisible(Value); }
    [[nodiscard]] TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    [[nodiscard]] const TFont& Font() const { return FFont; }
    void SetFont(const TFont& Value);
    [[nodiscard]] TBorderStyle BorderStyle() const { return hasFrame() ? bsSingle : bsNone; }
    void SetBorderStyle(TBorderStyle Value) { setFrame(Value != bsNone); }
    [[nodiscard]] QString Hint() const { return FHint; }
    void SetHint(const QString& Value);
    [[nodiscard]] bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool Value);
    [[nodiscard]] int HelpContext() const { return FHelpContext; }
    void SetHelpContext(int Value) { FHelpContext = Value; }
    [[nodiscard]] int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int Value) { FTabOrder = Value; }
    [[nodiscard]] bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool Value) { setFocusPolicy(Value ? Qt::StrongFocus : Qt::ClickFocus); }

    // True while the control is being loaded from a stored description.
    [[nodiscard]] bool Loading() const { return FLoading; }
    void SetLoading(bool Value) { FLoading = Value; }

    [[nodiscard]] bool Focused() const { return hasFocus(); }
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

    TNotifyEvent OnChange;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

  protected:
    // Standard handling of each message. CNKeyDown raises OnKeyDown; a key
    // set to 0 there is taken, and neither the edit nor WMChar sees it.
    // WMChar raises OnKeyPress and, unless the character became 0, inserts
    // it (Backspace deletes; Enter and Escape go on to the window).
    // CNCommand raises OnChange for EN_CHANGE. CMEnter and CMExit raise
    // OnEnter and OnExit.
    virtual void CNKeyDown(TWMKey& Message);
    virtual void WMChar(TWMChar& Message);
    virtual void CNCommand(TWMCommand& Message);
    virtual void CMEnter(TMessage& Message);
    virtual void CMExit(TMessage& Message);

    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    // Passes one character through WMChar; `event` is the key event it came
    // from, if any, for the keys the line edit handles itself.
    void DispatchChar(char16_t Code, QKeyEvent* event);
    void InsertTyped(QChar Character);
    // CM_ENTER, once per stay of the focus.
    void Enter();
    // Qt's own limit follows MaxLength but never cuts a text the program
    // wrote that is longer.
    void SyncLengthLimit();
    void TextChangedByQt();
    // The palette from the colour and the font's colour.
    void ApplyColours();

    int FMaxLength = 0;
    TColor FColor = clWindow;
    TFont FFont;
    QString FHint;
    bool FShowHint = false;
    int FHelpContext = 0;
    int FTabOrder = -1;
    bool FLoading = false;
    // Entered: the control has been given the focus and not left since.
    bool FEntered = false;
    // The key event being delivered, for the standard handling of WMChar.
    QKeyEvent* FCurrentKey = nullptr;
};

}  // namespace fb
