// Builds a window from its stored description: creates each control by its
// class under its parent, applies the stored properties in declared order
// with the controls in the loading state (so a skin image is filled without
// resizing its control, and a filtering edit box keeps its stored
// characters), then ends the loading, binds the event handlers by name, sets
// the keyboard order and aligns the aligned controls.
#pragma once

#include <QWidget>
#include <map>
#include <string>
#include <string_view>

#include "Unit1Description.h"
#include "WinTypes.h"

namespace fb {

// The window frame that the stored outer size includes: the stored width
// and height are the window's outer size on the desktop it was designed on.
inline constexpr int kStoredFrameWidth = 16;
inline constexpr int kStoredFrameHeight = 34;

struct [[nodiscard]] FormLoadResult {
    bool ok = true;
    std::string cause;  // empty when ok
};

using FormHandlers = std::map<std::string_view, TNotifyEvent>;
using FormControls = std::map<std::string, QWidget*, std::less<>>;

// Loads `description` into `form`; `controls` receives every created control
// by name. A class, parent, property value or handler the loader does not
// know fails with its name.
FormLoadResult LoadForm(QWidget& form, const StoredForm& description, const FormHandlers& handlers,
                        FormControls& controls);

}  // namespace fb
