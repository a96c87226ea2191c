// The worker-to-window bridge of a run.
#include "RunBridge.h"

#include <QMetaObject>
#include <utility>

namespace fb {

void UiCallGate::Post(QObject* context, std::function<void()> call) {
    // A call whose context is gone is dropped by Qt with its event.
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

void UiCallGate::CallAndWait(QObject* context, ReplyingCall call) {
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<UiCallGate> self = shared_from_this();
    Post(context, [self, done, call = std::move(call)] {
        {
            std::lock_guard lock(self->mutex_);
            if (self->abandoned_) {
                return;
            }
        }
        call([self, done] {
            std::lock_guard lock(self->mutex_);
            *done = true;
            self->changed_.notify_all();
        });
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return *done || abandoned_; });
}

void UiCallGate::Abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

WindowRunListener::WindowRunListener(QObject* context, std::shared_ptr<UiCallGate> gate,
                                     RunSink sink)
    : context_(context), gate_(std::move(gate)), sink_(std::move(sink)) {}

void WindowRunListener::logCleared() {
    gate_->Post(context_, sink_.logCleared);
}

void WindowRunListener::logLine(const std::string& line) {
    gate_->Post(context_,
                [sink = sink_.logLine, text = QString::fromStdString(line)] { sink(text); });
}

void WindowRunListener::qualityChanged(int position) {
    gate_->Post(context_, [sink = sink_.qualityChanged, position] { sink(position); });
}

void WindowRunListener::qualityStopMessage(const std::string& text) {
    Message(text);
}

void WindowRunListener::qualityLoweredMessage(const std::string& text) {
    Message(text);
}

void WindowRunListener::summary(const std::string& text) {
    Message(text);
}

void WindowRunListener::progress(const RunProgress& progress) {
    gate_->Post(context_, [sink = sink_.progress, progress] { sink(progress); });
}

void WindowRunListener::Message(const std::string& text) {
    gate_->CallAndWait(
        context_, [sink = sink_.message, shown = QString::fromStdString(text)](
                      UiCallGate::Reply acknowledged) { sink(shown, std::move(acknowledged)); });
}

}  // namespace fb
