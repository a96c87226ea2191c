// Threads that work on a run's photos ahead of it: the run queues work in
// its own order, the threads take the heaviest item queued first (in that
// order among equals), and the run waits for each item, in its order,
// before it does what must be done in order (log lines, the track bar,
// names given to files).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace fb {

class WorkItem {
  public:
    virtual ~WorkItem() = default;
    // Runs on a worker thread, or on the thread that waits for the item
    // when no worker has taken it yet.
    virtual void work() = 0;

  private:
    friend class Workers;
    enum class State { Queued, Taken, Done };
    State state_ = State::Queued;
    std::uint64_t weight_ = 0;
};

class Workers {
  public:
    // Starts `threads` threads (0: none; every item is worked on by the
    // thread that waits for it). Throws std::system_error when a thread
    // cannot be started.
    explicit Workers(int threads);
    // Drops the items still queued and waits for the ones being worked on.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // `item` must stay alive until it is waited for or the workers stop.
    // Items of a greater `weight` are taken first (a large photo, which
    // would otherwise come last and keep the run waiting). An item done
    // already may be queued again; one being worked on is left to its work.
    void queue(WorkItem& item, std::uint64_t weight = 0);
    // Whether `item` is done (and what its work wrote may be read).
    [[nodiscard]] bool done(WorkItem& item);
    // Returns once `item` is done; works on it here when no worker has
    // taken it.
    void waitFor(WorkItem& item);
    // Drops the items still queued and waits for the ones being worked on:
    // afterwards no thread touches any item.
    void stop();
    // Nothing more will be queued but items queued again: from now on a
    // worker left without work gives the memory it freed back to the
    // system (see FreedMemory.h).
    void lastQueued();

  private:
    void serve();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<WorkItem*> queue_;
    int busy_ = 0;
    bool stopping_ = false;
    bool lastQueued_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace fb
