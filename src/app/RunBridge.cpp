// The worker-to-window bridge of a run.
#include "RunBridge.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define FB_TELL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define FB_TELL_TSAN 1
#endif
#endif
#ifdef FB_TELL_TSAN
// TSan's runtime has these; its header does not declare them.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace fb {

namespace {

// Qt hands a queued call to its context's thread through the posted-event
// queue, under a QMutex inside QtCore: a futex that ThreadSanitizer cannot
// see. Under TSan the hand-over is told to it instead, as that mutex works:
// everything the posting thread did before it posted happens before the
// call, and before every later call to the same context. What Qt copies of
// the call into its event is not recorded: its own locking covers that
// copy, and TSan would take it for a race. Nothing in other builds.
#ifdef FB_TELL_TSAN
void postedBy(QObject* context) {
    __tsan_release(context);
}
void takenBy(QObject* context) {
    __tsan_acquire(context);
}
struct UnrecordedCopy {
    UnrecordedCopy() { __tsan_ignore_thread_begin(); }
    ~UnrecordedCopy() { __tsan_ignore_thread_end(); }
    UnrecordedCopy(const UnrecordedCopy&) = delete;
    UnrecordedCopy& operator=(const UnrecordedCopy&) = delete;
};
#else
void postedBy(QObject*) {}
void takenBy(QObject*) {}
struct UnrecordedCopy {
    UnrecordedCopy() {}  // not trivial: no unused-variable warning
};
#endif

}  // namespace

void UiCallGate::Post(QObject* context, std::function<void()> call) {
    postedBy(context);
    const UnrecordedCopy copy;
    // A call whose context is gone is dropped by Qt with its event.
    QMetaObject::invokeMethod(
        context,
        [context, call = std::move(call)] {
            takenBy(context);
            call();
        },
        Qt::QueuedConnection);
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
    // On the window's thread only: when it last took them.
    std::chrono::steady_clock::time_point taken;

    // On the window's thread: everything sent so far, to the window now.
    void Take(const RunSink& sink);
    // On the window's thread: the same once the interval since the window
    // last took them is over; until then what the run sends gathers.
    static void TakeWhenDue(const std::shared_ptr<Pending>& pending, const RunSink& sink,
                            QObject* context);
};

void WindowRunListener::Pending::Take(const RunSink& sink) {
    bool wasCleared = false;
    QStringList newLines;
    std::vector<int> newPositions;
    std::optional<RunProgress> latest;
    {
        std::lock_guard lock(mutex);
        wasCleared = std::exchange(cleared, false);
        newLines.swap(lines);
        newPositions.swap(positions);
        latest = std::exchange(progress, std::nullopt);
        asked = false;
    }
    if (!wasCleared && newLines.isEmpty() && newPositions.empty() && !latest) {
        return;
    }
    if (wasCleared) {
        sink.logCleared();
    }
    if (!newLines.isEmpty()) {
        sink.logLines(newLines);
    }
    for (int position : newPositions) {
        sink.qualityChanged(position);
    }
    if (latest) {
        sink.progress(*latest);
    }
    // Timed from the end, so the window has the interval to paint.
    taken = std::chrono::steady_clock::now();
}

void WindowRunListener::Pending::TakeWhenDue(const std::shared_ptr<Pending>& pending,
                                             const RunSink& sink, QObject* context) {
    const auto now = std::chrono::steady_clock::now();
    const auto due = pending->taken + kTakeInterval;
    if (now >= due) {
        pending->Take(sink);
        return;
    }
    // Looked at again then: a message may have had them taken meanwhile.
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(due - now), Qt::PreciseTimer,
                       context, [pending, sink, context] { TakeWhenDue(pending, sink, context); });
}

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
    gate_->Post(context_, [pending = pending_, sink = sink_, context = context_] {
        Pending::TakeWhenDue(pending, sink, context);
    });
}

void WindowRunListener::Flush() {
    pending_->Take(sink_);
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
    // The window takes everything sent before the message first, also what
    // waits for its interval.
    gate_->CallAndWait(context_,
                       [pending = pending_, sink = sink_,
                        shown = QString::fromStdString(text)](UiCallGate::Reply acknowledged) {
                           pending->Take(sink);
                           sink.message(shown, std::move(acknowledged));
                       });
}

}  // namespace fb
