#include "common/OrderedRanges.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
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
    std::vector<int> returned;          // pieces given back by a worker that stopped
    int retired = 0;                    // workers that stopped so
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

int runOrdered(int count, int threads, int window, const std::function<void(int, int)>& work,
               const std::function<void(int)>& take) {
    if (count <= 0) return 0;
    if (threads < 1) threads = 1;
    if (window < threads) window = threads;
    Shared shared;
    shared.doneIn.assign(static_cast<std::size_t>(window), -1);
    shared.failed.resize(static_cast<std::size_t>(window));
    shared.returned.reserve(static_cast<std::size_t>(threads));  // no allocation where a worker stops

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

    // A worker waits for a piece to start until every piece is taken, as one that stops
    // may give a piece back after the others have started the last. first: a piece it
    // starts with, without waiting, or -1.
    const auto worker = [&](int id, int first) {
        std::unique_lock<std::mutex> lock(shared.mutex);
        for (int piece = first;; piece = -1) {
            if (piece < 0) {
                shared.startable.wait(lock, [&] {
                    return shared.stop || shared.taken == count || !shared.returned.empty() ||
                           (shared.next < count && shared.next < shared.taken + window);
                });
                if (shared.stop || shared.taken == count) return;
                if (!shared.returned.empty()) {
                    piece = shared.returned.back();
                    shared.returned.pop_back();
                } else {
                    piece = shared.next++;
                }
            }
            lock.unlock();
            std::exception_ptr failed;
            bool unavailable = false;
            try {
                work(id, piece);
            } catch (const WorkerUnavailable&) {
                if (id == 0) failed = std::current_exception();
                unavailable = id != 0;
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            if (unavailable) {
                shared.returned.push_back(piece);
                ++shared.retired;
                shared.startable.notify_all();
                return;
            }
            const std::size_t slot = static_cast<std::size_t>(piece % window);
            shared.doneIn[slot] = piece;
            shared.failed[slot] = failed;
            takeReady(lock);
        }
    };

    std::vector<std::thread> pool;
    Joiner joiner{shared, pool};
    pool.reserve(static_cast<std::size_t>(threads - 1));
    // The first piece is the calling thread's, so that the first to be taken does not wait
    // for another thread to start.
    shared.next = 1;
    // Fewer threads where no more can be started (no memory for their stacks or state).
    try {
        for (int i = 1; i < threads; ++i) pool.emplace_back(worker, i, -1);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    worker(0, 0);
    std::exception_ptr failure;
    int ran = 0;
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.ended.wait(lock, [&] { return shared.stop || shared.taken == count; });
        failure = shared.failure;
        ran = static_cast<int>(pool.size()) + 1 - shared.retired;
    }
    if (failure) std::rethrow_exception(failure);
    return ran;
}

}  // namespace qkcli
