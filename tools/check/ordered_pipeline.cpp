/*
 * Spreads lines over worker threads while the output keeps the input order. The calling thread
 * reads lines into a ring of slots, workers claim them by rising sequence number and leave each
 * result in the same slot, and one writer thread prints the slots in turn. A single mutex guards
 * the slots and the counters, which keep written <= claimed <= produced. When reading ends a flag
 * is set, and all threads are joined before the worst status is returned.
 */
#include "ordered_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace wg::checktool {

namespace {

struct Slot {
    std::string input;
    LineResult result;
    bool done = false;
};

}  // namespace

// `process` is called by several workers at once, outside the lock, and must bear that; `next` is
// called on the calling thread alone.
int runOrdered(const std::function<bool(std::string& line)>& next,
               const std::function<LineResult(std::string line)>& process, std::FILE* out,
               unsigned threads) {
    threads = std::max(1u, threads);
    // Enough lines ahead that no worker waits on a slow one, few enough to
    // stay small.
    const std::uint64_t window = 64u * threads;
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable spaceFree, workReady, resultReady;
    std::uint64_t produced = 0, claimed = 0, written = 0;
    bool inputEnded = false;
    int worst = 0;

    auto worker = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            workReady.wait(lock, [&] { return claimed < produced || inputEnded; });
            if (claimed == produced) return;  // input ended and all is claimed
            const std::uint64_t seq = claimed++;
            Slot& slot = slots[seq % window];
            std::string line = std::move(slot.input);
            lock.unlock();
            LineResult result = process(std::move(line));
            lock.lock();
            slot.result = std::move(result);
            slot.done = true;
            // Later results need no signal, as the writer tests `done` when their turn comes.
            if (seq == written) resultReady.notify_one();
        }
    };

    auto writer = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            resultReady.wait(lock, [&] {
                return (written < produced && slots[written % window].done) ||
                       (inputEnded && written == produced);
            });
            if (written == produced) break;
            Slot& slot = slots[written % window];
            LineResult result = std::move(slot.result);
            // Reset before the slot is reused, or the next line there would look finished.
            slot.done = false;
            ++written;
            const bool moreReady = written < produced && slots[written % window].done;
            lock.unlock();
            spaceFree.notify_one();
            worst = std::max(worst, result.status);
            result.output += '\n';
            std::fwrite(result.output.data(), 1, result.output.size(), out);
            // Flush whenever the next result is not there yet, so a reader
            // at the other end of a pipe sees answers as they are made.
            if (!moreReady) std::fflush(out);
            lock.lock();
        }
        std::fflush(out);
    };

    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back(worker);
    std::thread writerThread(writer);

    std::string line;
    while (next(line)) {
        std::unique_lock lock(mutex);
        spaceFree.wait(lock, [&] { return produced - written < window; });
        slots[produced % window].input = std::move(line);
        ++produced;
        lock.unlock();
        workReady.notify_one();
        line.clear();
    }
    {
        // Set under the lock, so no thread can miss it between testing its condition and going to
        // sleep.
        std::lock_guard lock(mutex);
        inputEnded = true;
    }
    workReady.notify_all();
    resultReady.notify_all();
    for (auto& t : workers) t.join();
    writerThread.join();
    return worst;
}

}  // namespace wg::checktool
