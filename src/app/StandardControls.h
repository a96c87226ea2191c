// The window's standard controls that Qt has no exact match for: a panel
// with a caption, a label that sizes itself to its caption (a right-aligned
// one keeps its right edge), an editable drop-down box whose item index
// follows its text, and a splitter that resizes the control aligned before
// it.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "CustomPanel.h"
#include "WinTypes.h"

namespace fb {

class TPanel : public TCustomPanel {
  public:
    explicit TPanel(QWidget* AOwner = nullptr);
    [[nodiscard]] QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    [[nodiscard]] TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);

  protected:
    void Paint() override;

  private:
    QString FCaption;
    TAlignment FAlignment = taCenter;
};

class TLabel : public QLabel {
  public:
    explicit TLabel(QWidget* AOwner = nullptr);
    [[nodiscard]] QString Caption() const { return text(); }
    // Sets the caption and fits the width to it.
    void SetCaption(const QString& Value);
    [[nodiscard]] TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    // Fits the size to the caption in the current font.
    void AdjustBounds();

  private:
    TAlignment FAlignment = taLeftJustify;
};

// An editable drop-down box. Its item index is the item it shows: choosing
// an item, or typing an item's text exactly, chooses that item; any other
// typed text leaves no item chosen (-1). Qt's own current index keeps the
// last chosen item while a text is typed, so the job reads ItemIndex.
class TComboBox : public QComboBox {
  public:
    explicit TComboBox(QWidget* AOwner = nullptr);
    [[nodiscard]] QString Text() const { return currentText(); }
    [[nodiscard]] int ItemIndex() const;
    // Shows item `Value`; an index outside the items shows an empty text.
    void SetItemIndex(int Value);
};

class TSplitter : public QWidget {
  public:
    explicit TSplitter(QWidget* AOwner = nullptr);
    // Smallest width the resized control keeps.
    static constexpr int kMinSize = 30;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // The control whose right edge touches the splitter's left edge.
    [[nodiscard]] QWidget* ResizedControl() const;
    QWidget* FControl = nullptr;
    int FDownX = 0;
    int FStartWidth = 0;
};

// Child alignment for windows that mix aligned panels with other aligned
// controls: top ones from the top down in the order of their Top, then
// bottom, left (by their Left), right, and the client ones fill what is
// left. The alignment of a control that is not a panel is kept in its
// "fbAlign" property.
[[nodiscard]] TAlign AlignOf(const QWidget* control);
void SetAlignOf(QWidget* control, TAlign align);
void AlignChildren(QWidget* parent, QRect area);
// Where a parent's aligned children go: a panel's area inside its bevels and
// border, any other window's whole client area.
[[nodiscard]] QRect AlignArea(QWidget& parent);

}  // namespace fb
