// Carries a batch run's events from its worker thread to the window: log
// lines, quality changes and progress reach it in order, in batches: while
// the window is busy with one batch, and for a short while after it, the
// next one gathers, so that a fast run (copying a thousand photos a second)
// never waits for the window nor floods it with one call (and one painting)
// per line. The run waits on each message until the window has had
// everything before it and has had the message acknowledged (which it may
// defer while it asks the user something else). A window that goes away
// abandons the gate, so a waiting run is never left hanging.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "BatchRun.h"

namespace fb {

class UiCallGate : public std::enable_shared_from_this<UiCallGate> {
  public:
    // Runs `call` on `context`'s thread, in order with what was posted before.
    void Post(QObject* context, std::function<void()> call);
    // A call that replies when it is done, perhaps later from its thread:
    // it is given the reply to call once.
    using Reply = std::function<void()>;
    using ReplyingCall = std::function<void(Reply)>;
    // As Post, and waits until the call has replied or the gate is
    // abandoned.
    void CallAndWait(QObject* context, ReplyingCall call);
    // Releases every waiting and later CallAndWait.
    void Abandon();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool abandoned_ = false;
};

// What the window does with a run's events, on its own thread.
struct RunSink {
    std::function<void()> logCleared;
    // One or more lines, in order, appended at once.
    std::function<void(const QStringList&)> logLines;
    std::function<void(int)> qualityChanged;
    // A message the run waits on until `acknowledged` is called.
    std::function<void(const QString&, UiCallGate::Reply acknowledged)> message;
    std::function<void(const RunProgress&)> progress;
};

class WindowRunListener final : public RunListener {
  public:
    // The window takes what the run sent at most this often (a message, and
    // the end of the run, take it at once). A fast run (a copy job finishes
    // thousands of photos a second) would otherwise have the window append
    // and paint a few lines at a time, far more often than a screen shows
    // them, on a core the run needs. Ten times a second still reads as
    // steady progress, and costs the window's thread a third less than 25.
    static constexpr std::chrono::milliseconds kTakeInterval{100};

    WindowRunListener(QObject* context, std::shared_ptr<UiCallGate> gate, RunSink sink);

    void logCleared() override;
    void logLine(const std::string& line) override;
    void qualityChanged(int position) override;
    void qualityStopMessage(const std::string& text) override;
    void qualityLoweredMessage(const std::string& text) override;
    void summary(const std::string& text) override;
    void progress(const RunProgress& progress) override;

    // On the window's thread: what the run has sent and the window has not
    // taken yet, taken now.
    void Flush();

  private:
    void Message(const std::string& text);
    // Events that wait for the window, and whether it has been asked to
    // take them.
    struct Pending;
    void Queue(std::function<void(Pending&)> add);

    QObject* context_;
    std::shared_ptr<UiCallGate> gate_;
    RunSink sink_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace fb
