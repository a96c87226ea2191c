// The size loop's second thread: one piece of work at a time beside the
// caller's, for the preparation and the passes over a picture's halves.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace fb::sizeloop {

// A second thread that runs one piece of work at a time beside the caller.
class Helper {
  public:
    Helper() : thread_([this] { serve(); }) {}
    ~Helper() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Runs `there` on the helper and `here` on the calling thread; returns
    // when both are done, rethrowing what either threw.
    void both(const std::function<void()>& here, const std::function<void()>& there) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = &there;
            failure_ = nullptr;
        }
        wake_.notify_all();
        std::exception_ptr mine;
        try {
            here();
        } catch (...) {
            mine = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return task_ == nullptr; });
        if (mine) {
            std::rethrow_exception(mine);
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

  private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || task_ != nullptr; });
            if (stop_) {
                return;
            }
            const std::function<void()>* task = task_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                (*task)();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            task_ = nullptr;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void()>* task_ = nullptr;
    std::exception_ptr failure_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace fb::sizeloop
