// The window fixture: real settings, answered boxes and picker.
#include "WindowFixture.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "JpgButton.h"

namespace fb::test {

// Runs the main window for a test with its settings under a temporary folder and its dialogs
// answered by code. The message box handler records what was shown, lets the test act, then
// answers; the picker handler records the request and returns the prepared pick. Settings have to
// be written before the window is created, and the drops need a created window. Drop sends events
// to the form itself, while DropAt goes through the native window.
WindowFixture::WindowFixture()
    : config_("XDG_CONFIG_HOME", dir_.mkdir("config")),
      boxes_([this](const MessageRequest& request) {
          // form_ is still null while the TForm1 constructor runs, so a box shown from there is
          // recorded as not visible and not enabled.
          const bool visible = form_ != nullptr && form_->isVisible();
          const bool startEnabled =
              form_ != nullptr && form_->JpgButton1 != nullptr && form_->JpgButton1->Enabled();
          messages_.push_back({request.kind, request.caption, request.text, visible, startEnabled});
          if (beforeAnswer_) {
              beforeAnswer_(request);
          }
          // Only questions use up answers_; a plain message leaves the queue as it is.
          if (request.kind != MessageKind::Question) {
              return MessageAnswer::Ok;
          }
          if (answers_.empty()) {
              return MessageAnswer::Yes;
          }
          // Copied before pop_front, which destroys the element front() refers to.
          const MessageAnswer answer = answers_.front();
          answers_.pop_front();
          return answer;
      }),
      picker_([this](const FolderPickRequest& request) {
          picks_.push_back(request);
          return pickAnswer_;
      }) {}

WindowFixture::~WindowFixture() {
    // boxes_ and picker_ are declared after form_ and would be destroyed before it. Resetting here
    // destroys the window while both handlers and the settings folder still exist.
    form_.reset();
}

void WindowFixture::WriteSettings(const std::string& text) const {
    dir_.mkdir("config/fotobatch");
    dir_.write("config/fotobatch/ayarlar.ini", text);
}

TForm1& WindowFixture::CreateWindow() {
    form_ = std::make_unique<TForm1>();
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(form_->LoadResult().ok) << form_->LoadResult().cause;
    return *form_;
}

void WindowFixture::Drop(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls.push_back(QUrl::fromLocalFile(path));
    }
    QMimeData data;
    data.setUrls(urls);
    const QPointF where(300, 400);
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &enter);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &drop);
}

std::unique_ptr<QMimeData> WindowFixture::FileDrag(const QStringList& paths, bool asText) {
    QList<QUrl> urls;
    QString text;
    for (const QString& path : paths) {
        urls.push_back(QUrl::fromLocalFile(path));
        // Fully encoded, so a blank in a path becomes %20 and each line holds one whole URI.
        text += urls.back().toString(QUrl::FullyEncoded) + QStringLiteral("\r\n");
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    if (asText) {
        data->setText(text);
    }
    return data;
}

bool WindowFixture::DropAt(QPoint where, const QMimeData& data) {
    if (!form_->isVisible()) {
        form_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }
    // Sent to the window rather than the form, so Qt itself finds the widget under the point.
    QWindow* window = form_->windowHandle();
    // The platform enters and moves at once; an accepted entry accepts the
    // move unless the move says otherwise, and the move's answer counts.
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDragMoveEvent move(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    if (enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction) {
        move.setDropAction(enter.dropAction());
        move.accept();
    }
    QApplication::sendEvent(window, &move);
    // A refused move ends the drag with a leave, and no drop is sent.
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(window, &leave);
        return false;
    }
    QDropEvent drop(QPointF(where), move.dropAction(), &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

}  // namespace fb::test
