// The run's events on their way to the window: while the window is busy,
// they gather and arrive together, in order, and a message comes only after
// everything sent before it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <thread>

#include "RunBridge.h"

namespace fb {
namespace {

TEST(RunBridge, EventsGatherWhileTheWindowIsBusyAndArriveInOrder) {
    QObject window;
    auto gate = std::make_shared<UiCallGate>();
    std::vector<std::string> seen;
    int lineCalls = 0;
    RunSink sink;
    sink.logCleared = [&] { seen.push_back("cleared"); };
    sink.logLines = [&](const QStringList& lines) {
        ++lineCalls;
        for (const QString& line : lines) {
            seen.push_back(line.toStdString());
        }
        // The window is slow: what the run sends meanwhile gathers.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    sink.qualityChanged = [&](int position) {
        seen.push_back("quality " + std::to_string(position));
    };
    sink.progress = [&](const RunProgress& p) {
        seen.push_back("progress " + std::to_string(p.done));
    };
    sink.message = [&](const QString& text, UiCallGate::Reply acknowledged) {
        seen.push_back("message " + text.toStdString());
        acknowledged();
    };
    WindowRunListener listener(&window, gate, sink);

    std::atomic<bool> done{false};
    std::thread run([&] {
        listener.logCleared();
        for (int i = 1; i <= 500; ++i) {
            listener.logLine("line " + std::to_string(i));
            if (i == 250) {
                listener.qualityChanged(84);
            }
            listener.progress({i, 500, 0});
        }
        listener.summary("done");
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    run.join();
    QCoreApplication::processEvents();

    std::vector<std::string> lines;
    for (const std::string& event : seen) {
        if (event.starts_with("line ")) {
            lines.push_back(event);
        }
    }
    ASSERT_EQ(lines.size(), 500u);
    for (int i = 1; i <= 500; ++i) {
        EXPECT_EQ(lines[static_cast<std::size_t>(i - 1)], "line " + std::to_string(i));
    }
    EXPECT_EQ(seen.front(), "cleared");
    EXPECT_EQ(seen.back(), "message done");
    EXPECT_EQ(seen[seen.size() - 2], "progress 500");  // everything before the message
    // The quality change arrives with the line it came after, or later.
    auto quality = std::find(seen.begin(), seen.end(), "quality 84");
    auto line = std::find(seen.begin(), seen.end(), "line 250");
    ASSERT_NE(quality, seen.end());
    EXPECT_GT(quality, line);
    // Far fewer calls than lines: they came in batches.
    EXPECT_LT(lineCalls, 100);
}

TEST(RunBridge, AFastRunIsTakenOncePerIntervalAndAMessageTakesWhatWaitsAtOnce) {
    // The window is quick, the run sends a line a millisecond: what comes
    // soon after a batch waits for the interval, and the message that ends
    // the run does not wait for it.
    using Clock = std::chrono::steady_clock;
    QObject window;
    auto gate = std::make_shared<UiCallGate>();
    std::vector<std::string> seen;
    int takes = 0;
    RunSink sink;
    sink.logCleared = [] {};
    sink.logLines = [&](const QStringList& lines) {
        ++takes;
        for (const QString& line : lines) {
            seen.push_back(line.toStdString());
        }
    };
    sink.qualityChanged = [](int) {};
    sink.progress = [&](const RunProgress& p) {
        seen.push_back("progress " + std::to_string(p.done));
    };
    sink.message = [&](const QString& text, UiCallGate::Reply acknowledged) {
        seen.push_back("message " + text.toStdString());
        acknowledged();
    };
    WindowRunListener listener(&window, gate, sink);

    constexpr int kLines = 300;
    std::atomic<bool> done{false};
    Clock::time_point first;
    Clock::time_point last;
    std::thread run([&] {
        first = Clock::now();
        for (int i = 1; i <= kLines; ++i) {
            listener.logLine("line " + std::to_string(i));
            listener.progress({i, kLines, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        last = Clock::now();
        listener.summary("done");
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    run.join();
    QCoreApplication::processEvents();

    std::vector<std::string> lines;
    for (const std::string& event : seen) {
        if (event.starts_with("line ")) {
            lines.push_back(event);
        }
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    for (int i = 1; i <= kLines; ++i) {
        EXPECT_EQ(lines[static_cast<std::size_t>(i - 1)], "line " + std::to_string(i));
    }
    ASSERT_GE(seen.size(), 3U);
    EXPECT_EQ(seen.back(), "message done");
    EXPECT_EQ(seen[seen.size() - 2], "progress " + std::to_string(kLines));
    EXPECT_EQ(seen[seen.size() - 3], "line " + std::to_string(kLines));
    // Takes an interval apart while the run sent, one after its last line
    // and one for the message.
    EXPECT_LE(takes, (last - first) / WindowRunListener::kTakeInterval + 3);
}

}  // namespace
}  // namespace fb
