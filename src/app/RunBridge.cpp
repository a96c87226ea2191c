// The worker-to-window bridge of a run.
#include "RunBridge.h"

#include <QMetaObject>
#include <optional>
#include <utility>
#include <vector>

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

// What the run has sent and the window has not taken yet. The window takes
// it all in one call, so the order within it shows only in the state it
// leaves: the log cleared first, the lines in order, each track-bar step in
// order, the latest progress.
struct WindowRunListener::Pending {
    std::mutex mutex;
    bool cleared = false;
    QStringList lines;
    std::vector<int> positions;
    std::optional<RunProgress> progress;
    bool asked = false;  // a call to take them is on its way to the window
};

WindowRunListener::WindowRunListener(QObject* context, std::shared_ptr<UiCallGate> gate,
                                     RunSink sink)
    : context_(context),
      gate_(std::move(gate)),
      sink_(std::move(sink)),
      pending_(std::make_shared<Pending>()) {}

void WindowRunListener::Queue(std::function<void(Pending&)> add) {
    {
        std::lock_guard lock(pending_->mutex);
        add(*pending_);
        if (pending_->asked) {
            return;  // the call on its way takes this too
        }
        pending_->asked = true;
    }
    gate_->Post(context_, [pending = pending_, sink = sink_] {
        bool cleared = false;
        QStringList lines;
        std::vector<int> positions;
        std::optional<RunProgress> progress;
        {
            std::lock_guard lock(pending->mutex);
            cleared = std::exchange(pending->cleared, false);
            lines.swap(pending->lines);
            positions.swap(pending->positions);
            progress = std::exchange(pending->progress, std::nullopt);
            pending->asked = false;
        }
        if (cleared) {
            sink.logCleared();
        }
        if (!lines.isEmpty()) {
            sink.logLines(lines);
        }
        for (int position : positions) {
            sink.qualityChanged(position);
        }
        if (progress) {
            sink.progress(*progress);
        }
    });
}

void WindowRunListener::logCleared() {
    Queue([](Pending& pending) {
        pending.cleared = true;
        pending.lines.clear();
    });
}

void WindowRunListener::logLine(const std::string& line) {
    Queue([text = QString::fromStdString(line)](Pending& pending) { pending.lines.append(text); });
}

void WindowRunListener::qualityChanged(int position) {
    Queue([position](Pending& pending) { pending.positions.push_back(position); });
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
    Queue([progress](Pending& pending) { pending.progress = progress; });
}

void WindowRunListener::Message(const std::string& text) {
    // Posted after every call that takes pending events, so the window has
    // them all before the message.
    gate_->CallAndWait(
        context_, [sink = sink_.message, shown = QString::fromStdString(text)](
                      UiCallGate::Reply acknowledged) { sink(shown, std::move(acknowledged)); });
}

}  // namespace fb
