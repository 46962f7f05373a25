/*
 * Runs each job on a detached thread and keeps a count, which waitIdle watches until it is zero or
 * the time is up.
 */
#include "core/worker.h"

#include <thread>

namespace wg {

bool WorkerPool::start(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the thread exists, so waitIdle cannot see zero in between; the catch
        // below takes it back.
        ++active_;
    }
    try {
        std::thread([this, job = std::move(job)]() mutable {
            job();
            job = nullptr;  // release what the job holds before counting it done
            std::lock_guard lock(mutex_);
            if (--active_ == 0) idle_.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        if (--active_ == 0) idle_.notify_all();
        return false;
    }
}

bool WorkerPool::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return active_ == 0; });
}

}  // namespace wg
