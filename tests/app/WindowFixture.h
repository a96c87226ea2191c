// A main window on real settings in a temporary configuration folder, with
// its message boxes and folder picker answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "FolderPicker.h"
#include "MessageBox.h"
#include "TempDir.h"
#include "Unit1.h"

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

    TempDir dir_;
    ScopedEnv config_;
    std::vector<ShownMessage> messages_;
    // Answers to the next questions; Yes when none is left.
    std::deque<MessageAnswer> answers_;
    std::vector<FolderPickRequest> picks_;
    std::optional<QString> pickAnswer_;
    std::unique_ptr<TForm1> form_;

  private:
    ScopedMessageBoxHandler boxes_;
    ScopedFolderPickerHandler picker_;
};

}  // namespace fb::test
