// Reading a stored window description into live controls.
#include "FormLoader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSlider>
#include <algorithm>
#include <charconv>
#include <functional>
#include <vector>

#include "Colour.h"
#include "CustomEdit.h"
#include "Font.h"
#include "JpgButton.h"
#include "KontrolTasiyici.h"
#include "StandardControls.h"
#include "VorkaEdit.h"

namespace fb {

namespace {

constexpr TColor kNavy = 0x800000;

// The length is passed along because a string_view need not end in a zero byte.
QString Text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Makes an owned copy, so error messages and the keys of the control map do not depend on the
// stored description staying alive.
std::string Name(std::string_view value) {
    return std::string(value);
}

// The whole value has to be the number: "12" and "-12" pass, while "", "+12", " 12", "12px" and a
// value outside int fail. `out` may have changed even on failure, as "12px" stores 12 first.
bool ParseInt(std::string_view value, int& out) {
    const char* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// The match is exact, so "true" or "1" is refused and `out` stays as it was.
bool ParseBool(std::string_view value, bool& out) {
    if (value == "True") {
        out = true;
        return true;
    }
    if (value == "False") {
        out = false;
        return true;
    }
    return false;
}

// Tries the names first and then a decimal number. A name missing from the table fails, which ends
// the load with an error instead of leaving a wrong colour.
bool ParseColour(std::string_view value, TColor& out) {
    static const std::map<std::string_view, TColor> names = {
        {"clBlack", clBlack},     {"clWhite", clWhite},  {"clRed", clRed},
        {"clBlue", clBlue},       {"clNavy", kNavy},     {"clWindowText", clWindowText},
        {"clBtnFace", clBtnFace}, {"clWindow", clWindow}};
    if (auto it = names.find(value); it != names.end()) {
        out = it->second;
        return true;
    }
    int number = 0;
    if (ParseInt(value, number)) {
        out = number;
        return true;
    }
    return false;
}

// Reads a comma-separated list such as "fsBold,fsItalic": the first turn takes "fsBold" and leaves
// "fsItalic", the second leaves nothing. Blanks are not skipped, so "fsBold, fsItalic" fails. An
// empty value means no style. On failure `out` holds the flags read so far.
bool ParseFontStyle(std::string_view value, TFontStyles& out) {
    out = 0;
    while (!value.empty()) {
        const auto comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        if (item == "fsBold") {
            out |= fsBold;
        } else if (item == "fsItalic") {
            out |= fsItalic;
        } else if (item == "fsUnderline") {
            out |= fsUnderline;
        } else if (item == "fsStrikeOut") {
            out |= fsStrikeOut;
        } else {
            return false;
        }
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return true;
}

// An unknown name leaves `out` untouched and returns false.
bool ParseAlign(std::string_view value, TAlign& out) {
    static const std::map<std::string_view, TAlign> names = {
        {"alNone", alNone}, {"alTop", alTop},     {"alBottom", alBottom},
        {"alLeft", alLeft}, {"alRight", alRight}, {"alClient", alClient}};
    if (auto it = names.find(value); it != names.end()) {
        out = it->second;
        return true;
    }
    return false;
}

bool ParseAlignment(std::string_view value, TAlignment& out) {
    if (value == "taLeftJustify") {
        out = taLeftJustify;
    } else if (value == "taRightJustify") {
        out = taRightJustify;
    } else if (value == "taCenter") {
        out = taCenter;
    } else {
        return false;
    }
    return true;
}

// Works as ParseFontStyle does: items are added up without skipping blanks, and an empty value
// gives no anchors.
bool ParseAnchors(std::string_view value, TAnchors& out) {
    out = 0;
    while (!value.empty()) {
        const auto comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        if (item == "akLeft") {
            out |= akLeft;
        } else if (item == "akTop") {
            out |= akTop;
        } else if (item == "akRight") {
            out |= akRight;
        } else if (item == "akBottom") {
            out |= akBottom;
        } else {
            return false;
        }
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return true;
}

// Fills an image the control already owns. `cause` is written only on failure; Fail later adds it
// in brackets to the message about the property.
bool ReadSkin(std::string_view resource, TJPEGImage& image, std::string& cause) {
    QFile file(Text(resource));
    if (!file.open(QIODevice::ReadOnly)) {
        cause = "skin image " + Name(resource) + " cannot be read";
        return false;
    }
    const ImageLoadResult loaded = image.LoadFromBytes(file.readAll());
    if (!loaded.ok) {
        cause = "skin image " + Name(resource) + ": " + loaded.cause;
        return false;
    }
    return true;
}

// Gives a widget that is not one of the maker's controls the colour of a
// font: labels, check boxes and group captions draw in WindowText, inputs in
// Text.
void ApplyFontTo(QWidget& widget, const TFont& font) {
    // Edits and panels take the font, colour included, through their own SetFont. Only the
    // remaining widgets get it by way of a Qt font and palette.
    if (auto* edit = dynamic_cast<TCustomEdit*>(&widget); edit != nullptr) {
        edit->SetFont(font);
        return;
    }
    if (auto* panel = dynamic_cast<TCustomPanel*>(&widget); panel != nullptr) {
        panel->SetFont(&font);
        return;
    }
    widget.setFont(font.ToQFont());
    // Starts from the widget's current palette, so the roles not set below keep their colours.
    QPalette palette = widget.palette();
    const QColor colour = ColorToQColor(font.Color);
    // A disabled control keeps the style's grey.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::Text, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
    }
    widget.setPalette(palette);
}

// Turns a stored class name into a new widget under `parent`. An unknown name gives null, which
// Load reports as an error. A class added here usually also needs a branch in Apply, since a
// property that no branch accepts fails the load.
QWidget* Create(std::string_view className, QWidget* parent) {
    if (className == "TKontrolTasiyici") {
        return new TKontrolTasiyici(parent);
    }
    if (className == "TJpgButton") {
        return new TJpgButton(parent);
    }
    if (className == "TVorkaEdit") {
        return new TVorkaEdit(parent);
    }
    if (className == "TEdit") {
        return new TCustomEdit(parent);
    }
    if (className == "TPanel") {
        return new TPanel(parent);
    }
    if (className == "TGroupBox") {
        return new QGroupBox(parent);
    }
    if (className == "TLabel") {
        return new TLabel(parent);
    }
    if (className == "TComboBox") {
        return new TComboBox(parent);
    }
    if (className == "TCheckBox") {
        return new QCheckBox(parent);
    }
    if (className == "TTrackBar") {
        auto* bar = new QSlider(Qt::Horizontal, parent);
        // The slider can take focus by click and by Tab; with NoFocus, SetKeyboardOrder would pass
        // over it.
        bar->setFocusPolicy(Qt::StrongFocus);
        return bar;
    }
    if (className == "TListBox") {
        auto* list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        return list;
    }
    if (className == "TSplitter") {
        return new TSplitter(parent);
    }
    if (className == "TMemo") {
        return new QPlainTextEdit(parent);
    }
    return nullptr;
}

// Widgets of other classes have no loading state and are passed over. For them the quiet during
// loading rests on Load binding the events last.
void SetLoadingState(QWidget& widget, bool loading) {
    if (auto* control = dynamic_cast<TCustomControl*>(&widget); control != nullptr) {
        control->SetLoading(loading);
    } else if (auto* edit = dynamic_cast<TCustomEdit*>(&widget); edit != nullptr) {
        edit->SetLoading(loading);
    }
}

// An event waiting to be connected. The views point into the stored description, which therefore
// has to outlive the Loader.
struct Binding {
    QWidget* widget;
    std::string_view event;
    std::string_view handler;
};

// Carries one load from the stored description to a finished window. Fonts, creation order and
// waiting events pile up in its members, so an object serves a single Load; LoadForm makes a new
// one for each call.
class Loader {
  public:
    Loader(QWidget& form, const FormHandlers& handlers, FormControls& controls)
        : form_(form), handlers_(handlers), controls_(controls) {}

    // Properties are applied in stored order, and a parent has to be listed before its children,
    // because Find knows only the controls created so far. The first error ends the load at once:
    // controls made until then stay in the form and in `controls_`, still in the loading state if
    // it came before the second pass.
    FormLoadResult Load(const StoredForm& description) {
        form_.setObjectName(Text(description.name));
        for (const StoredProperty& property : description.properties) {
            if (!ApplyForm(property)) {
                return Fail(description.name, property);
            }
        }
        // Waits until all form properties are read, because the font arrives in pieces such as
        // Font.Name and Font.Height, and comes before the controls, which start from that font.
        ApplyFormFont();
        for (const StoredControl& stored : description.controls) {
            // The form itself is not among the created controls, so its name is compared
            // separately.
            QWidget* parent = stored.parent == description.name ? &form_ : Find(stored.parent);
            if (parent == nullptr) {
                return {false,
                        "control " + Name(stored.name) + ": unknown parent " + Name(stored.parent)};
            }
            QWidget* widget = Create(stored.className, parent);
            if (widget == nullptr) {
                return {false, "control " + Name(stored.name) + ": unknown class " +
                                   Name(stored.className)};
            }
            widget->setObjectName(Text(stored.name));
            controls_.emplace(Name(stored.name), widget);
            order_.push_back(widget);
            // Set before the first property is applied, so that the control knows its values come
            // from storage.
            SetLoadingState(*widget, true);
            // Each control starts from the form's font, so one that stores only Font.Style keeps
            // the form's name, height and colour. Resetting both members keeps one control's font
            // from leaking into the next.
            font_ = formFont_;
            hasFont_ = false;
            for (const StoredProperty& property : stored.properties) {
                if (!Apply(*widget, property)) {
                    return Fail(stored.name, property);
                }
            }
            // Applied once, after all the pieces are in. A control without a stored font property
            // is left to what it takes over from its parent.
            if (hasFont_) {
                ApplyFontTo(*widget, font_);
            }
            // Has to follow the font and the caption, since a label's size depends on both.
            if (auto* label = dynamic_cast<TLabel*>(widget); label != nullptr) {
                label->AdjustBounds();
            }
        }
        // Loaded: every control leaves the loading state, then its events
        // are bound, so nothing stored raises a handler.
        for (QWidget* widget : order_) {
            SetLoadingState(*widget, false);
            if (auto* control = dynamic_cast<TCustomControl*>(widget); control != nullptr) {
                control->Repaint();
            }
        }
        // Whether an event fits its control shows only here, so a load can still fail after all
        // controls are built.
        for (const Binding& binding : bindings_) {
            if (FormLoadResult bound = Bind(binding); !bound.ok) {
                return bound;
            }
        }
        // Both steps walk the finished tree: the tab order needs all TabOrder values, and aligning
        // needs all the sizes.
        SetKeyboardOrder();
        AlignAll(form_);
        return {};
    }

  private:
    // Builds a message such as: control X: property Max = "abc" cannot be applied. Only a failed
    // ReadSkin fills `cause_`, and that failure ends the load, so the text in brackets belongs to
    // the property named.
    FormLoadResult Fail(std::string_view control, const StoredProperty& property) const {
        std::string cause = "control " + Name(control) + ": property " + Name(property.name) +
                            " = \"" + Name(property.value) + "\" cannot be applied";
        if (!cause_.empty()) {
            cause += " (" + cause_ + ")";
        }
        return {false, cause};
    }

    // Null when no control of that name has been created yet.
    QWidget* Find(std::string_view name) const {
        auto it = controls_.find(name);
        return it == controls_.end() ? nullptr : it->second;
    }

    // Works on the font it is given, which is `formFont_` for the form and `font_` for the control
    // being loaded. Nothing reaches a widget here.
    bool ApplyFontProperty(TFont& font, const StoredProperty& p) {
        if (p.name == "Font.Charset") {
            // An unknown charset stores the default but still returns false, so the load stops.
            font.Charset = p.value == "TURKISH_CHARSET" ? TURKISH_CHARSET : DEFAULT_CHARSET;
            return p.value == "TURKISH_CHARSET" || p.value == "DEFAULT_CHARSET";
        }
        if (p.name == "Font.Color") {
            return ParseColour(p.value, font.Color);
        }
        if (p.name == "Font.Height") {
            return ParseInt(p.value, font.Height);
        }
        if (p.name == "Font.Name") {
            font.Name = Text(p.value);
            return true;
        }
        if (p.name == "Font.Style") {
            return ParseFontStyle(p.value, font.Style);
        }
        return false;
    }

    // A number is parsed inside the condition, so "Width" with a value that is no number matches
    // no branch and ends at the final false, as an unknown name does.
    bool ApplyForm(const StoredProperty& p) {
        int number = 0;
        if (p.name.starts_with("Font.")) {
            return ApplyFontProperty(formFont_, p);
        }
        // Properties come one at a time, so each of these sets its own coordinate or measure and
        // passes the current one for the other.
        if (p.name == "Left" && ParseInt(p.value, number)) {
            form_.move(number, form_.y());
            return true;
        }
        if (p.name == "Top" && ParseInt(p.value, number)) {
            form_.move(form_.x(), number);
            return true;
        }
        if (p.name == "Width" && ParseInt(p.value, number)) {
            // The stored size includes the window frame while a QWidget's size does not, so the
            // frame is taken off here and likewise for the height and the width limits.
            form_.resize(number - kStoredFrameWidth, form_.height());
            return true;
        }
        if (p.name == "Height" && ParseInt(p.value, number)) {
            form_.resize(form_.width(), number - kStoredFrameHeight);
            return true;
        }
        if (p.name == "Constraints.MinWidth" && ParseInt(p.value, number)) {
            form_.setMinimumWidth(number - kStoredFrameWidth);
            return true;
        }
        if (p.name == "Constraints.MaxWidth" && ParseInt(p.value, number)) {
            form_.setMaximumWidth(number - kStoredFrameWidth);
            return true;
        }
        if (p.name == "Caption") {
            form_.setWindowTitle(Text(p.value));
            return true;
        }
        if (p.name == "Color") {
            TColor colour = 0;
            if (!ParseColour(p.value, colour)) {
                return false;
            }
            QPalette palette = form_.palette();
            palette.setColor(QPalette::Window, ColorToQColor(colour));
            form_.setPalette(palette);
            // Qt fills the background of a top-level window by itself but not that of a child
            // widget; with this the colour shows in both cases.
            form_.setAutoFillBackground(true);
            return true;
        }
        // Only the presence of the handler is checked: a form naming one that was not supplied
        // fails to load.
        if (p.name == "OnCreate") {
            // The creation handler is run by the window itself once loaded.
            return handlers_.contains(p.value);
        }
        return false;
    }

    // Fetches the palette again, so a background set by the Color property is kept and only the
    // text colour changes.
    void ApplyFormFont() {
        form_.setFont(formFont_.ToQFont());
        QPalette palette = form_.palette();
        palette.setColor(QPalette::WindowText, ColorToQColor(formFont_.Color));
        form_.setPalette(palette);
    }

    bool ApplyGeometry(QWidget& w, const StoredProperty& p) {
        int number = 0;
        if (!ParseInt(p.value, number)) {
            return false;
        }
        // Changes one side of the current rectangle. Moving keeps the size and resizing keeps the
        // corner, so the four properties give the same rectangle in any order.
        QRect r = w.geometry();
        if (p.name == "Left") {
            r.moveLeft(number);
        } else if (p.name == "Top") {
            r.moveTop(number);
        } else if (p.name == "Width") {
            // The last branch needs no test of the name, because Apply passes on only Left, Top,
            // Width and Height.
            r.setWidth(number);
        } else {
            r.setHeight(number);
        }
        if (auto* control = dynamic_cast<TCustomControl*>(&w); control != nullptr) {
            control->SetBounds(r.x(), r.y(), r.width(), r.height());
        } else {
            w.setGeometry(r);
        }
        return true;
    }

    // Handles the properties shared by all classes first and then looks for the control's class.
    // Most class branches return whatever their helper says, so the first matching cast decides;
    // where one class derives from another, the derived one has to be tested first. False means
    // nobody accepted the property, and Load stops.
    bool Apply(QWidget& w, const StoredProperty& p) {
        if (p.name == "Left" || p.name == "Top" || p.name == "Width" || p.name == "Height") {
            return ApplyGeometry(w, p);
        }
        if (p.name.starts_with("Font.")) {
            // Only collected here; Load applies the finished font after the last property.
            hasFont_ = true;
            return ApplyFontProperty(font_, p);
        }
        if (p.name == "TabOrder") {
            int order = 0;
            if (!ParseInt(p.value, order)) {
                return false;
            }
            // Kept as a dynamic property because Qt widgets have no field for it; SetKeyboardOrder
            // reads it back under the same name.
            w.setProperty("fbTabOrder", order);
            return true;
        }
        if (p.name == "Align") {
            TAlign align = alNone;
            if (!ParseAlign(p.value, align)) {
                return false;
            }
            // The final layout is made by AlignAll at the end of Load, when the sizes of all
            // controls are known.
            SetAlignOf(&w, align);
            return true;
        }
        // Any name starting with "On" is taken for an event and queued, not connected. Checking
        // the handler now means that Bind's at() finds it, and that a missing one is reported with
        // its property.
        if (p.name.starts_with("On")) {
            if (!handlers_.contains(p.value)) {
                return false;
            }
            bindings_.push_back({&w, p.name, p.value});
            return true;
        }
        if (auto* b = dynamic_cast<TJpgButton*>(&w); b != nullptr) {
            return ApplyButton(*b, p);
        }
        if (auto* k = dynamic_cast<TKontrolTasiyici*>(&w); k != nullptr) {
            return ApplyKontrolTasiyici(*k, p);
        }
        if (auto* panel = dynamic_cast<TPanel*>(&w); panel != nullptr) {
            return ApplyPanel(*panel, p);
        }
        if (auto* v = dynamic_cast<TVorkaEdit*>(&w); v != nullptr) {
            return ApplyVorkaEdit(*v, p);
        }
        if (auto* e = dynamic_cast<TCustomEdit*>(&w); e != nullptr && p.name == "Text") {
            e->SetText(Text(p.value));
            return true;
        }
        if (auto* g = dynamic_cast<QGroupBox*>(&w); g != nullptr && p.name == "Caption") {
            g->setTitle(Text(p.value));
            return true;
        }
        if (auto* l = dynamic_cast<TLabel*>(&w); l != nullptr) {
            return ApplyLabel(*l, p);
        }
        if (auto* c = dynamic_cast<QComboBox*>(&w); c != nullptr && p.name == "Items") {
            c->clear();
            // Items are separated by line feeds: "a\nb" gives two entries, and an empty value
            // gives one blank entry.
            c->addItems(Text(p.value).split(QLatin1Char('\n')));
            // Qt selects the first item by itself when an empty box is filled; -1 leaves nothing
            // chosen.
            c->setCurrentIndex(-1);
            return true;
        }
        if (auto* c = dynamic_cast<QCheckBox*>(&w); c != nullptr && p.name == "Caption") {
            c->setText(Text(p.value));
            return true;
        }
        if (auto* s = dynamic_cast<QSlider*>(&w); s != nullptr) {
            return ApplyTrackBar(*s, p);
        }
        if (auto* m = dynamic_cast<QPlainTextEdit*>(&w); m != nullptr) {
            return ApplyMemo(*m, p);
        }
        return false;
    }

    // Values are parsed into a local first, so a setter never sees one that failed to parse.
    bool ApplyButton(TJpgButton& b, const StoredProperty& p) {
        if (p.name == "Gorunum.Data") {
            return ReadSkin(p.value, *b.Gorunum(), cause_);
        }
        if (p.name == "Klik.Data") {
            return ReadSkin(p.value, *b.Klik(), cause_);
        }
        // Names are compared letter for letter, so this spelling has to stay equal to the one in
        // the stored description.
        if (p.name == "Sctrecth") {
            bool on = false;
            if (!ParseBool(p.value, on)) {
                return false;
            }
            b.SetSctrecth(on);
            return true;
        }
        if (p.name == "Caption") {
            b.SetCaption(Text(p.value));
            return true;
        }
        if (p.name == "CaptionCizgisi") {
            int line = 0;
            if (!ParseInt(p.value, line)) {
                return false;
            }
            b.SetCaptionCizgisi(line);
            return true;
        }
        if (p.name == "Alignment") {
            TAlignment a = taLeftJustify;
            if (!ParseAlignment(p.value, a)) {
                return false;
            }
            b.SetAlignment(a);
            return true;
        }
        if (p.name == "Anchors") {
            TAnchors anchors = 0;
            if (!ParseAnchors(p.value, anchors)) {
                return false;
            }
            b.SetAnchors(anchors);
            return true;
        }
        return false;
    }

    // What no branch accepts goes on to ApplyBevel, including a number that failed its check;
    // there "-3" is no bevel name either, and the property is refused.
    bool ApplyKontrolTasiyici(TKontrolTasiyici& k, const StoredProperty& p) {
        int number = 0;
        if (p.name == "Gorunum.Data") {
            return ReadSkin(p.value, *k.Gorunum(), cause_);
        }
        if (p.name == "GradYonu") {
            static const std::map<std::string_view, TGradYonu> names = {{"gyYok", gyYok},
                                                                        {"gyAsagi", gyAsagi},
                                                                        {"gySaga", gySaga},
                                                                        {"gyYukari", gyYukari},
                                                                        {"gySola", gySola}};
            auto it = names.find(p.value);
            if (it == names.end()) {
                return false;
            }
            k.SetGradYonu(it->second);
            return true;
        }
        if (p.name == "tonlama") {
            TColor colour = 0;
            if (!ParseColour(p.value, colour)) {
                return false;
            }
            k.Settonlama(colour);
            return true;
        }
        // The setter takes 16 unsigned bits, so a negative number would wrap, -1 turning into
        // 65535; it is refused instead.
        if (p.name == "KoseYuvarlama" && ParseInt(p.value, number) && number >= 0) {
            k.SetKoseYuvarlama(static_cast<std::uint16_t>(number));
            return true;
        }
        if (p.name == "CaptionCizgisi" && ParseInt(p.value, number)) {
            k.SetCaptionCizgisi(number);
            return true;
        }
        return ApplyBevel(k, p);
    }

    // Shared by both panel kinds. The value is looked up before the name, so a property that is
    // not a bevel at all mostly fails at the lookup already, with the same result.
    static bool ApplyBevel(TCustomPanel& panel, const StoredProperty& p) {
        static const std::map<std::string_view, TBevelCut> cuts = {{"bvNone", bvNone},
                                                                   {"bvLowered", bvLowered},
                                                                   {"bvRaised", bvRaised},
                                                                   {"bvSpace", bvSpace}};
        auto it = cuts.find(p.value);
        if (it == cuts.end()) {
            return false;
        }
        if (p.name == "BevelOuter") {
            panel.SetBevelOuter(it->second);
            return true;
        }
        if (p.name == "BevelInner") {
            panel.SetBevelInner(it->second);
            return true;
        }
        return false;
    }

    // Takes the caption, alignment and colour itself and leaves the rest to ApplyBevel.
    static bool ApplyPanel(TPanel& panel, const StoredProperty& p) {
        if (p.name == "Caption") {
            panel.SetCaption(Text(p.value));
            return true;
        }
        if (p.name == "Alignment") {
            TAlignment a = taCenter;
            if (!ParseAlignment(p.value, a)) {
                return false;
            }
            panel.SetAlignment(a);
            return true;
        }
        if (p.name == "Color") {
            TColor colour = 0;
            if (!ParseColour(p.value, colour)) {
                return false;
            }
            panel.SetColor(colour);
            return true;
        }
        return ApplyBevel(panel, p);
    }

    // A flag or number that does not parse fails its condition, slips past the other names and
    // reaches the final false, so a bad value is reported in the same way as an unknown property.
    static bool ApplyVorkaEdit(TVorkaEdit& v, const StoredProperty& p) {
        bool flag = false;
        int number = 0;
        if (p.name == "Text") {
            v.SetText(Text(p.value));
            return true;
        }
        if (p.name == "Virgul" && ParseBool(p.value, flag)) {
            v.SetVirgul(flag);
            return true;
        }
        if (p.name == "BosOlamaz" && ParseBool(p.value, flag)) {
            v.SetBosOlamaz(flag);
            return true;
        }
        if (p.name == "RTS") {
            static const std::map<std::string_view, TRTS> kinds = {{"rtsTxt", rtsTxt},
                                                                   {"rtsHarf", rtsHarf},
                                                                   {"rtsRakam", rtsRakam},
                                                                   {"rtsTarih", rtsTarih},
                                                                   {"rtsSaat", rtsSaat}};
            auto it = kinds.find(p.value);
            if (it == kinds.end()) {
                return false;
            }
            v.SetRTS(it->second);
            return true;
        }
        if (p.name == "AvailChars") {
            v.SetAvailChars(Text(p.value));
            return true;
        }
        if (p.name == "Ayar") {
            static const std::map<std::string_view, TBoyutAyar> kinds = {
                {"Normal", TBoyutAyar::Normal},
                {"Kucuk", Kucuk},
                {"Buyuk", Buyuk},
                {"IlkHarf", IlkHarf},
                {"SonKelime", SonKelime}};
            auto it = kinds.find(p.value);
            if (it == kinds.end()) {
                return false;
            }
            v.SetAyar(it->second);
            return true;
        }
        if (p.name == "Max" && ParseInt(p.value, number)) {
            v.SetMax(number);
            return true;
        }
        if (p.name == "Min" && ParseInt(p.value, number)) {
            v.SetMin(number);
            return true;
        }
        return false;
    }

    // Sets text and alignment only; Load adjusts the label's bounds once its font is known as
    // well.
    static bool ApplyLabel(TLabel& l, const StoredProperty& p) {
        if (p.name == "Caption") {
            l.setText(Text(p.value));
            return true;
        }
        if (p.name == "Alignment") {
            TAlignment a = taLeftJustify;
            if (!ParseAlignment(p.value, a)) {
                return false;
            }
            l.SetAlignment(a);
            return true;
        }
        return false;
    }

    // Qt clamps a slider's value to its range, which is 0 to 99 at first. A Position of 150
    // therefore only holds if the Max that allows it was stored, and so applied, earlier.
    static bool ApplyTrackBar(QSlider& s, const StoredProperty& p) {
        int number = 0;
        if (p.name == "TickMarks") {
            // The only tick placement accepted; any other fails the load instead of being ignored.
            // It is handled before the number is parsed because its value is a name.
            if (p.value != "tmBottomRight") {
                return false;
            }
            s.setTickPosition(QSlider::TicksBelow);
            return true;
        }
        if (!ParseInt(p.value, number)) {
            return false;
        }
        if (p.name == "Max") {
            s.setMaximum(number);
        } else if (p.name == "Min") {
            s.setMinimum(number);
        } else if (p.name == "Frequency") {
            s.setTickInterval(number);
        } else if (p.name == "Position") {
            s.setValue(number);
        } else {
            return false;
        }
        return true;
    }

    static bool ApplyMemo(QPlainTextEdit& m, const StoredProperty& p) {
        if (p.name == "Lines.Strings") {
            m.setPlainText(Text(p.value));
            return true;
        }
        if (p.name == "ScrollBars") {
            // Only a memo without scroll bars can be described; another value is an error, so the
            // difference does not go unnoticed.
            if (p.value != "ssNone") {
                return false;
            }
            m.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            return true;
        }
        if (p.name == "WordWrap") {
            bool wrap = false;
            if (!ParseBool(p.value, wrap)) {
                return false;
            }
            m.setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
            return true;
        }
        return false;
    }

    // Connects a queued event to its handler. A button's click and a slider's change are the
    // combinations known; any other stops the load with a message naming the control and the
    // event.
    FormLoadResult Bind(const Binding& b) {
        const TNotifyEvent& handler = handlers_.at(b.handler);
        QWidget* w = b.widget;
        if (auto* button = dynamic_cast<TJpgButton*>(w);
            button != nullptr && b.event == "OnClick") {
            button->OnClick = handler;
            return {};
        }
        if (auto* bar = dynamic_cast<QSlider*>(w); bar != nullptr && b.event == "OnChange") {
            // The lambda holds its own copy of the handler, so the connection does not need the
            // handler map after loading. Naming the slider as context ends the connection when the
            // slider is destroyed. Its stored Position was set before this point and so does not
            // call the handler.
            QObject::connect(bar, &QSlider::valueChanged, bar, [handler, bar] { handler(bar); });
            return {};
        }
        return {false, "control " + w->objectName().toStdString() + ": event " + Name(b.event) +
                           " cannot be bound"};
    }

    // Tab order: the children of each parent by their TabOrder, depth first.
    void SetKeyboardOrder() {
        // With a panel of TabOrder 0 holding an edit, and a button of TabOrder 1 beside the panel,
        // the chain is panel, edit, button.
        std::vector<QWidget*> chain;
        // A std::function, because the lambda calls itself by name for each child.
        std::function<void(QWidget*)> visit = [&](QWidget* parent) {
            std::vector<QWidget*> children;
            for (QWidget* child : TCustomControl::ControlsOf(parent)) {
                // A control without a stored TabOrder is left out of the chain, and so is
                // everything inside it.
                if (child->property("fbTabOrder").isValid()) {
                    children.push_back(child);
                }
            }
            // The stable sort keeps controls with the same TabOrder in the order in which
            // ControlsOf lists them.
            std::stable_sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) {
                return a->property("fbTabOrder").toInt() < b->property("fbTabOrder").toInt();
            });
            for (QWidget* child : children) {
                chain.push_back(child);
                visit(child);
            }
        };
        visit(&form_);
        QWidget* previous = nullptr;
        for (QWidget* w : chain) {
            // Containers that take no focus are in the chain only to lead to their children.
            // Linking over them matters because Qt ignores a tab link to a widget without focus,
            // which would break the sequence.
            if (w->focusPolicy() == Qt::NoFocus) {
                continue;
            }
            if (previous != nullptr) {
                QWidget::setTabOrder(previous, w);
            }
            previous = w;
        }
    }

    // The parent is laid out before its children, since the area inside a child depends on the
    // size it has just been given.
    static void AlignAll(QWidget& parent) {
        AlignChildren(&parent, AlignArea(parent));
        for (QWidget* child : TCustomControl::ControlsOf(&parent)) {
            AlignAll(*child);
        }
    }

    // These three references belong to the caller and have to outlive the Loader; `controls_` is
    // also the result, filled by name as the controls are made.
    QWidget& form_;
    const FormHandlers& handlers_;
    FormControls& controls_;
    // Creation order, so a parent stands before its children when the loading state is lifted.
    std::vector<QWidget*> order_;
    std::vector<Binding> bindings_;
    TFont formFont_;
    // The font of the control being loaded; its value means something only between the reset in
    // Load and ApplyFontTo.
    TFont font_;
    bool hasFont_ = false;
    std::string cause_;
};

}  // namespace

// The description and the handlers are needed only during the call, since the bound events keep
// copies of their handlers. After a failure the form may be partly built, so the caller should not
// go on using it as loaded.
FormLoadResult LoadForm(QWidget& form, const StoredForm& description, const FormHandlers& handlers,
                        FormControls& controls) {
    Loader loader(form, handlers, controls);
    return loader.Load(description);
}

}  // namespace fb
