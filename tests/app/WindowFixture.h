// A main window on real settings in a temporary configuration folder, with
// its message boxes and folder picker answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QMimeData>
#include <QPoint>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "FolderPicker.h"
#include "MessageBox.h"
#include "TempDir.h"
#include "Unit1.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace fb::test {

struct ShownMessage {
    MessageKind kind;
    QString caption;
    QString text;
    bool windowVisible;  // whether the main window was on screen then
    bool startEnabled;   // whether the start button could be pressed then
};

class WindowFixture : public ::testing::Test {
  protected:
    WindowFixture();
    ~WindowFixture() override;

    // Writes the settings file the window reads at start-up.
    void WriteSettings(const std::string& text) const;
    // Creates the window; FormCreate runs and its hint is answered.
    TForm1& CreateWindow();
    // Drops local paths on the window as a file manager does.
    void Drop(const QStringList& paths);
    // What a file manager offers for dragged files and folders: their URI
    // list and, with `asText`, the same URIs as plain text (GTK file
    // managers and pcmanfm-qt offer both, xfe the list alone).
    static std::unique_ptr<QMimeData> FileDrag(const QStringList& paths, bool asText);
    // Shows the window, drags `data` over it to `where` (in the window's
    // coordinates) and drops it there, delivered to the window as the
    // platform delivers it; whether the drop was taken.
    bool DropAt(QPoint where, const QMimeData& data);

    TempDir dir_;
    ScopedEnv config_;
    std::vector<ShownMessage> messages_;
    // Answers to the next questions; Yes when none is left.
    std::deque<MessageAnswer> answers_;
    // Runs when a message box is shown (a question or a message), before it
    // is answered, as the time a person takes to answer. A message of a run
    // holds the run meanwhile.
    std::function<void(const MessageRequest&)> beforeAnswer_;
    std::vector<FolderPickRequest> picks_;
    std::optional<QString> pickAnswer_;
    std::unique_ptr<TForm1> form_;

  private:
    ScopedMessageBoxHandler boxes_;
    ScopedFolderPickerHandler picker_;
};

}  // namespace fb::test
