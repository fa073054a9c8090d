#include "vantremo/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vantremo {

namespace {

thread_local bool insideLoop = false;

class Pool {
public:
    explicit Pool(int threads) {
        // Workers live as long as the process: the pool is never destroyed, so nothing joins
        // them at exit and command-line modes may end with _Exit while they sleep. A worker that
        // cannot be started (no memory left for its stack) leaves the pool smaller: failing here
        // would destroy the condition the started workers wait on.
        for (int i = 1; i < threads; ++i) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++threads_;
        }
    }

    int threads() const { return threads_; }

    void run(std::size_t count, std::size_t chunk,
             const std::function<void(std::size_t, std::size_t)>& body) {
        std::unique_lock busy(running_, std::try_to_lock);
        if (!busy.owns_lock() || insideLoop) return serial(count, body);
        {
            std::lock_guard lock(mutex_);
            body_ = &body;
            count_ = count;
            chunk_ = chunk;
            next_.store(0);
            finished_ = 0;
            failure_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        takeChunks();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_ == threads_ - 1; });
        body_ = nullptr;
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    static void serial(std::size_t count,
                       const std::function<void(std::size_t, std::size_t)>& body) {
        const bool outer = insideLoop;
        insideLoop = true;
        body(0, count);
        insideLoop = outer;
    }

    // Runs chunks until none is left. The first exception is kept for the caller, and the
    // chunks not yet started are skipped.
    void takeChunks() {
        insideLoop = true;
        for (;;) {
            const std::size_t begin = next_.fetch_add(chunk_);
            if (begin >= count_) break;
            try {
                (*body_)(begin, std::min(count_, begin + chunk_));
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
                next_.store(count_);
            }
        }
        insideLoop = false;
    }

    void work() {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
            }
            takeChunks();
            {
                std::lock_guard lock(mutex_);
                ++finished_;
            }
            done_.notify_one();
        }
    }

    int threads_ = 1;     // the caller's thread and the workers started
    std::mutex running_;  // one loop on the pool at a time
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::uint64_t generation_ = 0;
    int finished_ = 0;
    const std::function<void(std::size_t, std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0, chunk_ = 1;
    std::atomic<std::size_t> next_{0};
    std::exception_ptr failure_;
};

Pool& pool() {
    static Pool* instance = new Pool(int(std::max(1u, std::thread::hardware_concurrency())));
    return *instance;
}

}  // namespace

int parallelThreads() {
    return pool().threads();
}

void parallelFor(std::size_t count, std::size_t grain,
                 const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    Pool& p = pool();
    grain = std::max<std::size_t>(grain, 1);
    // A few chunks per thread balance uneven work without a hand-out per item.
    const std::size_t chunk = std::max(grain, (count + 4 * p.threads() - 1) / (4 * p.threads()));
    if (p.threads() == 1 || chunk >= count) {
        body(0, count);
        return;
    }
    p.run(count, chunk, body);
}

}  // namespace vantremo
