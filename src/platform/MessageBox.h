// The three kinds of message box the program shows, behind a seam that tests
// answer in place of a person:
// - an OK message: modal, no icon, captioned with the application's title;
// - a question: "Uyarı", no icon, buttons Evet and Hayır, owned by a window;
// - a warning: "Uyarı", warning icon, button Tamam.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

namespace fb {

enum class MessageKind : std::uint8_t { Ok, Question, Warning };
enum class MessageAnswer : std::uint8_t { Ok, Yes, No };

struct MessageRequest {
    MessageKind kind = MessageKind::Ok;
    QString caption;
    QString text;
    QWidget* owner = nullptr;
};

void ShowOkMessage(const QString& text);
[[nodiscard]] MessageAnswer AskQuestion(QWidget* owner, const QString& text);
void ShowWarning(QWidget* owner, const QString& text);

// The application's title: the program file's name up to its first dot,
// lower case after the first character.
[[nodiscard]] QString ApplicationTitle();
[[nodiscard]] QString ApplicationTitleFor(const QString& programPath);

using MessageBoxHandler = std::function<MessageAnswer(const MessageRequest&)>;

// While one exists, message boxes go to its handler instead of the screen.
class ScopedMessageBoxHandler {
  public:
    explicit ScopedMessageBoxHandler(MessageBoxHandler handler);
    ~ScopedMessageBoxHandler();
    ScopedMessageBoxHandler(const ScopedMessageBoxHandler&) = delete;
    ScopedMessageBoxHandler& operator=(const ScopedMessageBoxHandler&) = delete;

  private:
    MessageBoxHandler previous_;
};

}  // namespace fb
