/*
 * Jobs pass from start() through queue_ to serve(), the loop each pool thread runs, which calls
 * them with the lock released. mutex_ guards the queue, the counters and shutDown_; wake_
 * announces work and idle_ its end. shutDown_ is never reset, so a stopped pool stays stopped.
 */
#include "platform/worker.h"

#include <system_error>

namespace wg {

WorkerPool::WorkerPool(std::size_t maxThreads) : maxThreads_(maxThreads > 0 ? maxThreads : 1) {}

WorkerPool::~WorkerPool() {
    shutdown();
}

bool WorkerPool::start(Job job) {
    std::unique_lock lock(mutex_);
    if (shutDown_ || !job) return false;
    queue_.push_back(std::move(job));
    // A notified thread counts as waiting until it takes its job, so the whole queue is compared:
    // 1 waiting and 2 queued makes another thread.
    if (waitingThreads_ < queue_.size() && threads_.size() < maxThreads_) {
        try {
            threads_.emplace_back([this](std::stop_token) { serve(stop_.get_token()); });
        } catch (const std::system_error&) {
            if (threads_.empty()) {
                queue_.pop_back();
                return false;
            }
            // The threads there are will get to it.
        }
    }
    lock.unlock();
    wake_.notify_one();
    return true;
}

void WorkerPool::serve(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waitingThreads_;
        // After a stop request this still returns true while jobs are queued, hence shutdown()
        // clears the queue first.
        const bool haveJob = wake_.wait(lock, stop, [this] { return !queue_.empty(); });
        --waitingThreads_;
        if (!haveJob) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        job(stop);
        job = nullptr;  // release what the job holds before counting it done
        lock.lock();
        --running_;
        if (running_ == 0 && queue_.empty()) idle_.notify_all();
    }
}

bool WorkerPool::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return running_ == 0 && queue_.empty(); });
}

void WorkerPool::shutdown() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        shutDown_ = true;
        queue_.clear();
        threads.swap(threads_);
    }
    stop_.request_stop();
    wake_.notify_all();
    // Joined without the lock, which serve() needs to finish. A job must not call shutdown(): its
    // thread would join itself.
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
    std::lock_guard lock(mutex_);
    idle_.notify_all();
}

}  // namespace wg
