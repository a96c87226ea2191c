// What the fuzz targets share: a property check that stops the fuzzer with
// the property's words (libFuzzer then keeps the input that broke it), and a
// private scratch folder for targets that go through files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fb::fuzz {

// Removes the scratch folder, when one was made (a finding ends the process
// without running destructors).
void removeScratchFolder();

[[noreturn]] inline void fail(const char* property, std::string_view detail = {}) {
    removeScratchFolder();
    std::fprintf(stderr, "\nPROPERTY BROKEN: %s\n", property);
    if (!detail.empty()) {
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

}  // namespace fb::fuzz

// Stops the fuzzer when `holds` is false; `detail` (a text saying which
// input broke the property) is only built then.
#define FB_CHECK(holds, property, detail)       \
    do {                                        \
        if (!(holds)) {                         \
            ::fb::fuzz::fail(property, detail); \
        }                                       \
    } while (false)

namespace fb::fuzz {

// A text's bytes as C escapes, for the report of a broken property.
std::string escaped(std::string_view text);

// A folder of its own for this process, removed at exit.
const std::string& scratchFolder();

}  // namespace fb::fuzz
