// Message boxes over QMessageBox with Turkish button texts.
#include "MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace fb {
namespace {

// Empty means that boxes go to the screen. ScopedMessageBoxHandler sets and restores it, and Show
// reads it for every box.
MessageBoxHandler g_handler;

// Blocks in exec until the box is answered, so the request only has to live for the duration of
// the call.
MessageAnswer ShowOnScreen(const MessageRequest& request) {
    QMessageBox box(request.owner);
    box.setWindowTitle(request.caption);
    box.setText(request.text);
    box.setTextFormat(Qt::PlainText);
    // Every box stops all of the program's windows until it is answered.
    box.setWindowModality(Qt::ApplicationModal);
    if (request.kind == MessageKind::Question) {
        box.setIcon(QMessageBox::NoIcon);
        QPushButton* yes = box.addButton(QStringLiteral("Evet"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("Hayır"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        // Esc or closing the window counts as pressing this button, so a dismissed question
        // answers No, while Enter takes the default, Yes.
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setIcon(request.kind == MessageKind::Warning ? QMessageBox::Warning : QMessageBox::NoIcon);
    QPushButton* ok = box.addButton(QStringLiteral("Tamam"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // With a single button, Esc and closing the window end the box just as the button does.
    box.setEscapeButton(ok);
    box.exec();
    return MessageAnswer::Ok;
}

MessageAnswer Show(const MessageRequest& request) {
    if (g_handler) {
        return g_handler(request);
    }
    return ShowOnScreen(request);
}

}  // namespace

// "/opt/MYPROG.v2.exe" gives "MYPROG" and then "Myprog". The first character keeps its case, and a
// name that starts with a dot gives an empty title.
QString ApplicationTitleFor(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name.truncate(dot);
    }
    if (name.size() > 1) {
        name = name.left(1) + name.mid(1).toLower();
    }
    return name;
}

QString ApplicationTitle() {
    // The file path is available only while an application object exists; without one the title is
    // empty.
    return ApplicationTitleFor(QCoreApplication::instance() != nullptr
                                   ? QCoreApplication::applicationFilePath()
                                   : QString());
}

void ShowOkMessage(const QString& text) {
    (void)Show(MessageRequest{MessageKind::Ok, ApplicationTitle(), text, nullptr});
}

// Turns an Ok from an installed handler into Yes, so callers see only Yes or No.
MessageAnswer AskQuestion(QWidget* owner, const QString& text) {
    // Only a plain No stops an action; anything else counts as Yes.
    return Show(MessageRequest{MessageKind::Question, QStringLiteral("Uyarı"), text, owner}) ==
                   MessageAnswer::No
               ? MessageAnswer::No
               : MessageAnswer::Yes;
}

void ShowWarning(QWidget* owner, const QString& text) {
    (void)Show(MessageRequest{MessageKind::Warning, QStringLiteral("Uyarı"), text, owner});
}

// Keeps the handler that was active so that scopes can nest. They must end in the reverse order of
// their creation, or a destructor would put back the wrong handler. Passing an empty handler sends
// boxes to the screen for that scope.
ScopedMessageBoxHandler::ScopedMessageBoxHandler(MessageBoxHandler handler)
    : previous_(std::move(g_handler)) {
    g_handler = std::move(handler);
}

ScopedMessageBoxHandler::~ScopedMessageBoxHandler() {
    g_handler = std::move(previous_);
}

}  // namespace fb
