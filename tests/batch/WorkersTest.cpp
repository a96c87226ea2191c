// The workers take the heaviest item queued first, in the queue's order
// among equals; an item done may be queued again and is worked on again;
// an item no worker has taken is worked on by the thread that waits for it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Workers.h"

namespace fb {
namespace {

// What the items' work did, in order; the first item can hold the one
// worker until the test lets it go.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> done;
    bool holding = false;
    bool released = false;

    void note(const std::string& name) {
        std::lock_guard lock(mutex);
        done.push_back(name);
        changed.notify_all();
    }
    // Waits until `count` items are done, taking none itself.
    void waitForDone(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done.size() >= count; });
    }
};

class Item final : public WorkItem {
  public:
    Item(Log& log, std::string name, bool holds = false)
        : log_(log), name_(std::move(name)), holds_(holds) {}
    void work() override {
        if (holds_) {
            std::unique_lock lock(log_.mutex);
            log_.holding = true;
            log_.changed.notify_all();
            log_.changed.wait(lock, [&] { return log_.released; });
        }
        log_.note(name_);
    }

  private:
    Log& log_;
    std::string name_;
    bool holds_;
};

// One worker, held by `gate` while the items are queued.
void holdWorker(Workers& workers, Log& log, Item& gate) {
    workers.queue(gate);
    std::unique_lock lock(log.mutex);
    log.changed.wait(lock, [&] { return log.holding; });
}

void release(Log& log) {
    std::lock_guard lock(log.mutex);
    log.released = true;
    log.changed.notify_all();
}

TEST(WorkersTest, TheHeaviestQueuedIsTakenFirstAndEqualsInOrder) {
    Log log;
    Workers workers(1);
    Item gate(log, "gate", true);
    holdWorker(workers, log, gate);
    Item a(log, "a"), b(log, "b"), c(log, "c"), d(log, "d"), e(log, "e");
    workers.queue(a, 0);
    workers.queue(b, 5);
    workers.queue(c, 0);
    workers.queue(d, 9);
    workers.queue(e, 5);
    release(log);
    log.waitForDone(6);
    EXPECT_EQ(log.done, (std::vector<std::string>{"gate", "d", "b", "e", "a", "c"}));
}

TEST(WorkersTest, AnItemDoneIsWorkedOnAgainWhenQueuedAgain) {
    Log log;
    Workers workers(1);
    Item a(log, "a");
    workers.queue(a);
    workers.waitFor(a);
    EXPECT_TRUE(workers.done(a));
    workers.queue(a, 1);
    workers.waitFor(a);
    EXPECT_EQ(log.done, (std::vector<std::string>{"a", "a"}));
}

TEST(WorkersTest, AnItemNotTakenIsWorkedOnByTheThreadThatWaits) {
    Log log;
    Workers workers(1);
    Item gate(log, "gate", true);
    holdWorker(workers, log, gate);
    Item a(log, "a");
    workers.queue(a);
    workers.waitFor(a);  // the worker is held: this thread does it
    EXPECT_EQ(log.done, std::vector<std::string>{"a"});
    EXPECT_FALSE(workers.done(gate));
    release(log);
    workers.waitFor(gate);
    EXPECT_EQ(log.done, (std::vector<std::string>{"a", "gate"}));
}

}  // namespace
}  // namespace fb
