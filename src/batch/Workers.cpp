/*
 * Runs queued items on a set of threads, with one mutex guarding the queue, the flags and each
 * item's state. An item goes from Queued to Taken to Done, and whoever marks it Taken, a worker in
 * serve or the caller in waitFor, runs its work with the mutex released. Workers sleep on queued_;
 * waitFor and stop sleep on done_.
 */
#include "Workers.h"

#include <algorithm>
#include <system_error>

#include "FreedMemory.h"

namespace fb {

Workers::Workers(int threads) {
    try {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { serve(); });
        }
    } catch (const std::system_error&) {
        // The destructor does not run for a failed constructor, and destroying a joinable
        // std::thread ends the program, so the threads already started are joined here.
        stop();
        throw;
    }
}

Workers::~Workers() {
    stop();
}

void Workers::queue(WorkItem& item, std::uint64_t weight) {
    std::lock_guard lock(mutex_);
    if (item.state_ == WorkItem::State::Taken) {
        return;  // its work is under way and will be done
    }
    // A new item starts out as Queued before it was ever queued, so the state alone does not prove
    // it is in the queue.
    if (item.state_ == WorkItem::State::Queued &&
        std::find(queue_.begin(), queue_.end(), &item) != queue_.end()) {
        item.weight_ = std::max(item.weight_, weight);
        return;
    }
    item.state_ = WorkItem::State::Queued;
    item.weight_ = weight;
    queue_.push_back(&item);
    queued_.notify_one();
}

bool Workers::done(WorkItem& item) {
    std::lock_guard lock(mutex_);
    return item.state_ == WorkItem::State::Done;
}

void Workers::waitFor(WorkItem& item) {
    std::unique_lock lock(mutex_);
    if (item.state_ == WorkItem::State::Queued) {
        std::erase(queue_, &item);
        item.state_ = WorkItem::State::Taken;
        lock.unlock();
        item.work();
        lock.lock();
        item.state_ = WorkItem::State::Done;
        return;
    }
    done_.wait(lock, [&] { return item.state_ == WorkItem::State::Done; });
}

void Workers::stop() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        queue_.clear();
        queued_.notify_all();
        done_.wait(lock, [&] { return busy_ == 0; });
    }
    // Joined after the mutex is released, since each worker must take it again to see stopping_
    // and return.
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
}

void Workers::lastQueued() {
    std::lock_guard lock(mutex_);
    lastQueued_ = true;
}

void Workers::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        // The heaviest first; the earliest among equals.
        auto next = queue_.begin();
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if ((*it)->weight_ > (*next)->weight_) {
                next = it;
            }
        }
        WorkItem* item = *next;
        queue_.erase(next);
        item->state_ = WorkItem::State::Taken;
        ++busy_;
        lock.unlock();
        item->work();
        lock.lock();
        item->state_ = WorkItem::State::Done;
        --busy_;
        done_.notify_all();
        if (lastQueued_ && queue_.empty() && !stopping_) {
            lock.unlock();
            releaseFreedMemory();
            lock.lock();
        }
    }
}

}  // namespace fb
