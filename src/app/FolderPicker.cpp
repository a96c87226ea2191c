// The folder picker over QFileDialog: folders only, nothing chosen in
// advance.
#include "FolderPicker.h"

#include <QFileDialog>
#include <utility>

namespace fb {

namespace {

FolderPickerHandler& CurrentHandler() {
    static FolderPickerHandler handler;
    return handler;
}

}  // namespace

std::unique_ptr<QFileDialog> MakeFolderPicker(const FolderPickRequest& request) {
    auto dialog = std::make_unique<QFileDialog>(request.owner, request.title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // Set as a folder, the start opens the picker inside it; a path that is
    // no folder would open its parent with its last part typed in.
    dialog->setDirectory(request.startFolder);
    return dialog;
}

std::optional<QString> PickFolder(const FolderPickRequest& request) {
    if (const FolderPickerHandler& handler = CurrentHandler(); handler) {
        return handler(request);
    }
    const std::unique_ptr<QFileDialog> dialog = MakeFolderPicker(request);
    if (dialog->exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return std::nullopt;
    }
    return chosen.front();
}

ScopedFolderPickerHandler::ScopedFolderPickerHandler(FolderPickerHandler handler)
    : previous_(std::exchange(CurrentHandler(), std::move(handler))) {}

ScopedFolderPickerHandler::~ScopedFolderPickerHandler() {
    CurrentHandler() = std::move(previous_);
}

}  // namespace fb
