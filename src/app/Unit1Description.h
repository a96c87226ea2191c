// The stored description of the main window: the window's own properties and
// every control with its class, parent and stored properties, in declared
// order, as the loader reads them.
#pragma once

#include <string_view>
#include <vector>

namespace fb {

struct StoredProperty {
    std::string_view name;
    std::string_view value;
};

struct StoredControl {
    std::string_view className;
    std::string_view name;
    std::string_view parent;  // "Form1" for the window itself
    std::vector<StoredProperty> properties;
};

struct StoredForm {
    std::string_view className;
    std::string_view name;
    std::vector<StoredProperty> properties;
    std::vector<StoredControl> controls;
};

// Texts are UTF-8; a list of items separates its lines with '\n'; a skin
// image names the resource that holds its JPEG bytes.
[[nodiscard]] const StoredForm& Form1Description();

}  // namespace fb
