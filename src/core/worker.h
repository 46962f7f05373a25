#pragma once
// Long jobs run on threads of their own. The pool only counts them, so that
// shutdown can wait a little for jobs that are about to finish.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace wg {

class WorkerPool {
  public:
    // Returns once the thread runs the job; false when no thread could be made.
    bool start(std::function<void()> job);
    // Waits until no job runs or the time is up; true when none runs.
    bool waitIdle(std::chrono::milliseconds timeout);

  private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t active_ = 0;
};

}  // namespace wg
