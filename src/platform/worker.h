#pragma once
// Background jobs (the program's checks, list downloads and OCR token; the
// reference service's connections) run on a pool of threads that the pool
// owns and makes as jobs need them: at most a fixed number run at once, the
// rest wait in order. Every job gets the pool's stop token;
// shutdown() requests stop, drops the jobs that have not begun and joins
// every thread, so nothing outlives the objects the jobs use.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace wg {

class WorkerPool {
  public:
    using Job = std::function<void(std::stop_token stop)>;

    // A link check can hold its thread for as long as its window stays open,
    // so the pool allows a few more threads than the machine has cores.
    static constexpr std::size_t defaultThreads = 8;

    explicit WorkerPool(std::size_t maxThreads = defaultThreads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job. False once shut down, or when no thread exists and
    // none could be made (the job is then dropped).
    bool start(Job job);
    // Waits until no job runs or waits; true when none does.
    bool waitIdle(std::chrono::milliseconds timeout);
    // Requests stop, drops the waiting jobs and joins the threads. Called
    // again, or from the destructor, it does nothing more.
    void shutdown();
    // The token the jobs get; stop is requested by shutdown().
    std::stop_token stopToken() const { return stop_.get_token(); }

  private:
    void serve(std::stop_token stop);

    const std::size_t maxThreads_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    std::vector<std::jthread> threads_;
    std::size_t waitingThreads_ = 0;
    std::size_t running_ = 0;
    bool shutDown_ = false;
};

}  // namespace wg
