// The window's standard controls without an exact Qt match.
#include "StandardControls.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QVariant>
#include <algorithm>
#include <vector>

#include "CustomControl.h"

namespace fb {

namespace {

// Gives Qt widgets the caption, sizing and docking behaviour the window needs. AlignChildren docks
// a parent's children edge by edge and learns each one's place from AlignOf, which asks a panel
// itself and reads this dynamic property from other widgets; SetAlignOf writes to the same two
// places. The splitter builds on that: a press picks the left-aligned neighbour, each move sets
// its width and lays the siblings out again, and the release ends the drag.
constexpr const char* kAlignProperty = "fbAlign";

}  // namespace

TPanel::TPanel(QWidget* AOwner) : TCustomPanel(AOwner) {}

void TPanel::SetCaption(const QString& Value) {
    FCaption = Value;
    update();
}

void TPanel::SetAlignment(TAlignment Value) {
    FAlignment = Value;
    update();
}

void TPanel::Paint() {
    TCustomPanel::Paint();
    if (FCaption.isEmpty()) {
        return;
    }
    TCanvas& C = Canvas();
    // Copied at each paint, so a changed panel font is picked up by the next one.
    C.Font.Assign(*Font());
    C.Brush.Style = TBrushStyle::bsClear;
    TRect R = AdjustedClientRect();
    // Stands for taCenter too, which has no branch of its own. Vertical centring with DT_VCENTER
    // works only together with DT_SINGLELINE, so the caption is drawn as one line.
    unsigned horizontal = DT_CENTER;
    if (FAlignment == taLeftJustify) {
        horizontal = DT_LEFT;
    } else if (FAlignment == taRightJustify) {
        horizontal = DT_RIGHT;
    }
    (void)C.DrawTextA(FCaption, R, horizontal | DT_VCENTER | DT_SINGLELINE);
}

TLabel::TLabel(QWidget* AOwner) : QLabel(AOwner) {
    setAttribute(Qt::WA_TranslucentBackground);
}

// The text has to be set first, because AdjustBounds measures the text the label holds.
void TLabel::SetCaption(const QString& Value) {
    setText(Value);
    AdjustBounds();
}

// Leaves the label's geometry alone; the stored value decides at the next AdjustBounds which edge
// stays in place.
void TLabel::SetAlignment(TAlignment Value) {
    FAlignment = Value;
    Qt::Alignment qt = Qt::AlignLeft;
    if (Value == taRightJustify) {
        qt = Qt::AlignRight;
    } else if (Value == taCenter) {
        qt = Qt::AlignHCenter;
    }
    setAlignment(qt | Qt::AlignTop);
}

void TLabel::AdjustBounds() {
    const QFontMetrics metrics(font());
    // An empty caption still leaves one pixel of width, and the right edge is kept for the next
    // caption. A right-aligned label at x 100 with width 40 that needs 60 moves to x 80, so its
    // edge stays at 140.
    const int newWidth = std::max(1, metrics.horizontalAdvance(text()));
    const int newHeight = metrics.height();
    // A right-aligned label grows and shrinks to the left.
    const int left = FAlignment == taRightJustify ? x() + width() - newWidth : x();
    setGeometry(left, y(), newWidth, newHeight);
}

TComboBox::TComboBox(QWidget* AOwner) : QComboBox(AOwner) {
    setEditable(true);
    // A typed text never becomes an item of its own.
    setInsertPolicy(QComboBox::NoInsert);
}

int TComboBox::ItemIndex() const {
    const QString shown = currentText();
    // The current item is tried before the search, so that among items with equal texts the chosen
    // one is reported rather than the first. The search gives -1 when no item matches.
    if (currentIndex() >= 0 && itemText(currentIndex()) == shown) {
        return currentIndex();
    }
    return findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TComboBox::SetItemIndex(int Value) {
    // With three items, 3 and -5 both become -1, which clears the choice.
    const int index = Value >= 0 && Value < count() ? Value : -1;
    setCurrentIndex(index);
    // The same index chosen again still replaces a typed text.
    setEditText(index >= 0 ? itemText(index) : QString());
}

TSplitter::TSplitter(QWidget* AOwner) : QWidget(AOwner) {
    setCursor(Qt::SplitHCursor);
}

QWidget* TSplitter::ResizedControl() const {
    QWidget* parent = parentWidget();
    if (parent == nullptr) {
        return nullptr;
    }
    for (QWidget* sibling : TCustomControl::ControlsOf(parent)) {
        // The neighbour must share the splitter's visibility and end exactly where the splitter
        // begins: a control at x 0 with width 150 fits a splitter at x 150.
        if (sibling != this && AlignOf(sibling) == alLeft && sibling->isVisible() == isVisible() &&
            sibling->x() + sibling->width() == x()) {
            return sibling;
        }
    }
    return nullptr;
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    FControl = ResizedControl();
    // Taken in screen coordinates because the splitter itself moves during the drag, which would
    // shift positions measured relative to it.
    FDownX = event->globalPosition().toPoint().x();
    FStartWidth = FControl != nullptr ? FControl->width() : 0;
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (FControl == nullptr || (event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    QWidget* parent = parentWidget();
    const int delta = event->globalPosition().toPoint().x() - FDownX;
    // Leave the client control on the right at least the same minimum.
    const int most = parent->width() - FControl->x() - width() - kMinSize;
    // The width is worked out from the one at the press, so clamped moves do not add up to an
    // error. The inner max keeps the bounds in order, as std::clamp requires: in a parent 50 wide
    // with a splitter of 4, `most` is 16 and both bounds become 30.
    const int wanted = std::clamp(FStartWidth + delta, kMinSize, std::max(kMinSize, most));
    FControl->resize(wanted, FControl->height());
    // The layout moves the splitter to the new edge and gives the client control the remaining
    // width.
    AlignChildren(parent, AlignArea(*parent));
}

void TSplitter::mouseReleaseEvent(QMouseEvent* /*event*/) {
    FControl = nullptr;
}

TAlign AlignOf(const QWidget* control) {
    if (const auto* panel = dynamic_cast<const TCustomPanel*>(control); panel != nullptr) {
        return panel->Align();
    }
    // A control without the property yields 0, so it has the alignment whose value is 0.
    return static_cast<TAlign>(control->property(kAlignProperty).toInt());
}

void SetAlignOf(QWidget* control, TAlign align) {
    if (auto* panel = dynamic_cast<TCustomPanel*>(control); panel != nullptr) {
        panel->SetAlign(align);
        return;
    }
    control->setProperty(kAlignProperty, static_cast<int>(align));
}

void AlignChildren(QWidget* parent, QRect area) {
    // Indexed by the TAlign value, which therefore has to lie between 0 and 5. Controls with an
    // alignment not placed below keep their geometry.
    std::vector<QWidget*> byAlign[6];
    for (QWidget* child : TCustomControl::ControlsOf(parent)) {
        // Children that have not been shown yet count as hidden, so under an invisible parent
        // hidden ones are laid out as well. Once the parent is visible, hidden children take no
        // room.
        if (!child->isHidden() || !parent->isVisible()) {
            byAlign[AlignOf(child)].push_back(child);
        }
    }
    auto byTop = [](QWidget* a, QWidget* b) { return a->y() < b->y(); };
    auto byLeft = [](QWidget* a, QWidget* b) { return a->x() < b->x(); };
    // Each group is sorted by its present position, outermost first, and ties keep their order, so
    // a repeated layout leaves the controls in the same sequence.
    std::stable_sort(byAlign[alTop].begin(), byAlign[alTop].end(), byTop);
    std::stable_sort(byAlign[alBottom].begin(), byAlign[alBottom].end(),
                     [&](QWidget* a, QWidget* b) { return byTop(b, a); });
    std::stable_sort(byAlign[alLeft].begin(), byAlign[alLeft].end(), byLeft);
    std::stable_sort(byAlign[alRight].begin(), byAlign[alRight].end(),
                     [&](QWidget* a, QWidget* b) { return byLeft(b, a); });
    // Shrinks as each control takes its strip. Top and bottom controls come first and span the
    // full width; left and right ones share the height between them.
    QRect rest = area;
    for (QWidget* c : byAlign[alTop]) {
        c->setGeometry(rest.left(), rest.top(), rest.width(), c->height());
        rest.setTop(rest.top() + c->height());
    }
    for (QWidget* c : byAlign[alBottom]) {
        // QRect's bottom is the last row inside it, hence the + 1. In an area from 0 to 99, a
        // control 20 high goes to row 80 and the rest then ends at 79.
        c->setGeometry(rest.left(), rest.bottom() + 1 - c->height(), rest.width(), c->height());
        rest.setBottom(rest.bottom() - c->height());
    }
    for (QWidget* c : byAlign[alLeft]) {
        c->setGeometry(rest.left(), rest.top(), c->width(), rest.height());
        rest.setLeft(rest.left() + c->width());
    }
    for (QWidget* c : byAlign[alRight]) {
        c->setGeometry(rest.right() + 1 - c->width(), rest.top(), c->width(), rest.height());
        rest.setRight(rest.right() - c->width());
    }
    // Several client controls would all get the same rectangle and lie on top of each other.
    for (QWidget* c : byAlign[alClient]) {
        c->setGeometry(rest);
    }
}

QRect AlignArea(QWidget& parent) {
    if (auto* panel = dynamic_cast<TCustomPanel*>(&parent); panel != nullptr) {
        return panel->AdjustedClientRect().ToQRect();
    }
    return parent.rect();
}

}  // namespace fb
