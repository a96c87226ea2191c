// The system's folder picker, behind a seam that tests answer in place of a
// person.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace fb {

struct FolderPickRequest {
    QString title;
    QString startFolder;  // where the picker opens
    QWidget* owner = nullptr;
};

// The chosen folder's full path; none when the user cancels.
[[nodiscard]] std::optional<QString> PickFolder(const FolderPickRequest& request);

// The picker PickFolder shows: folders only, opened at the start folder
// with nothing typed in.
[[nodiscard]] std::unique_ptr<QFileDialog> MakeFolderPicker(const FolderPickRequest& request);

using FolderPickerHandler = std::function<std::optional<QString>(const FolderPickRequest&)>;

// While one exists, PickFolder asks its handler instead of showing a picker.
class ScopedFolderPickerHandler {
  public:
    explicit ScopedFolderPickerHandler(FolderPickerHandler handler);
    ~ScopedFolderPickerHandler();
    ScopedFolderPickerHandler(const ScopedFolderPickerHandler&) = delete;
    ScopedFolderPickerHandler& operator=(const ScopedFolderPickerHandler&) = delete;

  private:
    FolderPickerHandler previous_;
};

}  // namespace fb
