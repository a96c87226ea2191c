// Runs a message handler inside Qt's event delivery, where an escaping
// exception would end the program: it is logged instead.
#pragma once

#include <QtGlobal>
#include <exception>

namespace fb {

template <typename Handler>
void Fenced(const char* what, Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        qWarning("%s: %s", what, error.what());
    } catch (...) {
        qWarning("%s: unknown exception", what);
    }
}

}  // namespace fb
