#include "tools/OrderedRanges.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qkcli {

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable startable;  // a slot came free, or stop
    std::condition_variable ended;      // every piece taken, or stop
    int next = 0;                       // the piece to start next
    int taken = 0;                      // pieces taken so far
    bool taking = false;                // a thread is in take
    bool stop = false;
    std::exception_ptr failure;         // the first in piece order
    int failedPiece = -1;
    std::vector<int> doneIn;            // by slot: the piece done there, -1 for none
    std::vector<std::exception_ptr> failed;
};

// Joins the threads however the calling thread leaves.
struct Joiner {
    Shared& shared;
    std::vector<std::thread>& threads;
    ~Joiner() {
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.stop = true;
        }
        shared.startable.notify_all();
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
};

}  // namespace

void runOrdered(int count, int threads, int window, const std::function<void(int, int)>& work,
                const std::function<void(int)>& take) {
    if (count <= 0) return;
    if (threads < 1) threads = 1;
    if (window < threads) window = threads;
    Shared shared;
    shared.doneIn.assign(static_cast<std::size_t>(window), -1);
    shared.failed.resize(static_cast<std::size_t>(window));

    // With the lock held: takes the pieces that are done in order, one thread at a time,
    // so that no thread waits for another to be woken to take them.
    const auto takeReady = [&](std::unique_lock<std::mutex>& lock) {
        while (!shared.taking && !shared.stop && shared.taken < count) {
            const int piece = shared.taken;
            const std::size_t slot = static_cast<std::size_t>(piece % window);
            if (shared.doneIn[slot] != piece) return;
            std::exception_ptr failed = shared.failed[slot];
            if (!failed) {
                shared.taking = true;
                lock.unlock();
                try {
                    take(piece);
                } catch (...) {
                    failed = std::current_exception();
                }
                lock.lock();
                shared.taking = false;
            }
            if (failed) {
                shared.failure = failed;
                shared.stop = true;
            } else {
                shared.taken = piece + 1;
            }
            shared.startable.notify_all();
            if (shared.stop || shared.taken == count) shared.ended.notify_all();
        }
    };

    const auto worker = [&](int id) {
        std::unique_lock<std::mutex> lock(shared.mutex);
        for (;;) {
            shared.startable.wait(lock, [&] {
                return shared.stop || shared.next >= count || shared.next < shared.taken + window;
            });
            if (shared.stop || shared.next >= count) return;
            const int piece = shared.next++;
            lock.unlock();
            std::exception_ptr failed;
            try {
                work(id, piece);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            const std::size_t slot = static_cast<std::size_t>(piece % window);
            shared.doneIn[slot] = piece;
            shared.failed[slot] = failed;
            takeReady(lock);
        }
    };

    std::vector<std::thread> pool;
    Joiner joiner{shared, pool};
    pool.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i);
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.ended.wait(lock, [&] { return shared.stop || shared.taken == count; });
        failure = shared.failure;
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qkcli
