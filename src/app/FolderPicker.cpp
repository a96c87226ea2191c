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

std::optional<QString> PickFolder(const FolderPickRequest& request) {
    if (const FolderPickerHandler& handler = CurrentHandler(); handler) {
        return handler(request);
    }
    const QString chosen = QFileDialog::getExistingDirectory(
        request.owner, request.title, request.startFolder, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

ScopedFolderPickerHandler::ScopedFolderPickerHandler(FolderPickerHandler handler)
    : previous_(std::exchange(CurrentHandler(), std::move(handler))) {}

ScopedFolderPickerHandler::~ScopedFolderPickerHandler() {
    CurrentHandler() = std::move(previous_);
}

}  // namespace fb
